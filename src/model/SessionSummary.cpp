/*
 * Gives a listed session its display texts: the chosen name or, failing that, its formatted start
 * time.
 */
#include "model/SessionSummary.h"

#include "core/LocaleDateFormatter.h"

namespace kestu {

namespace {

const LocaleDateFormatter& dateFormatter()
{
    // Built on the first call and then shared by all summaries, so a long list needs only one
    // formatter.
    static const LocaleDateFormatter formatter(LocaleDateFormatter::Style::mediumStyle,
                                               LocaleDateFormatter::Style::shortStyle);
    return formatter;
}

} // namespace

SessionSummary::SessionSummary(SessionData data, QUrl directoryURL, bool isResumable)
    : data(std::move(data))
    , directoryURL(std::move(directoryURL))
    , isResumable(isResumable)
{
}

QString SessionSummary::displayTitle() const
{
    // The presence test must come first, since the name is dereferenced after it.
    if (data.displayName && !data.displayName->isEmpty())
        return *data.displayName;
    return displayDate();
}

QString SessionSummary::displayDate() const { return dateFormatter().format(data.startTime); }

} // namespace kestu

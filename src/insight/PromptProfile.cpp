/*
 * Turns a profile name into a PromptProfile with its three prompts complete, and writes sample
 * folders to start from. load() does the central work: it checks the name, reads the folder's
 * settings and two texts, puts built-in text where one is unusable, and passes the lot to
 * buildProfile(), which has PromptTemplates join the prompts. listAvailable() runs load() on the
 * folders it finds, after the built-in profile. createSampleProfiles() writes the same three file
 * names that load() reads, so a sample loads like a folder made by hand. Nothing read from disk is
 * kept between calls.
 */
#include "insight/PromptProfile.h"

#include "insight/PromptTemplates.h"
#include "core/AppPaths.h"
#include "core/DecodeError.h"
#include "core/Error.h"
#include "core/FileError.h"
#include "core/JsonCoding.h"
#include "core/FileIO.h"
#include "core/LogCategories.h"
#include "core/TextDecoding.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <nlohmann/json.hpp>

#include <algorithm>

namespace kestu {

namespace {

const char kProfileJson[] = "profile.json";
const char kProfileMd[] = "profile.md";
const char kSignalsMd[] = "signals.md";

// The optional fields of "profile.json". Reading accepts any subset of the three keys and
// ignores others; a key of the wrong type makes the whole file unusable, like malformed JSON.
struct ProfileMetadata {
    std::optional<QString> displayName;
    std::optional<QString> description;
    std::optional<QString> kbPath;

    // Handles bad content only: the bytes are read before the call, so a read error reaches the
    // caller as a FileError and not through the catch below.
    static ProfileMetadata decode(const QByteArray& bytes)
    {
        try {
            const JsonCoding::Json json = JsonCoding::parse(bytes);
            // Valid JSON of another kind, such as a list, counts as no settings and is not logged.
            if (!json.is_object())
                return {};
            ProfileMetadata metadata;
            // A missing or null key gives nothing; any other non-string throws.
            metadata.displayName = JsonCoding::optionalString(json, "displayName");
            metadata.description = JsonCoding::optionalString(json, "description");
            metadata.kbPath = JsonCoding::optionalString(json, "kbPath");
            return metadata;
        } catch (const DecodeError& error) {
            qCWarning(lcApp).noquote() << "profile settings not read:" << error.what();
            // Fields already read are dropped too: {"displayName": "A", "kbPath": 5} throws at
            // kbPath and gives no display name either.
            return {};
        }
    }

    // Pretty-printed with sorted keys; absent fields are left out.
    QByteArray encode() const
    {
        // Starting from an empty object makes metadata without fields come out as "{}"; a
        // default-constructed value would print as "null".
        nlohmann::json json = nlohmann::json::object();
        if (displayName)
            json["displayName"] = displayName->toStdString();
        if (description)
            json["description"] = description->toStdString();
        if (kbPath)
            json["kbPath"] = kbPath->toStdString();
        return QByteArray::fromStdString(json.dump(2));
    }
};

// The file's UTF-8 text trimmed at both ends, or `fallback` when the file is missing,
// unreadable, not valid UTF-8 or blank.
QString readFileOrDefault(const QString& path, const QString& fallback)
{
    const std::optional<QString> text = TextDecoding::readUtf8File(path);
    if (!text)
        return fallback;
    // The prompt pieces bring their own line feeds, so the line end an editor leaves after the
    // last line would add a blank line to the prompt.
    const QString trimmed = text->trimmed();
    return trimmed.isEmpty() ? fallback : trimmed;
}

// Tells whether the path is taken. exists() follows links and is false for a link whose target is
// gone; isSymLink() makes such a link count as well, so nothing is created over it.
bool existsAt(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

// Guards load(), which appends the name to the profiles folder: "../x" or "a/b" would lead to
// another folder. Dots within a longer name, as in "v1..2", are allowed.
bool isSingleFolderName(const QString& name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
        && !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

// The values fill the struct by position, in the order its fields are declared. The last three are
// all plain strings, so swapping two would compile and send the wrong prompt. The user profile
// goes into all three prompts, the signals into detection alone.
PromptProfile buildProfile(QString name, QString displayName, std::optional<QString> description,
                           std::optional<QString> kbPath, const QString& userProfile, const QString& signals)
{
    return PromptProfile{
        std::move(name),
        std::move(displayName),
        std::move(description),
        std::move(kbPath),
        PromptTemplates::combinedDetection(userProfile, signals),
        PromptTemplates::cardGeneration(userProfile),
        PromptTemplates::adHocQuery(userProfile),
    };
}

// Points at string literals, so nothing is owned or freed. The folder name is read as Latin-1 and
// should stay ASCII; it must also pass isSingleFolderName() and differ from "default", or load()
// could not reach the sample.
struct SampleProfile {
    const char* folderName;
    const char* displayName;
    const char* description;
    const char* profile;
    const char* signals;
};

// The order here decides only which folder is written first, since listAvailable() sorts by folder
// name.
const SampleProfile kSamples[] = {
    {
        "sample-consulting",
        "Consulting (Sample)",
        "For consultants \u2014 requirements workshops, status reviews, deliverable walkthroughs",
        "The user is a consultant in client engagements \u2014 requirements workshops, status reviews, "
        "deliverable walkthroughs, and stakeholder alignment sessions.",
        R"KESTU(- A new requirement was stated or an existing requirement changed
- Scope creep: a request beyond the agreed scope ("can we also...", "while you're at it...")
- An assumption was made that should be explicitly validated
- A deliverable was discussed with a deadline or milestone
- A risk was flagged, or one should have been flagged
- Client expectations diverge from what was agreed or what is feasible
- A dependency on client action ("we'll get you access", "our team will send the data")
- A decision was made that affects the project plan
- Different stakeholders stated conflicting requirements
- A question was asked but not answered (dropped thread)
- An action item was assigned (who, what, when)
- The client expressed dissatisfaction or concern about progress
- Something visible in the screenshot contains relevant information
- A topic where KNOWLEDGE BASE context contains directly relevant information)KESTU",
    },
    {
        "sample-engineering",
        "Engineering (Sample)",
        "For engineers \u2014 design reviews, incident response, sprint planning, standups",
        "The user is a software engineer in technical meetings \u2014 design reviews, incident response, "
        "sprint planning, standups, and pair debugging sessions.",
        R"KESTU(- An architecture decision was made (capture the decision and its rationale)
- Technical debt was explicitly acknowledged or deferred
- A performance concern or bottleneck was raised
- A dependency risk (external service, library, team)
- Security implications were mentioned, or should have been
- An incident pattern matches a known anti-pattern
- A testing gap was identified or testing was deferred
- A deployment risk (breaking changes, rollback concerns)
- A task or action item was assigned (who, what, when)
- A design tradeoff was discussed without clear resolution
- A question was asked but not answered (dropped thread)
- A deadline or milestone was mentioned
- Something visible in the screenshot contains relevant information
- A topic where KNOWLEDGE BASE context contains directly relevant information)KESTU",
    },
    {
        "sample-management",
        "Management (Sample)",
        "For managers \u2014 1:1s, OKR reviews, skip-levels, coaching conversations",
        "The user is a manager in leadership meetings \u2014 1:1s, team standups, OKR reviews, skip-levels, "
        "cross-functional alignment, and coaching conversations.",
        R"KESTU(- An action item was assigned or committed to (who, what, when)
- A career development cue (growth interest, role frustration, career aspirations)
- A team morale signal (burnout, disengagement, enthusiasm, team friction)
- OKR or goal misalignment (work not tracking toward stated objectives)
- An escalation need (a blocker requiring leadership intervention)
- A feedback opportunity (a coaching, recognition, or redirection moment)
- Resource constraints (understaffing, overload, skill gaps)
- A decision was made that affects the team or the organization
- A cross-functional dependency or misalignment
- A commitment or promise was made
- A question was asked but not answered (dropped thread)
- Disagreement or tension between participants
- Something visible in the screenshot contains relevant information
- A topic where KNOWLEDGE BASE context contains directly relevant information)KESTU",
    },
    {
        "sample-sales",
        "Sales (Sample)",
        "For sales professionals \u2014 discovery calls, demos, negotiation, QBRs",
        "The user is a sales professional in client calls \u2014 discovery calls, demos, negotiation, QBRs, "
        "and follow-ups.",
        R"KESTU(- A buying signal (urgency, pricing questions, implementation timelines)
- An objection was raised (cost concerns, competitor comparison, risk aversion)
- A competitor was mentioned (name, feature, pricing)
- Budget or spending was discussed (amounts, approval process, fiscal year)
- Timeline pressure ("we need this live by Q3", "our current contract ends next month")
- A new stakeholder or decision-maker was revealed
- Misalignment between the prospect's needs and what was presented
- A commitment or next step was agreed
- A question went unanswered (dropped thread)
- Pricing sensitivity (pushback, comparison to alternatives)
- Champion behavior (the prospect advocating internally)
- Risk of the deal stalling (vague next steps, lack of urgency)
- Something visible in the screenshot contains relevant information
- A topic where KNOWLEDGE BASE context contains directly relevant information)KESTU",
    },
};

} // namespace

// The reference stays valid until the program ends; load() and listAvailable() hand out copies of
// the object.
const PromptProfile& PromptProfile::defaultProfile()
{
    // A function-local static is built exactly once, even when first used from several threads.
    static const PromptProfile profile = buildProfile(
        QStringLiteral("default"), QStringLiteral("Default"), std::nullopt, std::nullopt,
        QString::fromUtf8(PromptTemplates::defaultUserProfile), QString::fromUtf8(PromptTemplates::defaultSignals));
    return profile;
}

QString PromptProfile::profilesDirectory()
{
    return AppPaths::profilesFolder();
}

void PromptProfile::ensureDirectory()
{
    const QString dir = profilesDirectory();
    // Anything at the path stops the creation, even a plain file or a broken link, which is left
    // as it is.
    if (existsAt(dir))
        return;
    QDir().mkpath(dir); // a failure is ignored: the folder is then simply not there
}

std::optional<PromptProfile> PromptProfile::load(const QString& name)
{
    // Comes before any path is built, so a folder called "default" is not read and cannot replace
    // the built-in profile.
    if (name == QLatin1String("default"))
        return defaultProfile();
    if (!isSingleFolderName(name))
        return std::nullopt;
    const QString folder = profilesDirectory() + QLatin1Char('/') + name;
    if (!existsAt(folder))
        return std::nullopt;

    // Stays empty if reading throws, which makes the display name fall back to the folder name and
    // leaves description and knowledge-base path unset.
    ProfileMetadata metadata;
    try {
        // A missing settings file is normal, as the file is optional, and passes without a log
        // line; other read errors are logged, and the profile loads all the same.
        metadata = ProfileMetadata::decode(FileIO::readAll(folder + QLatin1Char('/') + QLatin1String(kProfileJson)));
    } catch (const FileError& error) {
        // Missing or unreadable: the folder's name stands in for the display name.
        if (error.code() != FileError::Code::notFound)
            qCWarning(lcApp).noquote() << "profile settings not read:" << error.what();
    }

    // The two texts fall back separately: a folder with only "profile.md" combines its own user
    // profile with the built-in signals.
    const QString userProfile = readFileOrDefault(folder + QLatin1Char('/') + QLatin1String(kProfileMd),
                                                  QString::fromUtf8(PromptTemplates::defaultUserProfile));
    const QString signals = readFileOrDefault(folder + QLatin1Char('/') + QLatin1String(kSignalsMd),
                                              QString::fromUtf8(PromptTemplates::defaultSignals));
    // Tests whether a value is present, not whether it has any text.
    QString displayName = metadata.displayName ? *metadata.displayName : name;
    // The profile's name remains the folder name whatever the display name says, so it can be
    // given to load() again.
    return buildProfile(name, std::move(displayName), metadata.description, metadata.kbPath, userProfile, signals);
}

QList<PromptProfile> PromptProfile::listAvailable()
{
    // The built-in profile goes in before the disk is looked at, so the list has at least one
    // entry even without a profiles folder.
    QList<PromptProfile> result{defaultProfile()};

    const QDir dir(profilesDirectory());
    if (!dir.exists())
        return result;
    // Hidden entries (names starting with ".") are left out because QDir::Hidden is not asked for.
    QStringList names = dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System, QDir::Unsorted);
    // The entries arrive unsorted. Comparing by code unit is independent of the locale and puts
    // capitals first: "Zeta" comes before "alpha" because Z is 90 and a is 97.
    std::stable_sort(names.begin(), names.end(),
                     [](const QString& a, const QString& b) { return QString::compare(a, b, Qt::CaseSensitive) < 0; });
    for (const QString& name : names) {
        // load() asks only whether something exists at the path, so this test is what keeps stray
        // files and broken links out of the list. isDir() follows links, so a linked folder is
        // listed.
        if (!QFileInfo(dir.filePath(name)).isDir())
            continue;
        // A folder that disappears after the listing gives nothing here and is left out.
        if (std::optional<PromptProfile> profile = load(name))
            result.append(std::move(*profile));
    }
    return result;
}

void PromptProfile::createSampleProfiles()
{
    for (const SampleProfile& sample : kSamples) {
        const QString folder = profilesDirectory() + QLatin1Char('/') + QLatin1String(sample.folderName);
        // The test is on the folder, not on its files: a single file the user deleted is not
        // brought back, but a sample deleted as a whole is written again at the next call.
        if (existsAt(folder))
            continue;
        // Creates missing parents too, so ensureDirectory() need not have run before.
        QDir().mkpath(folder); // on failure the writes below fail silently too

        // The knowledge-base path is left unset, so encode() writes no "kbPath" key for a sample.
        ProfileMetadata metadata;
        metadata.displayName = QString::fromUtf8(sample.displayName);
        metadata.description = QString::fromUtf8(sample.description);
        // Closed, and its buffer flushed, by the destructor at the end of this pass. If it cannot
        // be opened, load() later shows the folder name instead of the sample's display name.
        QFile jsonFile(folder + QLatin1Char('/') + QLatin1String(kProfileJson));
        if (jsonFile.open(QIODevice::WriteOnly | QIODevice::Truncate))
            jsonFile.write(metadata.encode());

        // Each text has its own try block, so a failure with "profile.md" does not keep
        // "signals.md" or the remaining samples from being written.
        try {
            FileIO::writeAtomically(folder + QLatin1Char('/') + QLatin1String(kProfileMd), QByteArray(sample.profile));
        } catch (const Error& error) {
            qCWarning(lcApp).noquote() << "sample profile not written:" << error.what();
        }
        try {
            FileIO::writeAtomically(folder + QLatin1Char('/') + QLatin1String(kSignalsMd), QByteArray(sample.signals));
        } catch (const Error& error) {
            qCWarning(lcApp).noquote() << "sample profile not written:" << error.what();
        }
    }
}

} // namespace kestu

/*
 * Checks how a bounded buffer of transcript lines drops its oldest entries and hands back its
 * tail, either by number of lines or by age. Line times count back from one fixed instant, which
 * the age query also receives as its present, so the results do not depend on the real clock.
 */
#include "audio/TranscriptBuffer.h"

#include <QStringList>
#include <gtest/gtest.h>

using namespace kestu;

namespace {

const QDateTime now = QDateTime(QDate(2025, 3, 14), QTime(10, 0, 0), Qt::UTC);

TranscriptLine lineAt(int secondsAgo, const QString& text)
{
    return TranscriptLine(QUuid::createUuid(), now.addSecs(-secondsAgo), TranscriptLine::Speaker::remote, text,
                          std::nullopt, std::nullopt);
}

QStringList texts(const std::vector<TranscriptLine>& lines)
{
    QStringList out;
    for (const TranscriptLine& line : lines)
        out << line.text;
    return out;
}

TEST(TranscriptBufferTest, KeepsOnlyTheNewestLines)
{
    TranscriptBuffer buffer(3);
    for (int i = 1; i <= 5; ++i)
        buffer.append(lineAt(0, QString::number(i)));
    EXPECT_EQ(texts(buffer.allLines()), (QStringList{"3", "4", "5"}));
    EXPECT_EQ(texts(buffer.recentLines(2)), (QStringList{"4", "5"}));
    // Asking for more lines than are held gives what there is, oldest first.
    EXPECT_EQ(texts(buffer.recentLines(10)), (QStringList{"3", "4", "5"}));
    EXPECT_TRUE(buffer.recentLines(0).empty());
    buffer.clear();
    EXPECT_TRUE(buffer.allLines().empty());

    TranscriptBuffer none(0);
    none.append(lineAt(0, QStringLiteral("dropped")));
    EXPECT_TRUE(none.allLines().empty());
}

TEST(TranscriptBufferTest, RecentTextJoinsTheLinesOfTheLastSeconds)
{
    TranscriptBuffer buffer(10);
    buffer.append(lineAt(90, QStringLiteral("too old")));
    buffer.append(lineAt(30, QStringLiteral("just in")));
    buffer.append(lineAt(5, QStringLiteral("latest words")));
    // The limit itself is inside the window: the line exactly 30 seconds old is kept, the one of
    // 90 seconds is not. With 4 seconds even the newest line, 5 seconds old, falls out.
    EXPECT_EQ(buffer.recentText(30, now), QStringLiteral("just in latest words"));
    EXPECT_EQ(buffer.recentText(4, now), QString());
    EXPECT_EQ(buffer.recentText(120, now), QStringLiteral("too old just in latest words"));
}

} // namespace

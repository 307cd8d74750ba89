// The context block of a question and the size limit of screenshots sent to the model.
#include "app/BedrockImage.h"
#include "app/SessionContext.h"

#include <QBuffer>
#include <QImage>
#include <gtest/gtest.h>

using namespace kestu;

namespace {

// Lines built here differ in time only by their minute, which must be 0 to 59 for a valid QTime:
// minute 5 gives 14:05.
TranscriptLine line(int minute, TranscriptLine::Speaker speaker, const QString& text)
{
    return TranscriptLine(QUuid::createUuid(), QDateTime(QDate(2025, 3, 4), QTime(14, minute)), speaker, text,
                          std::nullopt, std::nullopt);
}

TEST(SessionContext, BriefAndTheLastTenLinesOfFourteen)
{
    SessionMemory memory;
    memory.brief = QStringLiteral("Pricing call with Acme.");
    QList<TranscriptLine> lines;
    const TranscriptLine::Speaker speakers[] = {TranscriptLine::Speaker::remote, TranscriptLine::Speaker::local,
                                                TranscriptLine::Speaker::userTyped, TranscriptLine::Speaker::card};
    // The index serves as minute, text number and speaker choice, so one number identifies a line
    // in a failure. The labels array below has to keep the order of speakers.
    for (int i = 0; i < 14; ++i)
        lines.append(line(i, speakers[i % 4], QStringLiteral("line %1").arg(i)));

    QString expected = QStringLiteral(
        "--- SESSION CONTEXT ---\n"
        "Session Brief:\nPricing call with Acme.\n\n"
        "Recent Transcript (last 10 lines):\n"
        "Note: REMOTE = meeting audio (customer/participants), LOCAL = your microphone (you speaking), "
        "OFFLINE = your private notes/questions to Kestu (not audible to anyone)\n\n");
    const char* labels[] = {"REMOTE", "LOCAL", "OFFLINE", "CARD"};
    for (int i = 4; i < 14; ++i)
        expected += QStringLiteral("[%1] %2: line %3\n")
                        .arg(SessionContext::shortTime(lines[i].timestamp), labels[i % 4], QString::number(i));
    EXPECT_EQ(SessionContext::build(true, memory, lines).toStdString(), expected.toStdString());

    // The short time is a time of day alone.
    const QString time = SessionContext::shortTime(lines[5].timestamp);
    EXPECT_TRUE(time.contains(QStringLiteral("05"))) << time.toStdString();
    EXPECT_FALSE(time.contains(QStringLiteral("2025"))) << time.toStdString();
}

TEST(SessionContext, SectionsAppearOnlyWithContent)
{
    SessionMemory memory;
    // A false first argument gives an empty result even though there is a line to show.
    EXPECT_EQ(SessionContext::build(false, memory, {line(1, TranscriptLine::Speaker::remote, "x")}), QString());
    EXPECT_EQ(SessionContext::build(true, memory, {}), QStringLiteral("--- SESSION CONTEXT ---\n"));

    memory.pinnedFacts = QStringList{QStringLiteral("a"), QStringLiteral("b")};
    memory.newFacts = QStringList{QStringLiteral("c")};
    // Each fact takes a line and each section ends with a blank one; the empty brief and
    // transcript leave no heading behind.
    EXPECT_EQ(SessionContext::build(true, memory, {}),
              QStringLiteral("--- SESSION CONTEXT ---\nKey Facts:\na\nb\n\nRecent Observations:\nc\n\n"));
}

QByteArray jpeg(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    // A new QImage holds uninitialised pixels, so it is filled before encoding.
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 90);
    return bytes;
}

TEST(BedrockImage, ScalesTheLongerSideTo1092)
{
    // The shorter side follows the ratio and is rounded: 800 x 1092 / 2000 = 436.8 gives 437. No
    // size means no new image is returned, as for 1092, which is exactly at the limit.
    const struct {
        int width, height;
        std::optional<QSize> scaled;
    } cases[] = {
        {1500, 1000, QSize(1092, 728)}, {2000, 1000, QSize(1092, 546)}, {800, 2000, QSize(437, 1092)},
        {1092, 800, std::nullopt},      {640, 480, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        const std::optional<QByteArray> out = BedrockImage::resizeJPEGForBedrock(jpeg(c.width, c.height));
        // Has to stop the test on a mismatch, since c.scaled is dereferenced below whenever there
        // is output.
        ASSERT_EQ(out.has_value(), c.scaled.has_value());
        if (!out)
            continue;
        EXPECT_TRUE(out->startsWith("\xFF\xD8\xFF"));
        EXPECT_EQ(QImage::fromData(*out).size(), *c.scaled);
    }
    EXPECT_EQ(BedrockImage::resizeJPEGForBedrock(QByteArray("not an image")), std::nullopt);
    // The full picture would need scaling, so an empty result here comes from the cut-off data and
    // not from its size.
    EXPECT_EQ(BedrockImage::resizeJPEGForBedrock(jpeg(3000, 2000).left(200)), std::nullopt);
}

} // namespace

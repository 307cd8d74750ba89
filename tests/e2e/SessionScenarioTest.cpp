// A whole session of the real program as a user runs it: started from the popover, speech into
// the speaker and the microphone, lines in the transcript panel, a card in the overlay, a
// question through its shortcut, a note, a screenshot of a window chosen in the picker, stop;
// then the session folder and what the language model was sent.
#include "E2EHarness.h"
#include "SessionScript.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QTest>
#include <QWidget>

#include <algorithm>

namespace kestu::e2e {
namespace {

using nlohmann::json;

constexpr const char* kSpeakerSpeech =
    "Good morning everyone. Thank you for joining the quarterly planning call. Today we review the budget "
    "for the next quarter, the hiring plan for the support team, and the launch date of the new product. "
    "Please keep your questions until the end of each topic. Let us begin with the budget, which is still "
    "under review by the finance department.";
constexpr const char* kMicSpeech =
    "Thanks for the overview. I would like to know how much of the budget goes to the support team, "
    "and when the launch date will be final.";
constexpr const char* kNote = "Send the quarterly figures to finance";
constexpr const char* kQuestion = "What is the budget for the quarter";

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

json readJson(const QString& path)
{
    return json::parse(readAll(path).toStdString(), nullptr, false);
}

// The combined length of the rows of one source ("REMOTE", "LOCAL").
int textOf(const QStringList& rows, const QString& source)
{
    int length = 0;
    for (const QString& row : rows) {
        if (row.contains(QLatin1Char(' ') + source + QLatin1Char(' ')))
            length += int(row.size());
    }
    return length;
}

// A plain window of another program to capture: a white board with a dark bar.
class Whiteboard : public QWidget {
public:
    Whiteboard()
    {
        setWindowTitle(QStringLiteral("Whiteboard"));
        resize(420, 300);
        move(60, 420);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), Qt::white);
        painter.fillRect(QRect(20, 20, width() - 40, 40), QColor(30, 60, 120));
    }
};

// The content blocks of a language-model request's first message.
json contentOf(const json& body)
{
    const json messages = body.value("messages", json::array());
    if (!messages.is_array() || messages.empty())
        return json::array();
    return messages[0].value("content", json::array());
}

// The text of a request's message, and whether it carries an image.
QString messageText(const json& body)
{
    QString text;
    for (const json& block : contentOf(body)) {
        if (block.contains("text"))
            text += QString::fromStdString(block["text"].get<std::string>());
    }
    return text;
}

bool hasImage(const json& body)
{
    for (const json& block : contentOf(body)) {
        if (block.contains("image"))
            return true;
    }
    return false;
}

// Lets new cards and rows finish their entrance before a screenshot.
void settle()
{
    E2EHarness::waitFor([] { return false; }, 1200);
}

TEST(SessionScenario, WholeSessionFromThePopover)
{
    E2EHarness harness;
    ASSERT_TRUE(session::launchWithTrayHost(harness));

    // The popover, idle; the session starts from it (the speech model downloads first).
    E2EHarness::note(QStringLiteral("open the popover"));
    ASSERT_TRUE(harness.openPopover(QStringLiteral("Start New Session")));
    E2EHarness::screenshot(QStringLiteral("popover-idle"));
    E2EHarness::note(QStringLiteral("start the session"));
    ASSERT_TRUE(harness.pressInPopover(QStringLiteral("Start New Session")));
    ASSERT_FALSE(harness.waitForWindow(QStringLiteral("Transcript"), 60000).isNull()) << "the session did not start";
    EXPECT_EQ(harness.speechModelDownloads(), 1);
    ASSERT_TRUE(harness.openPopover(QStringLiteral("Stop Session")));
    E2EHarness::screenshot(QStringLiteral("popover-active"));
    harness.closePopover();
    E2EHarness::screenshot(QStringLiteral("overlay-listening"));

    E2EHarness::note(QStringLiteral("speech into both sources"));
    // Speech into both sources at once, again and again until lines of each source came, and
    // they grow.
    std::unique_ptr<QProcess> speaker;
    std::unique_ptr<QProcess> mic;
    const auto keepTalking = [&] {
        if (!speaker || speaker->state() == QProcess::NotRunning)
            speaker = harness.startSpeaking(QStringLiteral("kestu_speaker"), QString::fromUtf8(kSpeakerSpeech));
        if (!mic || mic->state() == QProcess::NotRunning)
            mic = harness.startSpeaking(QStringLiteral("kestu_mic_feed"), QString::fromUtf8(kMicSpeech));
        return speaker && mic;
    };
    int firstRemote = 0;
    int firstLocal = 0;
    ASSERT_TRUE(E2EHarness::waitFor([&] {
        if (!keepTalking())
            return false;
        const QStringList rows = harness.transcriptRows();
        firstRemote = textOf(rows, QStringLiteral("REMOTE"));
        firstLocal = textOf(rows, QStringLiteral("LOCAL"));
        return firstRemote && firstLocal;
    }, 120000)) << "rows: " << harness.transcriptRows().join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(E2EHarness::waitFor([&] {
        keepTalking();
        const QStringList rows = harness.transcriptRows();
        return textOf(rows, QStringLiteral("REMOTE")) + textOf(rows, QStringLiteral("LOCAL")) > firstRemote + firstLocal;
    }, 60000)) << "the lines did not grow: " << harness.transcriptRows().join(QLatin1Char('\n')).toStdString();
    speaker.reset();
    mic.reset();
    settle();
    E2EHarness::screenshot(QStringLiteral("transcript-panel"));

    E2EHarness::note(QStringLiteral("wait for the card"));
    // The scripted card comes once detection has run over the new lines. (The transcript
    // panel's card history lists it too, as a list item.)
    const auto overlayCard = [&](const char* title) {
        return E2EHarness::waitFor([&] {
            return !harness.findShowing([&](const Accessible& node) {
                return node.name() == QString::fromUtf8(title) && node.role() != QLatin1String("list item");
            }).isNull();
        }, 30000);
    };
    ASSERT_TRUE(overlayCard(session::cardTitle)) << "no card in the overlay";

    E2EHarness::note(QStringLiteral("question"));
    // A question through its shortcut gives the answer card.
    ASSERT_TRUE(harness.typeInWindowOpenedBy(QString::fromUtf8(session::queryKeys), QString::fromUtf8(kQuestion)))
        << "the question window did not open with the keyboard:\n" << harness.describeAll().toStdString();
    ASSERT_TRUE(E2EHarness::waitFor([&] { return harness.focusedTextField().text() == QString::fromUtf8(kQuestion); }))
        << "the question is not in the question window:\n" << harness.describeAll().toStdString();
    E2EHarness::screenshot(QStringLiteral("question-window"));
    ASSERT_TRUE(E2EHarness::key(QStringLiteral("alt+Return"), harness.focusedTextField()));
    ASSERT_TRUE(overlayCard(session::answerTitle)) << "no answer card in the overlay";
    settle();
    E2EHarness::screenshot(QStringLiteral("overlay-cards"));

    E2EHarness::note(QStringLiteral("note"));
    // A note, through the same window.
    ASSERT_TRUE(harness.typeInWindowOpenedBy(QString::fromUtf8(session::queryKeys), QString::fromUtf8(kNote)));
    ASSERT_TRUE(E2EHarness::waitFor([&] { return harness.focusedTextField().text() == QString::fromUtf8(kNote); }));
    ASSERT_TRUE(E2EHarness::key(QStringLiteral("ctrl+Return"), harness.focusedTextField()));
    ASSERT_TRUE(E2EHarness::waitFor([&] {
        for (const QString& row : harness.transcriptRows()) {
            if (row.contains(QStringLiteral(" OFFLINE ")) && row.endsWith(QString::fromUtf8(kNote)))
                return true;
        }
        return false;
    })) << "the note is not in the transcript";

    E2EHarness::note(QStringLiteral("window screenshot"));
    // A screenshot of another window, chosen in the transcript panel's picker.
    Whiteboard whiteboard;
    whiteboard.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&whiteboard, 30000));
    settle();   // painted before the picker takes its thumbnail
    const Accessible pickerButton = harness.waitForShowing(QStringLiteral("push button"), QStringLiteral("Select a window..."));
    ASSERT_FALSE(pickerButton.isNull());
    ASSERT_TRUE(harness.click(pickerButton));
    Accessible whiteboardRow;
    ASSERT_TRUE(E2EHarness::waitFor([&] {
        whiteboardRow = harness.findShowing([](const Accessible& node) {
            return node.role() == QLatin1String("list item") && node.name().contains(QLatin1String("Whiteboard"));
        });
        return !whiteboardRow.isNull() && !whiteboardRow.extents().isEmpty();
    })) << "the picker does not list the window";
    E2EHarness::screenshot(QStringLiteral("window-picker"));
    ASSERT_TRUE(harness.click(whiteboardRow));
    const Accessible capture = harness.waitForShowing(QStringLiteral("push button"), QStringLiteral("Capture"));
    ASSERT_TRUE(E2EHarness::waitFor([&] { return capture.enabled(); })) << "no window selected";
    ASSERT_TRUE(capture.press());
    const auto screenshotFiles = [&] {
        QStringList files;
        for (const QString& folder : QDir(harness.sessionsFolder()).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            const QDir shots(harness.sessionsFolder() + QLatin1Char('/') + folder + QStringLiteral("/screenshots"));
            for (const QString& name : shots.entryList({QStringLiteral("*.jpg")}, QDir::Files))
                files.append(shots.filePath(name));
        }
        return files;
    };
    ASSERT_TRUE(E2EHarness::waitFor([&] { return screenshotFiles().size() == 1; })) << "no screenshot saved";
    // The next detection carries the image.
    const auto detections = [&] {
        std::vector<json> found;
        for (const json& request : harness.languageModelRequests()) {
            if (request["body"].contains("toolConfig"))
                found.push_back(request["body"]);
        }
        return found;
    };
    ASSERT_TRUE(E2EHarness::waitFor([&] {
        const auto list = detections();
        return std::any_of(list.begin(), list.end(), hasImage);
    })) << "no detection request carried the screenshot";

    E2EHarness::note(QStringLiteral("stop"));
    // Stop: the session is saved.
    ASSERT_TRUE(harness.pressInPopover(QStringLiteral("Stop Session")));
    ASSERT_TRUE(harness.openPopover(QStringLiteral("Start New Session"))) << "the session did not stop";
    E2EHarness::screenshot(QStringLiteral("popover-after-session"));
    harness.closePopover();
    ASSERT_TRUE(harness.isRunning());

    const QStringList folders = QDir(harness.sessionsFolder()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    ASSERT_EQ(folders.size(), 1);
    const QString folder = harness.sessionsFolder() + QLatin1Char('/') + folders.first() + QLatin1Char('/');
    ASSERT_TRUE(E2EHarness::waitFor([&] { return QFile::exists(folder + QStringLiteral("report.md")); }));
    for (const char* name : {"session.json", "transcript.json", "cards.json", "session_memory.json", "report.md"})
        EXPECT_TRUE(QFile::exists(folder + QString::fromLatin1(name))) << name;

    const json transcript = readJson(folder + QStringLiteral("transcript.json"));
    ASSERT_TRUE(transcript.is_array());
    // "REMOTE: <text>" as detection is sent the lines.
    QStringList spokenLines;
    for (const json& line : transcript) {
        const std::string speaker = line.value("speaker", "");
        if (speaker == "remote" || speaker == "local")
            spokenLines.append(QString::fromLatin1(speaker == "remote" ? "REMOTE: " : "LOCAL: ")
                               + QString::fromStdString(line.value("text", "")));
    }
    ASSERT_FALSE(spokenLines.isEmpty());

    const QString report = QString::fromUtf8(readAll(folder + QStringLiteral("report.md")));
    EXPECT_TRUE(report.contains(QStringLiteral("### ") + QString::fromUtf8(session::cardTitle))) << report.toStdString();
    EXPECT_TRUE(report.contains(QStringLiteral("### ") + QString::fromUtf8(session::answerTitle))) << report.toStdString();
    EXPECT_TRUE(report.contains(QStringLiteral("| REMOTE |"))) << report.toStdString();
    EXPECT_TRUE(report.contains(QStringLiteral("| LOCAL |"))) << report.toStdString();
    EXPECT_TRUE(report.contains(QString::fromUtf8(kNote))) << report.toStdString();

    const json cards = readJson(folder + QStringLiteral("cards.json"));
    ASSERT_TRUE(cards.is_array());
    EXPECT_GE(cards.size(), 2u);

    const QStringList shots = screenshotFiles();
    ASSERT_EQ(shots.size(), 1);
    QImage image;
    ASSERT_TRUE(image.load(shots.first(), "JPG")) << shots.first().toStdString();
    EXPECT_GE(image.width(), 300);
    EXPECT_GE(image.height(), 200);
    // What the window shows: its white board under a dark blue bar.
    const QColor board = image.pixelColor(image.width() / 2, image.height() * 3 / 4);
    const QColor bar = image.pixelColor(image.width() / 2, 40);
    EXPECT_GT(board.lightness(), 200) << board.name().toStdString();
    EXPECT_LT(bar.red(), 90) << bar.name().toStdString();
    EXPECT_GT(bar.blue(), 80) << bar.name().toStdString();

    // What the language model was sent: signed requests; detection over the new lines' text,
    // and the screenshot as an image.
    const auto requests = harness.languageModelRequests();
    for (const json& request : requests)
        EXPECT_TRUE(request.value("signatureValid", false)) << request.value("signatureProblem", "");
    const auto sent = detections();
    ASSERT_FALSE(sent.empty());
    // A line may have grown after it was sent: what was sent is the start of a saved line.
    bool carriedText = false;
    for (const json& body : sent) {
        for (const QString& sentLine : messageText(body).split(QLatin1Char('\n'))) {
            if (!sentLine.startsWith(QLatin1String("REMOTE: ")) && !sentLine.startsWith(QLatin1String("LOCAL: ")))
                continue;
            for (const QString& line : spokenLines)
                carriedText = carriedText || (sentLine.size() > 8 && line.startsWith(sentLine.trimmed()));
        }
    }
    EXPECT_TRUE(carriedText) << "no detection request held a line of the transcript";
}

} // namespace
} // namespace kestu::e2e

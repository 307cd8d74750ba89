// Shows one panel scene on the current X display over a busy backdrop and saves a picture of
// the screen around it, for people to look at:  panels_screenshots <scene> <file.png>
#include "PanelTestState.h"
#include "panels/QueryInputController.h"
#include "panels/SessionMessageWindow.h"
#include "panels/TranscriptToolbar.h"
#include "panels/TranscriptView.h"
#include "panels/WindowPickerPopup.h"
#include "support/ScreenPicture.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QLinearGradient>
#include <QListView>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <functional>
#include <map>

using namespace kestu;

namespace {

// A stand-in for a meeting application behind the panels: stripes, colours and text, so that
// translucency and contrast show.
class Backdrop : public QWidget {
protected:
    // Fills the whole widget on each paint, so nothing behind the backdrop shows through, and
    // takes its sizes from the current geometry instead of a fixed screen size.
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        // The gradient runs from the top-left to the bottom-right corner, blue to near white, so
        // what a panel lies on depends on where it stands.
        QLinearGradient gradient(0, 0, width(), height());
        gradient.setColorAt(0, QColor(40, 90, 160));
        gradient.setColorAt(1, QColor(230, 230, 235));
        p.fillRect(rect(), gradient);
        p.setPen(QColor(20, 20, 20));
        QFont font;
        font.setPixelSize(22);
        p.setFont(font);
        // Text baselines start at 40 and step by 60 until the bottom edge: a backdrop 1080 pixels
        // high gets 18 rows, the last at 1060.
        for (int y = 40; y < height(); y += 60)
            p.drawText(20, y, QStringLiteral("Quarterly planning call: budget, hiring, roadmap, risks and next steps"));
    }
};

// Builds a line dated `secondsAgo` before now, so 300 means five minutes old and a list in time
// order is written with falling numbers. `card` takes the id of an InsightCard, which ties the
// line to that card; the id of the line itself is new on every call.
TranscriptLine line(int secondsAgo, TranscriptLine::Speaker speaker, const QString& text,
                    std::optional<QByteArray> picture = std::nullopt, std::optional<QUuid> card = std::nullopt)
{
    return TranscriptLine(QUuid::createUuid(), QDateTime::currentDateTime().addSecs(-secondsAgo), speaker, text,
                          std::move(picture), card);
}

// Encodes a simple drawn screenshot in memory. The shapes scale with `size`: at 1280x720 the
// darker band on top is 90 pixels high and the white bar is 640x72 at (128, 180).
QByteArray jpeg(const QSize& size, QColor colour)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    QPainter p(&image);
    p.fillRect(QRect(0, 0, size.width(), size.height() / 8), colour.darker(160));
    p.fillRect(QRect(size.width() / 10, size.height() / 4, size.width() / 2, size.height() / 10), Qt::white);
    // Painting ends here, before the image is read for encoding; the painter would otherwise stay
    // active on it until the function returns.
    p.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 80);
    return bytes;
}

// The id is random, so a transcript line that refers to this card must take the id from the
// returned object. The two flags at the end are easy to swap: dismissed comes first, then pinned.
InsightCard card(int secondsAgo, const QString& title, InsightCard::Source source, bool dismissed, bool pinned)
{
    return InsightCard(QUuid::createUuid(), QDateTime::currentDateTime().addSecs(-secondsAgo), title, QStringLiteral("Body"),
                       source, QString(), dismissed, pinned);
}

} // namespace

// Prepares the backdrop and the application state, runs the one scene named on the command line,
// and saves the screen around the rectangle that scene returns. Too few arguments or an unknown
// scene name end with exit code 2.
int main(int argc, char** argv)
{
    // QApplication removes the options Qt itself understands, such as -platform, from argc and
    // argv, so the arguments are counted and read only after it exists.
    QApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: panels_screenshots <scene> <file.png>\n");
        return 2;
    }
    const QString scene = QString::fromUtf8(argv[1]);
    const QString path = QString::fromUtf8(argv[2]);

    // Declared after the application object and therefore destroyed before it, as Qt requires of
    // widgets. It is shown before any panel is.
    Backdrop backdrop;
    backdrop.setGeometry(QGuiApplication::primaryScreen()->availableGeometry());
    backdrop.show();
    (void)QTest::qWaitForWindowExposed(&backdrop);

    QueryInputController query;
    kestu::test::PanelTestState panels;
    // The reference stays valid only until make() is called again, because that call destroys the
    // old state first. The lambdas below capture it, so make() is called just once here.
    AppState& state = panels.make();
    // Fills the state with a sample conversation. Without cards the card list is set empty and the
    // transcript holds only spoken, typed and screenshot lines.
    const auto transcript = [&](bool withCards) {
        QList<InsightCard> cards;
        if (withCards) {
            cards = {card(600, QStringLiteral("Budget review moved to Thursday"), InsightCard::Source::proactive, true, false),
                     card(400, QStringLiteral("Hiring: two engineers before the roadmap deadline"),
                          InsightCard::Source::proactive, false, true),
                     card(120, QStringLiteral("What did Dana say about scope?"), InsightCard::Source::adHoc, false, false)};
        }
        QList<TranscriptLine> lines {
            line(300, TranscriptLine::Speaker::remote,
                 QStringLiteral("So the budget review for this quarter moves to Thursday, and we still need to hire two "
                                "engineers before the roadmap deadline.")),
            line(290, TranscriptLine::Speaker::local, QStringLiteral("Right. Can you send the numbers from last week?")),
            line(250, TranscriptLine::Speaker::remote,
                 QStringLiteral("The projections were off by about ten percent, mostly because the vendor contract "
                                "renewed at the higher rate.")),
            line(200, TranscriptLine::Speaker::userTyped, QStringLiteral("Ask Dana about the vendor contract")),
            line(180, TranscriptLine::Speaker::remote, QStringLiteral("[Screenshot captured]"),
                 jpeg(QSize(1280, 720), QColor(70, 130, 180))),
        };
        if (withCards) {
            // These lines reuse the ids of the cards built above, and the indexes exist only when
            // `withCards` is true. The dismissed card, index 0, gets no line, and the "Generating
            // card..." line has no card id.
            lines.append(line(150, TranscriptLine::Speaker::card, cards[1].title, std::nullopt, cards[1].id));
            lines.append(line(120, TranscriptLine::Speaker::card, cards[2].title, std::nullopt, cards[2].id));
            lines.append(line(5, TranscriptLine::Speaker::card, QStringLiteral("Generating card...")));
        }
        state.setActiveCards(cards);
        state.setTranscriptLines(lines);
    };
    const auto showPanel = [&] {
        state.transcriptPanelController().show(state);
        QWidget* panel = panels.panelController().panel();
        (void)QTest::qWaitForWindowExposed(panel);
        // Keeps the event loop running for another 600 ms after the window is exposed, so that
        // pending painting and timers are handled before the frame is read.
        QTest::qWait(600);
        // Moves only the top edge, up by 30 pixels: a frame with its top at 200 is returned with
        // its top at 170 and the same bottom.
        return panels.panelController().currentFrame().adjusted(0, -30, 0, 0);
    };
    // The window picker over three windows, the second one chosen, the keyboard `downs` rows below
    // it (it starts on the chosen one).
    const auto showPicker = [&](int downs) {
        state.setIsSessionActive(true);
        const QRect frame = showPanel();
        auto* view = panels.panelController().panel()->findChild<TranscriptView*>();
        auto* button = view->toolbar()->findChild<QWidget*>(QStringLiteral("windowPickerButton"));
        QTest::mouseClick(button, Qt::LeftButton);
        // Opening lists the display's real windows; the sample list replaces it once that lands.
        while (state.isLoadingThumbnails())
            QTest::qWait(20);
        // The three sample windows differ in what they carry: the first has only this picture, the
        // second only the icon, and the third neither.
        QImage shot(640, 400, QImage::Format_RGB32);
        shot.fill(QColor(200, 80, 60));
        QImage icon(32, 32, QImage::Format_ARGB32);
        icon.fill(QColor(60, 160, 90));
        // Matches the id of the second sample window, the row the keyboard starts from; one Down
        // key then leads to the third, "Terminal".
        state.setSelectedWindowID(8u);
        state.setAvailableWindows({
            WindowInfo {7, QStringLiteral("Plan.txt"), QStringLiteral("Editor"), {}, shot},
            WindowInfo {8, QStringLiteral("Quarterly planning — video call with a rather long title that wraps\nsecond line\nthird line"),
                        QStringLiteral("Meetings"), icon, {}},
            WindowInfo {9, QStringLiteral("Terminal"), QStringLiteral("XTerm"), {}, {}},
        });
        WindowPickerPopup* picker = view->toolbar()->windowPicker();
        for (int i = 0; i < downs; ++i)
            QTest::keyClick(picker->list(), Qt::Key_Down);
        QTest::qWait(300);
        // The union covers both the panel and the popup, which is a window with a frame of its own
        // and may reach outside the panel.
        return frame.united(picker->frameGeometry());
    };
    // Building the map runs no scene. The lambdas capture the locals of main by reference and are
    // called at the end, while those are still alive.
    const std::map<QString, std::function<QRect()>> scenes = {
        {QStringLiteral("question-idle"),
         [&] {
             // The callback ignores the message it receives, so nothing is passed on from here.
             query.show(false, [](const SessionMessage&) {});
             (void)QTest::qWaitForWindowExposed(query.panel());
             return query.panel()->frameGeometry();
         }},
        {QStringLiteral("question-session"),
         [&] {
             query.show(true, [](const SessionMessage&) {});
             (void)QTest::qWaitForWindowExposed(query.panel());
             QTest::qWait(200);
             // The text goes straight into the editor without key events, so it does not depend on
             // the window having keyboard focus.
             query.messageWindow()->editor()->insertPlainText(
                 QStringLiteral("Remember: the budget review moves to Thursday.\nAsk Dana about hiring."));
             return query.panel()->frameGeometry();
         }},
        {QStringLiteral("question-dragged"),
         [&] {
             query.show(true, [](const SessionMessage&) {});
             (void)QTest::qWaitForWindowExposed(query.panel());
             QTest::qWait(200);
             query.messageWindow()->editor()->insertPlainText(QStringLiteral("Moved out of the way."));
             // Dragged by its plate, above the editor, down and to the left.
             QWidget* plate = query.messageWindow();
             // Positions are relative to the plate: the middle of its width, 5 pixels below its
             // top. The frame is read after the release, so the picture follows the panel to where
             // it was dragged.
             const QPoint grip(plate->width() / 2, 5);
             QTest::mousePress(plate, Qt::LeftButton, {}, grip);
             QTest::mouseMove(plate, grip + QPoint(-300, 250));
             QTest::mouseRelease(plate, Qt::LeftButton, {}, grip + QPoint(-300, 250));
             return query.panel()->frameGeometry();
         }},
        {QStringLiteral("panel-empty"), [&] { return showPanel(); }},
        {QStringLiteral("panel-idle"),
         [&] {
             transcript(false);
             state.setMicAudioLevel(0.05f);
             return showPanel();
         }},
        {QStringLiteral("panel-pin-not-saved"),
         [&] {
             transcript(false);
             const QRect frame = showPanel();
             // A folder where the settings file is replaced: the pin change is not stored.
             QFile::remove(panels.settingsPath());
             // mkdir cannot create a folder where a file of that name exists, hence the removal
             // first; its result does not matter, since the file may not be there yet.
             QDir().mkdir(panels.settingsPath());
             auto* view = panels.panelController().panel()->findChild<TranscriptView*>();
             QTest::mouseClick(view->toolbar()->findChild<QWidget*>(QStringLiteral("pinButton")), Qt::LeftButton);
             // Unpinned, the panel no longer floats above the backdrop.
             panels.panelController().panel()->raise();
             QTest::qWait(300);
             return frame;
         }},
        {QStringLiteral("panel-session"),
         [&] {
             transcript(true);
             state.setIsSessionActive(true);
             state.setMicAudioLevel(0.08f);
             state.setSystemAudioLevel(0.04f);
             state.setScreenshotCount(3);
             state.setAvailableWindows({WindowInfo {7, QStringLiteral("Plan.txt"), QStringLiteral("Editor"), {}, {}}});
             // Must equal the id in the list set just above for the selection to refer to that
             // window.
             state.setSelectedWindowID(7u);
             return showPanel();
         }},
        {QStringLiteral("panel-long-window-title"),
         [&] {
             // Leaves the transcript unset, so this scene differs from "panel-session" in more
             // than the title and the two-digit count.
             state.setIsSessionActive(true);
             state.setScreenshotCount(12);
             state.setAvailableWindows({WindowInfo {7, QStringLiteral("Quarterly planning notes with every team's numbers.txt"),
                                                    QStringLiteral("Editor"), {}, {}}});
             state.setSelectedWindowID(7u);
             return showPanel();
         }},
        {QStringLiteral("picker"), [&] { return showPicker(0); }},
        {QStringLiteral("picker-keyboard"), [&] { return showPicker(1); }},
    };
    const auto found = scenes.find(scene);
    // Names must match exactly, including case.
    if (found == scenes.end()) {
        std::fprintf(stderr, "unknown scene\n");
        return 2;
    }
    // The scene runs while the arguments are evaluated, so its windows are already up when the
    // picture is taken.
    kestu::test::saveScreenPicture(path, found->second(), 40);
    return 0;
}

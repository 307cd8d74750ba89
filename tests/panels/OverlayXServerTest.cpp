// Cases that change the X server itself, each on a private Xvfb of its own (no window manager):
// a screen mode switch, and running with and without a compositing manager. A process binds to
// one display, so the overlay runs there in the probe program (OverlayProbe.cpp).
#include "support/TestSupport.h"
#include "support/TestXDisplay.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <gtest/gtest.h>

using kestu::test::PrivateXServer;
using kestu::test::TestCompositor;
using kestu::test::TestWindow;
using kestu::test::TestXClient;
using kestu::test::waitUntil;

namespace {

// The probe on a display, answering one line per command.
class OverlayProgram {
public:
    explicit OverlayProgram(const QByteArray& display)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(display));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral(KESTU_OVERLAY_PROBE), {});
        m_ready = readLine(20000) == u"ready";
    }

    ~OverlayProgram()
    {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(2000);
        }
    }

    bool isReady() const { return m_ready; }

    QString send(const QString& command, int ms = 20000)
    {
        m_process.write(command.toUtf8() + '\n');
        return readLine(ms);
    }

    // The overlay window's frame on the screen.
    QRect frame()
    {
        const QStringList parts = send(u"window"_qs).split(u' ');
        return parts.size() == 5 ? QRect(parts[1].toInt(), parts[2].toInt(), parts[3].toInt(), parts[4].toInt()) : QRect();
    }

    // The overlay window's X id; 0 without one.
    std::uint32_t window() { return send(u"window"_qs).section(u' ', 0, 0).toUInt(); }

    QList<QRect> cardsOnScreen()
    {
        QList<QRect> rects;
        for (const QString& item : send(u"cards-on-screen"_qs).split(u';', Qt::SkipEmptyParts)) {
            const QStringList p = item.split(u' ');
            if (p.size() == 4)
                rects.append(QRect(p[0].toInt(), p[1].toInt(), p[2].toInt(), p[3].toInt()));
        }
        return rects;
    }

private:
    QString readLine(int ms)
    {
        QElapsedTimer clock;
        clock.start();
        while (!m_process.canReadLine()) {
            if (clock.elapsed() > ms || !m_process.waitForReadyRead(int(ms - clock.elapsed())))
                return {};
        }
        return QString::fromUtf8(m_process.readLine()).trimmed();
    }

    QProcess m_process;
    bool m_ready = false;
};

bool near(QColor a, QColor b, int tolerance)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

} // namespace

TEST(OverlayXServer, ModeSwitchPutsTheOverlayBackAtTheRightEdge)
{
    PrivateXServer server(1920, 1080);
    ASSERT_TRUE(server.isRunning());
    TestXClient client(server.displayName());
    OverlayProgram overlay(server.displayName());
    ASSERT_TRUE(overlay.isReady());
    overlay.send(u"cards 2"_qs);
    overlay.send(u"show"_qs);
    ASSERT_TRUE(waitUntil([&] { return overlay.frame() == QRect(1560, 20, 340, 1040); }));

    // The user drags it aside; a mode switch puts it back at the new screen's right edge.
    const QList<QRect> cards = overlay.cardsOnScreen();
    ASSERT_FALSE(cards.isEmpty());
    const QPoint grip = cards[0].topLeft() + QPoint(30, 5);
    const std::uint32_t window = overlay.window();
    ASSERT_TRUE(waitUntil([&] { return client.windowAt(grip) == window; })) << "the card is not under the pointer";
    client.drag(grip, grip + QPoint(-300, 50));
    ASSERT_TRUE(waitUntil([&] { return overlay.frame() == QRect(1260, 70, 340, 1040); }));

    ASSERT_TRUE(client.setScreenSize(QSize(1280, 800)));
    EXPECT_TRUE(waitUntil([&] { return overlay.frame() == QRect(920, 20, 340, 760); }))
        << overlay.send(u"window"_qs).toStdString();
    ASSERT_TRUE(client.setScreenSize(QSize(1920, 1080)));
    EXPECT_TRUE(waitUntil([&] { return overlay.frame() == QRect(1560, 20, 340, 1040); }))
        << overlay.send(u"window"_qs).toStdString();
}

class OverlayCompositing : public ::testing::TestWithParam<bool> {};

TEST_P(OverlayCompositing, TheStripBetweenCardsShowsAndPassesOnWhatLiesBelow)
{
    const bool composited = GetParam();
    PrivateXServer server(1920, 1080);
    ASSERT_TRUE(server.isRunning());
    TestXClient client(server.displayName());
    const QColor below(40, 120, 200);
    TestWindow solid;
    solid.title = u"Meeting app"_qs;
    solid.geometry = QRect(0, 0, 1920, 1080);
    solid.colour = below;
    const std::uint32_t window = client.create(solid);
    client.watchInput(window);
    std::optional<TestCompositor> compositor;
    if (composited) {
        compositor.emplace(server.displayName());
        ASSERT_TRUE(compositor->isRunning());
    }

    OverlayProgram overlay(server.displayName());
    ASSERT_TRUE(overlay.isReady());
    overlay.send(u"cards 3"_qs);
    overlay.send(u"show"_qs);
    EXPECT_EQ(overlay.send(u"compositor"_qs), composited ? u"yes"_qs : u"no"_qs);
    const QColor material(overlay.send(u"material"_qs));
    const QList<QRect> cards = overlay.cardsOnScreen();
    ASSERT_EQ(cards.size(), 3);

    // Beside the cards, and with no compositor also in the gaps between them: exactly what
    // lies below, never black. (With one, the cards' soft shadow darkens the gaps a little.)
    const QPoint beside(cards[0].left() - 7, cards[0].center().y());
    const QPoint gap(cards[0].center().x(), (cards[0].bottom() + cards[1].top()) / 2);
    EXPECT_TRUE(waitUntil([&] { return client.screenColour(beside) == below; }))
        << client.screenColour(beside).name().toStdString();
    EXPECT_TRUE(waitUntil([&] { return near(client.screenColour(gap), below, composited ? 30 : 0); }))
        << client.screenColour(gap).name().toStdString();

    // A card is opaque without a compositor and blended with what lies below with one.
    const QPoint onCard(cards[1].left() + 5, cards[1].center().y());
    const QColor expected = composited ? QColor::fromRgbF(float(material.redF() * 0.75 + below.redF() * 0.25),
                                                          float(material.greenF() * 0.75 + below.greenF() * 0.25),
                                                          float(material.blueF() * 0.75 + below.blueF() * 0.25))
                                       : material;
    EXPECT_TRUE(waitUntil([&] { return near(client.screenColour(onCard), expected, 4); }))
        << client.screenColour(onCard).name().toStdString() << " instead of " << expected.name().toStdString();

    // A click beside the cards reaches the window below; one on a card before it does not.
    const std::uint32_t strip = overlay.window();
    EXPECT_TRUE(waitUntil([&] { return client.windowAt(onCard) == strip && client.windowAt(beside) == window; }))
        << "a card, and beside it the window below, are not under the pointer";
    client.click(onCard);
    client.click(beside);
    EXPECT_EQ(client.nextPress(window), beside);

    // An empty overlay leaves the window below the whole strip.
    overlay.send(u"state idle"_qs);
    for (const QRect& card : cards) {
        EXPECT_TRUE(waitUntil([&] { return client.screenColour(card.center()) == below; }));
        EXPECT_TRUE(waitUntil([&] { return client.windowAt(card.center()) == window; }));
        client.click(card.center());
        EXPECT_EQ(client.nextPress(window), card.center());
    }
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutCompositor, OverlayCompositing, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "xcompmgr" : "none"; });

#pragma once
// An AppState over private folders and user defaults, with recording panel fakes. Capture and
// device managers are the real ones (on the test process's audio server, when the program has one).
#include "FakePanels.h"
#include "app/AppState.h"
#include "platform/UserDefaults.h"
#include "platform/dbus/LogindInhibitor.h"
#include "support/TestSupport.h"

#include <QDBusConnection>
#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>

namespace kestu::test {

class AppStateFixture : public ::testing::Test {
protected:
    QTemporaryDir dir;
    std::shared_ptr<PanelLog> log = std::make_shared<PanelLog>();
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<AppState> state;

    QString sessionsRoot() const { return dir.path() + QStringLiteral("/sessions"); }
    QString dataFolder() const { return dir.path() + QStringLiteral("/data/Kestu"); }

    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        defaults = std::make_unique<UserDefaults>(dir.path() + QStringLiteral("/settings.json"));
    }

    AppStateConfig config()
    {
        AppStateConfig c;
        c.panels = fakePanelFactories(log);
        c.defaults = defaults.get();
        c.sessionsRoot = sessionsRoot();
        c.applicationSupport = dataFolder();
        c.inhibitor = std::make_shared<LogindInhibitor>(QDBusConnection::sessionBus());
        return c;
    }

    AppState& make() { return make(config()); }
    AppState& make(AppStateConfig c)
    {
        state = std::make_unique<AppState>(std::move(c));
        return *state;
    }
};

// The cards' titles, in their order.
inline QStringList titles(const QList<InsightCard>& cards)
{
    QStringList list;
    for (const InsightCard& card : cards)
        list << card.title;
    return list;
}

} // namespace kestu::test

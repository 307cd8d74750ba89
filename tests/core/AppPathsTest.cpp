// The product's folders: below the home folder for the user's own files, below the XDG data and
// config folders for the rest, following the environment as it is when asked.
#include "core/AppPaths.h"
#include "core/FileIO.h"
#include "support/TestSupport.h"

#include <QScopeGuard>
#include <gtest/gtest.h>

using namespace kestu;

TEST(AppPaths, FollowTheHomeAndXdgFolders)
{
    const QString home = test::home();
    const QByteArray dataHome = qgetenv("XDG_DATA_HOME");
    const QByteArray configHome = qgetenv("XDG_CONFIG_HOME");
    const auto restore = qScopeGuard([&] {
        qputenv("XDG_DATA_HOME", dataHome);
        qputenv("XDG_CONFIG_HOME", configHome);
    });
    // A desktop that names another documents folder does not move the product's folder.
    ASSERT_TRUE(test::writeFile(QString::fromUtf8(configHome) + QStringLiteral("/user-dirs.dirs"),
                                "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n"));

    EXPECT_EQ(AppPaths::documentsFolder(), home + QStringLiteral("/Documents/Kestu"));
    EXPECT_EQ(AppPaths::sessionsFolder(), home + QStringLiteral("/Documents/Kestu/sessions"));
    EXPECT_EQ(AppPaths::profilesFolder(), home + QStringLiteral("/Documents/Kestu/profiles"));
    EXPECT_EQ(AppPaths::knowledgeBaseFolder(), home + QStringLiteral("/Documents/Kestu/knowledge-base"));
    EXPECT_EQ(FileIO::expandTilde(QString::fromUtf8(AppPaths::knowledgeBaseSetting)), AppPaths::knowledgeBaseFolder());

    struct Case {
        const char* dataHome;
        const char* configHome;
        QString models;
        QString settings;
    };
    for (const Case& c : {Case{"/srv/kestu-data", "/srv/kestu-config", QStringLiteral("/srv/kestu-data/Kestu/models"),
                               QStringLiteral("/srv/kestu-config/Kestu")},
                          Case{"", "", home + QStringLiteral("/.local/share/Kestu/models"),
                               home + QStringLiteral("/.config/Kestu")}}) {
        qputenv("XDG_DATA_HOME", c.dataHome);
        qputenv("XDG_CONFIG_HOME", c.configHome);
        EXPECT_EQ(AppPaths::modelsFolder(), c.models) << c.dataHome;
        EXPECT_EQ(AppPaths::settingsFolder(), c.settings) << c.configHome;
    }
}

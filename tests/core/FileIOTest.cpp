#include "core/FileError.h"
#include "core/FileIO.h"

#include "support/QtPrinters.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace kestu;

// Keeping a file aside never replaces anything: not an earlier file kept in the same second,
// not what a link points to.
TEST(FileIOMoveAside, KeepsEveryFileUnderAFreeName)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("cards.json"));
    const QDateTime now(QDate(2026, 12, 17), QTime(9, 0, 0), Qt::UTC);
    const QString stem = file + QStringLiteral(".unreadable-20261217T090000Z");

    ASSERT_TRUE(test::writeFile(file, "first"));
    EXPECT_EQ(FileIO::moveAside(file, now), stem);
    ASSERT_TRUE(test::writeFile(file, "second"));
    EXPECT_EQ(FileIO::moveAside(file, now.addMSecs(500)), stem + QStringLiteral("-2"));
    EXPECT_EQ(test::readFile(stem), "first");
    EXPECT_EQ(test::readFile(stem + QStringLiteral("-2")), "second");
    EXPECT_FALSE(QFileInfo::exists(file));

    // A link is moved itself; its target stays where it is.
    const QString target = dir.filePath(QStringLiteral("elsewhere.json"));
    ASSERT_TRUE(test::writeFile(target, "target"));
    ASSERT_TRUE(QFile::link(target, file));
    const QString kept = FileIO::moveAside(file, now.addDays(1));
    EXPECT_EQ(QFileInfo(kept).symLinkTarget(), target);
    EXPECT_EQ(test::readFile(target), "target");

    try {
        FileIO::moveAside(file, now);
        ADD_FAILURE() << "moved a file that is not there";
    } catch (const FileError& error) {
        EXPECT_EQ(error.code(), FileError::Code::notFound);
    }
}

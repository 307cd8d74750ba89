/*
 * Builds folder paths as text, from the home folder for documents and from Qt's standard locations
 * for data and settings.
 */
#include "core/AppPaths.h"

#include "core/FileIO.h"

#include <QStandardPaths>

namespace kestu::AppPaths {

namespace {

const QString productName = QStringLiteral("Kestu");

} // namespace

QString documentsFolder()
{
    // Always below the home folder, whatever the desktop names as its documents folder.
    return FileIO::expandTilde(QStringLiteral("~/Documents/") + productName);
}

QString sessionsFolder() { return documentsFolder() + QStringLiteral("/sessions"); }

QString profilesFolder() { return documentsFolder() + QStringLiteral("/profiles"); }

// Taken from the header's constant and not from productName, so a change of product name has to be
// made in both places.
QString knowledgeBaseFolder() { return FileIO::expandTilde(QString::fromUtf8(knowledgeBaseSetting)); }

QString dataFolder()
{
    const QString dataHome = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    // An empty base stays empty; appending to it would give "/Kestu", a folder at the root of the
    // file system.
    return dataHome.isEmpty() ? QString() : dataHome + QLatin1Char('/') + productName;
}

QString modelsFolder() { return dataFolder() + QStringLiteral("/models"); }

QString settingsFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QLatin1Char('/') + productName;
}

} // namespace kestu::AppPaths

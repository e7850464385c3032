/*
 * Names the application so that Qt's standard paths resolve to its own folders, then finds or
 * creates the data directory and registers the bundled icon font. setApplicationIdentity must run
 * before appDataDirectory, because AppDataLocation is built from these names. Each failure throws
 * std::runtime_error.
 */
#include "platform/app_identity.h"

#include <QDir>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QStandardPaths>
#include <stdexcept>

namespace Platform {

void setApplicationIdentity() {
    QCoreApplication::setOrganizationName(QStringLiteral("pelkora"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("pelkora.com"));
    QCoreApplication::setApplicationName(QStringLiteral("pelkorakey"));
    // Lets the desktop match windows to the installed launcher entry.
    QGuiApplication::setDesktopFileName(QStringLiteral("com.pelkora.pelkorakey"));
}

QString appDataDirectory() {
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    // An empty location throws, and so does a failed mkpath; a directory that already exists
    // passes.
    if (dir.isEmpty() || !QDir().mkpath(dir)) {
        throw std::runtime_error("no writable application data directory: " + dir.toStdString());
    }
    return dir;
}

void loadBundledFonts() {
    if (QFontDatabase::addApplicationFont(QStringLiteral(":/fonts/MaterialIcons-Regular.ttf")) < 0) {
        throw std::runtime_error("the icon font is missing from the app's resources");
    }
}

} // namespace Platform

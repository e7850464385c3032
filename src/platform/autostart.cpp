/*
 * Keeps the XDG autostart desktop entry in the user's config directory: the file's presence is the
 * enabled state, and setEnabled writes or deletes it. The Exec value is built in two passes:
 * quoted() escapes shell-like characters inside double quotes, then every backslash is doubled for
 * the desktop file's own escaping.
 */
#include "platform/autostart.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace Platform::Autostart {

namespace {

QString entryPath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/autostart/com.pelkora.pelkorakey.desktop");
}

/// @p program quoted for an Exec key: inside double quotes, the characters
/// '"', '`', '$' and '\' are escaped with a backslash.
QString quoted(QString program) {
    // The backslash comes first in this list; were it escaped later, the backslashes added for the
    // other characters would be doubled again. For example, a"b becomes "a\"b".
    for (const QChar special : {u'\\', u'"', u'`', u'$'}) {
        program.replace(special, QStringLiteral("\\") + special);
    }
    return u'"' + program + u'"';
}

} // namespace

bool enabled() {
    return QFile::exists(entryPath());
}

bool setEnabled(bool enabled, const QString& program) {
    const QString path = entryPath();
    if (!enabled) {
        // Disabling counts as success when the entry is already absent; only a failed removal
        // answers false.
        return !QFile::exists(path) || QFile::remove(path);
    }
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
        return false;
    }
    // QSaveFile writes to a temporary file and replaces the entry only on commit(), so a failed
    // write leaves any earlier entry untouched.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) {
        return false;
    }
    // In a desktop file, "\\" in a value stands for one backslash.
    const QString exec = quoted(program).replace(u'\\', QStringLiteral("\\\\"));
    const QString entry = QStringLiteral("[Desktop Entry]\n"
                                         "Type=Application\n"
                                         "Name=Pelkora输入法\n"
                                         "Comment=在后台运行，按住说话键即可在任意应用中口述\n"
                                         "Exec=%1 --background\n"
                                         "Icon=com.pelkora.pelkorakey\n"
                                         "Terminal=false\n"
                                         "X-GNOME-Autostart-enabled=true\n")
                              .arg(exec);
    file.write(entry.toUtf8());
    return file.commit();
}

} // namespace Platform::Autostart

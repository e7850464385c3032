#pragma once

#include <QFile>
#include <QString>
#include <sys/stat.h>

/// The permission bits of @p path as chmod shows them (0700, 0600 …); -1 when
/// nothing is there.
inline int unixMode(const QString& path) {
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 0777) : -1;
}

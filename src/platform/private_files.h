#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace Platform {

/// Takes group and other permissions off the open file @p fd when it is a
/// regular file (never through a device or another kind of file). Returns
/// false when that failed (a read-only file system): the caller goes on.
bool keepPrivate(int fd);

/// Writes what the system holds of @p fd to the disk. Returns false with
/// errno set on failure.
bool syncToDisk(int fd);

/// Why readRegularFile() gave no content.
enum class FileRefusal {
    Missing,
    /// A symbolic link, a FIFO, a device or a folder.
    NotRegular,
    TooLarge,
    Unreadable,
};

/// The content of the regular file @p path, opened without following a
/// symbolic link and without waiting on a FIFO, when it holds at most
/// @p maxBytes; else why not (and a sentence for the log in @p reason).
struct RegularFileContent {
    std::optional<QByteArray> bytes;
    FileRefusal refusal = FileRefusal::Missing;
    QString reason;
};
[[nodiscard]] RegularFileContent readRegularFile(const QString& path, qint64 maxBytes);

/// The regular file @p path opened for reading, on the same terms as
/// readRegularFile(), for a caller that reads it piecewise: the open
/// descriptor (the caller closes it) and the size it had, or why not.
struct OpenedRegularFile {
    int fd = -1; ///< negative when refused
    qint64 size = 0;
    FileRefusal refusal = FileRefusal::Missing;
    QString reason;
};
[[nodiscard]] OpenedRegularFile openRegularFile(const QString& path, qint64 maxBytes);

/// Closes a descriptor from openRegularFile().
void closeFile(int fd);

} // namespace Platform

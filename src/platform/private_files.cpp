/*
 * Opens files with POSIX calls so the checks apply to the descriptor actually opened rather than a
 * path looked up again. Symbolic links and non-regular files are refused, and so are files over a
 * size limit. The refusal kind and a log sentence are returned instead of content. readRegularFile
 * is built on openRegularFile and closes its descriptor itself; the other calls work on
 * descriptors the caller owns.
 */
#include "platform/private_files.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Platform {

bool keepPrivate(int fd) {
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        return false;
    }
    // Nothing is changed when group and other bits are already clear; otherwise only the owner's
    // bits are kept, so 0644 becomes 0600.
    return (status.st_mode & 077) == 0 || ::fchmod(fd, status.st_mode & 0700) == 0;
}

bool syncToDisk(int fd) {
    return ::fsync(fd) == 0;
}

OpenedRegularFile openRegularFile(const QString& path, qint64 maxBytes) {
    OpenedRegularFile result;
    const QByteArray native = QFile::encodeName(path);
    // O_NOFOLLOW: a link planted in place of the file is refused, not followed;
    // O_NONBLOCK: opening a FIFO does not wait for a writer.
    const int fd = ::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        // With O_NOFOLLOW a link as the last path part fails with ELOOP, reported as NotRegular;
        // errors other than ENOENT are Unreadable.
        result.refusal = error == ENOENT  ? FileRefusal::Missing
                         : error == ELOOP ? FileRefusal::NotRegular
                                          : FileRefusal::Unreadable;
        result.reason =
            error == ELOOP ? QStringLiteral("%1 is a symbolic link").arg(path)
                           : QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(error)));
        return result;
    }
    struct stat status {};
    // fstat on the descriptor checks the very file opened, so a swap of the path after open cannot
    // pass.
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        result.refusal = FileRefusal::NotRegular;
        result.reason = QStringLiteral("%1 is not a regular file").arg(path);
        return result;
    }
    // A file of exactly maxBytes is accepted.
    if (status.st_size > maxBytes) {
        ::close(fd);
        result.refusal = FileRefusal::TooLarge;
        result.reason =
            QStringLiteral("%1 holds %2 bytes, more than %3").arg(path).arg(status.st_size).arg(maxBytes);
        return result;
    }
    // From here the descriptor is the caller's to close.
    result.fd = fd;
    result.size = status.st_size;
    return result;
}

void closeFile(int fd) {
    ::close(fd);
}

RegularFileContent readRegularFile(const QString& path, qint64 maxBytes) {
    RegularFileContent result;
    const OpenedRegularFile opened = openRegularFile(path, maxBytes);
    if (opened.fd < 0) {
        result.refusal = opened.refusal;
        result.reason = opened.reason;
        return result;
    }
    const int fd = opened.fd;
    // The buffer is sized once from the fstat size.
    QByteArray bytes(qsizetype(opened.size), Qt::Uninitialized);
    qsizetype done = 0;
    // A file that grew since fstat is read only up to the size it had.
    while (done < bytes.size()) {
        const ssize_t read = ::read(fd, bytes.data() + done, size_t(bytes.size() - done));
        // A read interrupted by a signal is simply retried.
        if (read < 0 && errno == EINTR) {
            continue;
        }
        // End of file (a file that shrank) or an error ends the loop, keeping what was read.
        if (read <= 0) {
            break;
        }
        done += qsizetype(read);
    }
    ::close(fd);
    // The content is cut to the bytes actually read, which may be fewer than the fstat size.
    bytes.truncate(done);
    result.bytes = std::move(bytes);
    return result;
}

} // namespace Platform

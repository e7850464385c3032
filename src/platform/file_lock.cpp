/*
 * Holds a non-blocking flock on a file opened with O_CLOEXEC for as long as the object lives.
 * releaseAndRemove unlinks the path before closing the descriptor, so the file is removed while
 * the lock is still held.
 */
#include "platform/file_lock.h"

#include "platform/private_files.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/file.h>
#include <system_error>
#include <unistd.h>

namespace Platform {

namespace {

std::string describe(const QString& path, int error) {
    return path.toStdString() + ": " + std::strerror(error);
}

} // namespace

ExclusiveFileLock::ExclusiveFileLock(QString path)
    : m_path(std::move(path)) {
    const QByteArray native = m_path.toLocal8Bit();
    m_fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (m_fd < 0) {
        const int error = errno;
        throw std::system_error(error, std::generic_category(),
                                "cannot open the lock file " + m_path.toStdString());
    }
    // One made by an earlier version was readable by everyone.
    keepPrivate(m_fd);
    if (::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(m_fd);
        // The descriptor is closed and reset before throwing, because a throwing constructor runs
        // no destructor.
        m_fd = -1;
        // EWOULDBLOCK means another holder has the lock and is reported as FileLockError; any
        // other errno becomes a system_error.
        if (error == EWOULDBLOCK) {
            throw FileLockError(describe(m_path, error));
        }
        throw std::system_error(error, std::generic_category(), "cannot lock " + m_path.toStdString());
    }
}

ExclusiveFileLock::~ExclusiveFileLock() {
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

void ExclusiveFileLock::releaseAndRemove() {
    if (m_fd < 0) {
        return;
    }
    ::unlink(m_path.toLocal8Bit().constData());
    ::close(m_fd);
    m_fd = -1;
}

} // namespace Platform

#pragma once

#include <QString>
#include <stdexcept>

namespace Platform {

/// An exclusive, advisory lock on a whole file, taken without waiting.
///
/// The file is opened for writing (created or truncated). The lock is held for
/// the life of the object, or until release(); other processes (and other
/// handles in this process) that try to take it fail at once.
class ExclusiveFileLock {
public:
    /// Takes the lock on @p path. Throws FileLockError when another holder has
    /// it, or std::system_error (with the system's error number) when the file
    /// cannot be opened or locked.
    explicit ExclusiveFileLock(QString path);
    ~ExclusiveFileLock();

    ExclusiveFileLock(const ExclusiveFileLock&) = delete;
    ExclusiveFileLock& operator=(const ExclusiveFileLock&) = delete;

    [[nodiscard]] const QString& path() const { return m_path; }

    /// Deletes the lock file, then lets the lock go. Idempotent.
    void releaseAndRemove();

private:
    QString m_path;
    int m_fd = -1;
};

/// Raised when the lock is held by someone else; what() is the file's path and
/// the system's reason, "PATH: REASON".
class FileLockError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace Platform

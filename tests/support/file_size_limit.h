#pragma once

#include <QtGlobal>

/// While it lives, no file of this process may grow past @p bytes: a write
/// that would fails part-way, as on a full disk. Restores the limit after.
class FileSizeLimit {
public:
    explicit FileSizeLimit(qint64 bytes);
    ~FileSizeLimit();

    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    quint64 m_previous = 0;
};

#pragma once

#include <QByteArray>
#include <QFile>
#include <QIODevice>
#include <QString>
#include <memory>

/// The body of an upload that carries a recording inline as Base64: the JSON
/// text before the audio, the Base64 of the recording file produced piece by
/// piece as the body is read, then the JSON text after it. Its size is known
/// before a byte is read (it goes out with a Content-Length), and no more than
/// one piece of the file is ever in memory: a half-hour recording costs the
/// upload a few dozen kilobytes, not the file again and its Base64.
///
/// Made on the caller's thread and read on the transport's: it uses no
/// signals and no event loop, and only one thread reads it.
class AudioUploadBody final : public QIODevice {
public:
    /// The body for the recording at @p audioPath, opened now (a regular file
    /// only: never through a symbolic link), between @p before and @p after.
    /// Throws std::runtime_error (text fit for the user) when the file
    /// cannot be opened.
    static std::unique_ptr<AudioUploadBody> open(QByteArray before, const QString& audioPath,
                                                 QByteArray after);

    ~AudioUploadBody() override;

    [[nodiscard]] bool isSequential() const override { return true; }
    /// The whole body's length, whatever has been read of it.
    [[nodiscard]] qint64 size() const override { return m_size; }
    [[nodiscard]] qint64 bytesAvailable() const override {
        return m_size - m_sent + QIODevice::bytesAvailable();
    }

protected:
    /// Fails (-1, with errorString()) when the file gives fewer bytes than it
    /// held when it was opened.
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    AudioUploadBody(QByteArray before, int fd, qint64 fileSize, QByteArray after);
    /// Reads and encodes the next piece of the file into m_encoded.
    bool encodeNextPiece();

    QByteArray m_before;
    QByteArray m_after;
    QFile m_file;
    qint64 m_fileSize;
    qint64 m_fileRead = 0;
    QByteArray m_piece;   ///< the raw bytes of the piece being encoded
    QByteArray m_encoded; ///< its Base64, sent from m_encodedAt on
    qsizetype m_encodedAt = 0;
    qint64 m_size;
    qint64 m_sent = 0;
};

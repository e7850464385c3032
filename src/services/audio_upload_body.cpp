/*
 * A read-only QIODevice that streams an upload body made of a fixed prefix, the audio file in
 * Base64 and a fixed suffix. It never holds the whole file or its whole encoding in memory. open()
 * checks the file and takes its descriptor. The total length is known up front from the file size.
 * readData then walks the three parts by m_sent, encoding the file one piece at a time as the
 * reader reaches it.
 */
#include "services/audio_upload_body.h"

#include "platform/private_files.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace {

/// Raw bytes per piece: a multiple of 3, so no piece but the last has padding.
constexpr qint64 kPiece = 3 * 16 * 1024;

// Padded Base64 length: for example, 100000 bytes give (100002 / 3) * 4 = 133336 characters.
qint64 base64Size(qint64 bytes) {
    return (bytes + 2) / 3 * 4;
}

/// Copies what is left of @p text from @p at (counted in the whole body) into @p out.
qint64 copyPart(const QByteArray& text, qint64 at, char* out, qint64 room) {
    // An offset at or past the end of the text gives a count of zero or less, so nothing is
    // copied.
    const qint64 count = std::min(room, qint64(text.size()) - at);
    if (count <= 0) {
        return 0;
    }
    std::memcpy(out, text.constData() + at, size_t(count));
    return count;
}

} // namespace

std::unique_ptr<AudioUploadBody> AudioUploadBody::open(QByteArray before, const QString& audioPath,
                                                       QByteArray after) {
    const Platform::OpenedRegularFile file =
        Platform::openRegularFile(audioPath, std::numeric_limits<qint64>::max());
    if (file.fd < 0) {
        throw std::runtime_error("无法读取录音文件：" + file.reason.toStdString());
    }
    return std::unique_ptr<AudioUploadBody>(
        new AudioUploadBody(std::move(before), file.fd, file.size, std::move(after)));
}

AudioUploadBody::AudioUploadBody(QByteArray before, int fd, qint64 fileSize, QByteArray after)
    : m_before(std::move(before))
    , m_after(std::move(after))
    , m_fileSize(fileSize)
    , m_size(m_before.size() + base64Size(fileSize) + m_after.size()) {
    m_file.open(fd, QIODevice::ReadOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle);
    QIODevice::open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

AudioUploadBody::~AudioUploadBody() = default;

bool AudioUploadBody::encodeNextPiece() {
    const qint64 wanted = std::min(kPiece, m_fileSize - m_fileRead);
    m_piece.resize(qsizetype(wanted));
    qint64 got = 0;
    while (got < wanted) {
        const qint64 read = m_file.read(m_piece.data() + got, wanted - got);
        if (read <= 0) {
            setErrorString(QStringLiteral("录音文件在上传时变短了：") +
                           (read < 0 ? m_file.errorString() : QStringLiteral("文件提前结束")));
            return false;
        }
        got += read;
    }
    m_fileRead += wanted;
    // Every piece but the last is 49152 bytes, which encode to exactly 65536 characters with no
    // padding, so the pieces joined together equal the Base64 of the whole file.
    m_encoded = m_piece.toBase64();
    m_encodedAt = 0;
    return true;
}

qint64 AudioUploadBody::readData(char* data, qint64 maxSize) {
    const qint64 audioEnd = m_before.size() + base64Size(m_fileSize);
    qint64 done = 0;
    while (done < maxSize && m_sent < m_size) {
        qint64 count = 0;
        if (m_sent < m_before.size()) {
            count = copyPart(m_before, m_sent, data + done, maxSize - done);
        } else if (m_sent < audioEnd) {
            if (m_encodedAt == m_encoded.size() && !encodeNextPiece()) {
                // Bytes already copied are handed out first; the next call retries the read and
                // returns -1 if it fails again.
                return done > 0 ? done : -1;
            }
            count = copyPart(m_encoded, m_encodedAt, data + done, maxSize - done);
            m_encodedAt += qsizetype(count);
        } else {
            // The suffix's offset is counted from where the audio ends, not from the start of the
            // body.
            count = copyPart(m_after, m_sent - audioEnd, data + done, maxSize - done);
        }
        done += count;
        m_sent += count;
    }
    return done;
}

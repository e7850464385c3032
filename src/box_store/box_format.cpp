/*
 * Encodes and reads the frames of a box's data file, and checks keys and values before they are
 * written. A frame is a little-endian length that counts the whole frame, a key kind and key, an
 * optional tagged text value, and a CRC-32 of everything before it. appendFrame builds frames and
 * frameSize predicts their size. scanFrames walks a buffer from its start and hands each readable
 * frame to a visitor. It reports frames whose checksum holds but whose content fails to read, and
 * stops at the first offset that does not check out, from which nextGoodFrame searches for a place
 * to resume.
 */
#include "box_store/box_format.h"

#include <QtEndian>
#include <cerrno>
#include <zlib.h>

Q_LOGGING_CATEGORY(lcBox, "pelkora.box")

BoxError::Cause BoxError::causeOf(int error) noexcept {
    switch (error) {
    case ENOSPC:
    case EDQUOT:
        return Cause::DiskFull;
    case EROFS:
    case EACCES:
    case EPERM:
        return Cause::NotWritable;
    default:
        return Cause::Other;
    }
}

namespace BoxFormat {

namespace {

quint32 checksum(const char* data, qsizetype size) {
    // The inner call yields zlib's initial CRC value, so each checksum starts fresh instead of
    // continuing an earlier one.
    return static_cast<quint32>(
        crc32_z(crc32_z(0, nullptr, 0), reinterpret_cast<const Bytef*>(data), static_cast<z_size_t>(size)));
}

void appendU32(QByteArray& out, quint32 value) {
    char bytes[4];
    qToLittleEndian(value, bytes);
    out.append(bytes, 4);
}

/// Reads the fields of one frame's body, failing the way a corrupted frame
/// with a good checksum must: with a message, never past the frame's end.
class FrameReader {
public:
    FrameReader(const char* begin, const char* end)
        : m_at(begin)
        , m_end(end) {}

    [[nodiscard]] bool atEnd() const { return m_at == m_end; }

    quint8 byte() { return static_cast<quint8>(*take(1)); }
    quint32 u32() { return qFromLittleEndian<quint32>(take(4)); }

    QByteArrayView utf8(qsizetype size, const char* what) {
        const QByteArrayView text(take(size), size);
        if (!text.isValidUtf8()) {
            throw BoxError(QStringLiteral("Invalid UTF-8 in a stored %1. Frame might be corrupted.")
                               .arg(QLatin1String(what)),
                           BoxError::Cause::Damaged);
        }
        return text;
    }

private:
    // Comparing the remaining bytes with the requested size means a huge size read from a damaged
    // frame throws instead of pointing past the frame's end.
    const char* take(qsizetype size) {
        if (m_end - m_at < size) {
            throw BoxError(QStringLiteral("Not enough bytes available."), BoxError::Cause::Damaged);
        }
        const char* at = m_at;
        m_at += size;
        return at;
    }

    const char* m_at;
    const char* m_end;
};

BoxKey readKey(FrameReader& reader) {
    switch (reader.byte()) {
    case kIntegerKey:
        return reader.u32();
    case kStringKey: {
        // The string key's size is a single byte, so a stored key has at most 255 bytes.
        const qsizetype size = reader.byte();
        return QString::fromUtf8(reader.utf8(size, "key"));
    }
    default:
        throw BoxError(QStringLiteral("Unsupported key type. Frame might be corrupted."),
                       BoxError::Cause::Damaged);
    }
}

} // namespace

BoxKey integerKey(qint64 value) {
    if (value < 0 || value > 0xFFFFFFFFLL) {
        throw BoxError(QStringLiteral("Integer keys range over 0 to 4294967295; %1 is outside.").arg(value),
                       BoxError::Cause::Refused);
    }
    return static_cast<quint32>(value);
}

void checkKey(const BoxKey& key) {
    // A UTF-16 unit becomes at most three bytes of UTF-8: short keys need no counting.
    if (const auto* text = std::get_if<QString>(&key); text && text->size() > kMaxStringKeyBytes / 3) {
        const qsizetype bytes = text->toUtf8().size();
        if (bytes > kMaxStringKeyBytes) {
            throw BoxError(QStringLiteral("String keys hold at most %1 bytes of UTF-8; this one has %2.")
                               .arg(kMaxStringKeyBytes)
                               .arg(bytes),
                           BoxError::Cause::Refused);
        }
    }
}

void checkValue(QByteArrayView value) {
    if (!value.isValidUtf8()) {
        throw BoxError(QStringLiteral("Box values are text: this value is not valid UTF-8."),
                       BoxError::Cause::Refused);
    }
}

QString keyText(const BoxKey& key) {
    if (const auto* number = std::get_if<quint32>(&key)) {
        return QString::number(*number);
    }
    return std::get<QString>(key);
}

qsizetype frameSize(const BoxKey& key, std::optional<QByteArrayView> value) {
    // This must match appendFrame byte for byte. For example, an integer key with the value "abc"
    // gives 9 + 4 + (1 + 4 + 3) = 21.
    qsizetype size = 4 + 1 + 4; // length, key kind, checksum
    if (const auto* text = std::get_if<QString>(&key)) {
        size += 1 + text->toUtf8().size();
    } else {
        size += 4;
    }
    if (value) {
        size += 1 + 4 + value->size();
    }
    return size;
}

void appendFrame(QByteArray& out, const BoxKey& key, std::optional<QByteArrayView> value) {
    const qsizetype start = out.size();
    // The length goes first but is only known at the end. The + 4 below counts the checksum that
    // is not yet appended. For example, deleting an integer key gives 9 bytes, so the stored
    // length is 13.
    appendU32(out, 0); // the length, known once the frame is written
    if (const auto* number = std::get_if<quint32>(&key)) {
        out.append(char(kIntegerKey));
        appendU32(out, *number);
    } else {
        const QByteArray text = std::get<QString>(key).toUtf8();
        out.append(char(kStringKey));
        // The one-byte size relies on checkKey having kept the key within kMaxStringKeyBytes.
        out.append(char(quint8(text.size())));
        out.append(text);
    }
    if (value) {
        out.append(char(kStringValue));
        appendU32(out, static_cast<quint32>(value->size()));
        out.append(*value);
    }
    const auto length = static_cast<quint32>(out.size() - start + 4);
    qToLittleEndian(length, out.data() + start);
    // The checksum covers the length field too, so a corrupted length fails the check instead of
    // misplacing the frame's end.
    appendU32(out, checksum(out.constData() + start, out.size() - start));
}

namespace {

/// Whether a whole frame of @p length with a right checksum starts at @p at.
bool checksOut(const char* data, qsizetype size, qsizetype at, quint32& length) {
    // At least 4 bytes are needed to read the length. The frame must also be no shorter than
    // kMinFrameLength and fit wholly in the buffer, and its last 4 bytes must equal the checksum
    // of the rest.
    if (size - at < 4) {
        return false;
    }
    length = qFromLittleEndian<quint32>(data + at);
    if (length < kMinFrameLength || size - at < qsizetype(length)) {
        return false;
    }
    const char* frame = data + at;
    return qFromLittleEndian<quint32>(frame + length - 4) == checksum(frame, length - 4);
}

/// The frame of @p length at @p at, whose checksum is right.
Frame decodeFrame(const char* data, qsizetype at, quint32 length) {
    const char* frame = data + at;
    // The reader spans only the body between the length and the checksum. A body that ends right
    // after the key is a deletion, so value stays absent.
    FrameReader reader(frame + 4, frame + length - 4);
    Frame decoded{readKey(reader), std::nullopt, at, length};
    if (!reader.atEnd()) {
        const quint8 tag = reader.byte();
        if (tag != kStringValue) {
            throw BoxError(
                QStringLiteral("Unsupported value type %1: this box holds text values only.").arg(tag),
                BoxError::Cause::Damaged);
        }
        const qsizetype textSize = reader.u32();
        decoded.value = reader.utf8(textSize, "string");
        // Bytes between the value and the checksum are allowed and skipped.
    }
    return decoded;
}

} // namespace

qsizetype scanFrames(QByteArrayView bytes, const std::function<void(Frame&&)>& visit,
                     const UndecodableVisit& undecodable) {
    const char* data = bytes.data();
    const qsizetype size = bytes.size();
    qsizetype at = 0;
    quint32 length = 0;
    while (at < size) {
        // Returns the offset of the first frame that fails the check, or size when all of them
        // pass.
        if (!checksOut(data, size, at, length)) {
            return at;
        }
        std::optional<Frame> decoded;
        try {
            decoded = decodeFrame(data, at, length);
        } catch (const BoxError& error) {
            undecodable(at, error);
        }
        if (decoded) {
            visit(std::move(*decoded));
        }
        // An undecodable frame is still skipped by its length, because its checksum vouches for
        // that length.
        at += length;
    }
    return at;
}

qsizetype nextGoodFrame(QByteArrayView bytes, qsizetype from) {
    const char* data = bytes.data();
    const qsizetype size = bytes.size();
    quint32 length = 0;
    // The search starts past @p from, so it never returns the damaged offset itself. It gives size
    // when no later frame checks out.
    for (qsizetype at = from + 1; at < size; ++at) {
        // The key kind is checked first: most offsets fail there, without a checksum.
        const bool kindKnown =
            size - at > 4 && (data[at + 4] == char(kIntegerKey) || data[at + 4] == char(kStringKey));
        if (kindKnown && checksOut(data, size, at, length)) {
            return at;
        }
    }
    return size;
}

} // namespace BoxFormat

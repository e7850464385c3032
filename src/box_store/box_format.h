#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QLoggingCategory>
#include <QString>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <variant>

Q_DECLARE_LOGGING_CATEGORY(lcBox)

/// A key of a box: an unsigned 32-bit integer or a string of at most 255
/// UTF-8 bytes.
using BoxKey = std::variant<quint32, QString>;

/// The index order: integer keys first, by value, then string keys by their
/// UTF-16 code units (the order of std::variant and QString's <, compared
/// inline: opening a box sorts every key).
struct BoxKeyLess {
    bool operator()(const BoxKey& a, const BoxKey& b) const noexcept {
        if (a.index() != b.index()) {
            return a.index() < b.index();
        }
        if (const auto* number = std::get_if<quint32>(&a)) {
            return *number < std::get<quint32>(b);
        }
        const QString& x = std::get<QString>(a);
        const QString& y = std::get<QString>(b);
        return std::u16string_view(reinterpret_cast<const char16_t*>(x.utf16()), size_t(x.size())) <
               std::u16string_view(reinterpret_cast<const char16_t*>(y.utf16()), size_t(y.size()));
    }
};

/// Any failure of the box store; what() is a sentence a person can act on,
/// and cause() says which kind of trouble it is, so the user can be told.
class BoxError : public std::runtime_error {
public:
    enum class Cause {
        Other,
        /// The disk (or the user's quota) has no room left.
        DiskFull,
        /// The files cannot be written: a read-only file system, or no permission.
        NotWritable,
        /// Another process holds the box.
        Locked,
        /// A frame whose checksum is right cannot be decoded.
        Damaged,
        /// A key or value that the format cannot hold.
        Refused,
    };

    explicit BoxError(const QString& message, Cause cause = Cause::Other)
        : std::runtime_error(message.toStdString())
        , m_cause(cause) {}

    [[nodiscard]] Cause cause() const noexcept { return m_cause; }

    /// The cause for the system error number @p error of a failed file call.
    [[nodiscard]] static Cause causeOf(int error) noexcept;

private:
    Cause m_cause;
};

/// The box's lock file is held by another process (or another open of the
/// same box in this process).
class BoxLockedError : public BoxError {
public:
    explicit BoxLockedError(const QString& message)
        : BoxError(message, Cause::Locked) {}
};

/// The on-disk form of a box: one data file of checksummed frames.
///
/// A frame is: length L (u32, the whole frame), key kind (0 integer, 1 string),
/// the key (u32, or a length byte and UTF-8), then for a value frame the tag 4
/// and a u32 byte count with the UTF-8 text; a deletion frame has nothing after
/// the key. The last 4 bytes are the CRC-32 of everything before them.
/// All integers are little-endian.
namespace BoxFormat {

inline constexpr auto kDataExtension = ".box";
inline constexpr auto kCompactionExtension = ".boxc";
inline constexpr auto kLockExtension = ".lock";

inline constexpr quint8 kIntegerKey = 0;
inline constexpr quint8 kStringKey = 1;
inline constexpr quint8 kStringValue = 4;
inline constexpr qsizetype kMaxStringKeyBytes = 255;
inline constexpr quint32 kMinFrameLength = 8;

/// The key for an integer, refused (BoxError) outside 0–4294967295.
[[nodiscard]] BoxKey integerKey(qint64 value);

/// Throws BoxError when @p key cannot be stored (a string over 255 UTF-8 bytes).
void checkKey(const BoxKey& key);

/// Throws BoxError when @p value is not valid UTF-8.
void checkValue(QByteArrayView value);

/// The key as a person reads it: the number, or the string.
[[nodiscard]] QString keyText(const BoxKey& key);

/// Appends the frame for @p key to @p out: a value frame, or a deletion frame
/// when @p value is absent. The key must have passed checkKey().
void appendFrame(QByteArray& out, const BoxKey& key, std::optional<QByteArrayView> value);

/// The bytes appendFrame() will add.
[[nodiscard]] qsizetype frameSize(const BoxKey& key, std::optional<QByteArrayView> value);

/// One good frame met by scanFrames().
struct Frame {
    BoxKey key;
    std::optional<QByteArrayView> value; ///< into the scanned bytes; absent for a deletion frame
    qint64 offset = 0;
    quint32 length = 0;
};

/// Called for a frame whose checksum is right but whose content cannot be
/// read: its offset and why. The scan goes on after it.
using UndecodableVisit = std::function<void(qint64 offset, const BoxError& reason)>;

/// Reads frames from the start of @p bytes, calling @p visit for each good one
/// and @p undecodable for each frame with a good checksum that cannot be
/// decoded. Returns where the scan stopped: bytes.size() when every frame
/// checked out, else the start of the first bad frame (cut short, too short,
/// too long for the bytes left, or a checksum mismatch).
qsizetype scanFrames(QByteArrayView bytes, const std::function<void(Frame&&)>& visit,
                     const UndecodableVisit& undecodable);

/// Where the next frame that checks out (a plausible length, a known key kind
/// and a right checksum) starts after a bad one at @p from; bytes.size() when
/// none does. A damaged frame costs only itself, not every frame after it.
qsizetype nextGoodFrame(QByteArrayView bytes, qsizetype from);

} // namespace BoxFormat

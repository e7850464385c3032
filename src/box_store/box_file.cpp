#include "box_store/box_file.h"

#include "platform/file_lock.h"
#include "platform/private_files.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QtEndian>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace {

/// Compaction reads and writes through blocks of this size.
constexpr qsizetype kCompactionBlock = 64000;
/// Opening reads the data file through blocks of this size.
constexpr qint64 kReadBlock = 256 * 1024;

std::filesystem::path nativePath(const QString& path) {
    return std::filesystem::path(QFile::encodeName(path).toStdString());
}

/// The error of a call on @p file that has just failed: @p what, the
/// system's reason, and the cause that @p error (errno, read right after the
/// call, before anything could change it) tells.
BoxError fileError(int error, const QString& what, const QFileDevice& file) {
    BoxError::Cause cause = BoxError::causeOf(error);
    if (cause == BoxError::Cause::Other && file.error() == QFileDevice::ResourceError) {
        cause = BoxError::Cause::DiskFull;
    }
    return BoxError(what + QStringLiteral(": ") + file.errorString(), cause);
}

/// The same for a failed call of std::filesystem.
BoxError fileError(const std::error_code& error, const QString& what) {
    return BoxError(what + QStringLiteral(": ") + QString::fromStdString(error.message()),
                    BoxError::causeOf(error.value()));
}

/// Writes all of @p bytes; returns 0, or errno of the write that failed. A
/// short write is carried on, so that a disk that fills up part-way fails
/// with its reason instead of passing unexplained as a short count.
int writeAll(QFileDevice& file, QByteArrayView bytes) {
    qsizetype done = 0;
    while (done < bytes.size()) {
        const qint64 written = file.write(bytes.data() + done, bytes.size() - done);
        if (written <= 0) {
            return written < 0 && errno != 0 ? errno : EIO;
        }
        done += qsizetype(written);
    }
    return 0;
}

/// A scanned frame for sorting: its key's kind and, packed into two integers,
/// the integer key or eight UTF-16 units of the string key right after the
/// part that all string keys share. Most comparisons then touch no string.
struct SortHandle {
    quint8 kind;
    quint32 frame;
    quint64 high;
    quint64 low;
};

/// How many leading UTF-16 units every string key shares.
template <typename Frames>
qsizetype sharedPrefix(const Frames& frames) {
    const QString* first = nullptr;
    qsizetype shared = 0;
    for (const auto& frame : frames) {
        const auto* text = std::get_if<QString>(&frame.key);
        if (!text) {
            continue;
        }
        if (!first) {
            first = text;
            shared = text->size();
        }
        qsizetype same = 0;
        while (same < shared && same < text->size() && (*text)[same] == (*first)[same]) {
            ++same;
        }
        shared = same;
    }
    return shared;
}

quint64 packedUnits(const QString& text, qsizetype from) {
    quint64 packed = 0;
    for (qsizetype at = from; at < from + 4; ++at) {
        packed = (packed << 16) | (at < text.size() ? text[at].unicode() : 0u);
    }
    return packed;
}

SortHandle sortHandle(const BoxKey& key, qsizetype shared, quint32 frame) {
    if (const auto* text = std::get_if<QString>(&key)) {
        return {quint8(key.index()), frame, packedUnits(*text, shared), packedUnits(*text, shared + 4)};
    }
    return {quint8(key.index()), frame, std::get<quint32>(key), 0};
}

/// Owner-only permissions: the history is the user's private text.
constexpr QFile::Permissions kPrivateFile = QFile::ReadOwner | QFile::WriteOwner;
constexpr QFile::Permissions kPrivateDirectory = kPrivateFile | QFile::ExeOwner;

/// Whether a failed open for writing with @p error means that nothing here
/// can be written, so the box can still be read.
bool onlyReadable(int error) {
    return error == EROFS || error == EACCES;
}

} // namespace

BoxFile::Index BoxFile::indexFrames(std::vector<ScannedFrame>& frames) {
    const qsizetype shared = sharedPrefix(frames);
    std::vector<SortHandle> handles;
    handles.reserve(frames.size());
    for (size_t at = 0; at < frames.size(); ++at) {
        handles.push_back(sortHandle(frames[at].key, shared, quint32(at)));
    }
    // Key order (the index order), and file order among the frames of one key.
    const auto keyOrder = [&frames](const SortHandle& a, const SortHandle& b) {
        if (a.kind != b.kind) {
            return a.kind < b.kind ? -1 : 1;
        }
        if (a.high != b.high) {
            return a.high < b.high ? -1 : 1;
        }
        if (a.low != b.low) {
            return a.low < b.low ? -1 : 1;
        }
        if (a.kind == 0) {
            return 0; // the same integer key
        }
        const QString& x = std::get<QString>(frames[a.frame].key);
        const QString& y = std::get<QString>(frames[b.frame].key);
        return std::u16string_view(reinterpret_cast<const char16_t*>(x.utf16()), size_t(x.size()))
            .compare(std::u16string_view(reinterpret_cast<const char16_t*>(y.utf16()), size_t(y.size())));
    };
    std::sort(handles.begin(), handles.end(), [&keyOrder](const SortHandle& a, const SortHandle& b) {
        const int order = keyOrder(a, b);
        return order != 0 ? order < 0 : a.frame < b.frame;
    });

    Index index;
    m_live.reserve(handles.size());
    for (size_t first = 0; first < handles.size();) {
        size_t next = first + 1;
        while (next < handles.size() && keyOrder(handles[first], handles[next]) == 0) {
            ++next;
        }
        // The key's frames in file order: each replaces or removes what came before.
        const ScannedFrame* latest = nullptr;
        for (size_t at = first; at < next; ++at) {
            const ScannedFrame& frame = frames[handles[at].frame];
            m_stale += latest ? 1 : 0;
            latest = frame.value ? &frame : nullptr;
        }
        if (latest) {
            ScannedFrame& live = frames[handles[next - 1].frame];
            m_live.emplace(live.key, FrameSpan{live.offset, live.length});
            index.emplace_hint(index.end(), std::move(live.key), std::move(*live.value));
        }
        first = next;
    }
    return index;
}

size_t BoxKeyHash::operator()(const BoxKey& key) const noexcept {
    if (const auto* number = std::get_if<quint32>(&key)) {
        return qHash(*number);
    }
    return qHash(std::get<QString>(key), 1);
}

BoxFile::BoxFile(const QString& directory, const QString& name)
    : m_dataPath(directory + u'/' + name + QLatin1String(BoxFormat::kDataExtension))
    , m_compactionPath(directory + u'/' + name + QLatin1String(BoxFormat::kCompactionExtension))
    , m_lockPath(directory + u'/' + name + QLatin1String(BoxFormat::kLockExtension)) {}

BoxFile::~BoxFile() = default;

BoxFile::Index BoxFile::open() {
    const QString directory = QFileInfo(m_dataPath).path();
    errno = 0;
    if (!QDir().mkpath(directory)) {
        const int error = errno;
        throw BoxError(QStringLiteral("Could not create the box directory %1: %2")
                           .arg(directory, QString::fromStdString(std::generic_category().message(error))),
                       BoxError::causeOf(error));
    }
    // A folder made by an earlier version was readable by everyone. On a
    // read-only file system this fails, and reading goes on.
    QFile::setPermissions(directory, kPrivateDirectory);
    // The lock comes first: a second process must not touch the files of a
    // box that is open elsewhere, not even to settle a compaction.
    try {
        m_lock = std::make_unique<Platform::ExclusiveFileLock>(m_lockPath);
    } catch (const Platform::FileLockError& error) {
        throw BoxLockedError(
            QStringLiteral("Box \"%1\" is open in another process (lock file %2).")
                .arg(QFileInfo(m_dataPath).completeBaseName(), QString::fromUtf8(error.what())));
    } catch (const std::system_error& error) {
        // Where no lock file can be made, nobody can write the box either:
        // it is read without one.
        if (!onlyReadable(error.code().value())) {
            throw BoxError(QString::fromUtf8(error.what()), BoxError::causeOf(error.code().value()));
        }
        m_readOnly = true;
    }

    try {
        const bool hasData = QFile::exists(m_dataPath);
        const bool hasCompaction = QFile::exists(m_compactionPath);
        if (hasData && hasCompaction && !m_readOnly) {
            // A compaction that did not finish: the data file is intact.
            std::error_code error;
            if (!std::filesystem::remove(nativePath(m_compactionPath), error) && error) {
                throw fileError(error, QStringLiteral("Could not remove %1").arg(m_compactionPath));
            }
        } else if (hasCompaction && !hasData) {
            qCWarning(lcBox, "Restoring compacted file.");
            std::error_code error;
            std::filesystem::rename(nativePath(m_compactionPath), nativePath(m_dataPath), error);
            if (error) {
                throw fileError(error, QStringLiteral("Could not restore %1").arg(m_compactionPath));
            }
        }
        openDataFile();

        std::vector<ScannedFrame> frames;
        const Damage damage = scanDataFile(frames);
        Index index = indexFrames(frames);
        m_writeOffset = m_data.size();
        if (damage.any()) {
            recover(damage, qsizetype(index.size()));
        }
        return index;
    } catch (...) {
        close();
        throw;
    }
}

std::function<void(BoxFormat::Frame&&)> BoxFile::collectInto(std::vector<ScannedFrame>& frames, qint64 base) {
    return [&frames, base](BoxFormat::Frame&& frame) {
        // Copied now: the bytes scanned are about to be reused.
        frames.push_back({std::move(frame.key),
                          frame.value ? std::optional(frame.value->toByteArray()) : std::nullopt,
                          base + frame.offset, frame.length});
    };
}

BoxFile::Damage BoxFile::scanDataFile(std::vector<ScannedFrame>& frames) {
    Damage damage;
    const BoxFormat::UndecodableVisit countUndecodable = [this, &damage](qint64 offset,
                                                                         const BoxError& reason) {
        ++damage.undecodable;
        qCInfo(lcBox).noquote() << "Passing over an unreadable frame at" << offset << "of" << m_dataPath
                                << "-" << reason.what();
    };
    // Block by block, not the whole file at once: a block is decoded while
    // the cache still holds it, and no buffer the size of the file is filled.
    const qint64 fileSize = m_data.size();
    QByteArray block(qsizetype(std::min(fileSize, kReadBlock)), Qt::Uninitialized);
    qint64 blockStart = 0; // the file offset of block[0]
    qsizetype filled = 0;
    const auto readInto = [this](char* into, qint64 wanted) {
        if (wanted > 0 && m_data.read(into, wanted) != wanted) {
            const int error = errno;
            throw fileError(error, QStringLiteral("Could not read %1").arg(m_dataPath), m_data);
        }
    };
    for (;;) {
        const qint64 wanted = std::min(qint64(block.size() - filled), fileSize - blockStart - filled);
        readInto(block.data() + filled, wanted);
        filled += qsizetype(wanted);
        const qsizetype stop = BoxFormat::scanFrames(QByteArrayView(block.constData(), filled),
                                                     collectInto(frames, blockStart), countUndecodable);
        const qint64 end = blockStart + stop;
        // The scan stopped at the end of the block, or at a frame that is bad
        // in itself: damaged, or longer than what is left of the file. Only a
        // frame that the block cuts short is read on.
        const qsizetype have = filled - stop;
        const qint64 left = fileSize - end;
        const quint32 length = have >= 4 ? qFromLittleEndian<quint32>(block.constData() + stop) : 0;
        const bool cutShort =
            have < 4 ? left >= 4 : length >= BoxFormat::kMinFrameLength && length > have && length <= left;
        if (!cutShort) {
            if (end < fileSize) {
                // Damage is rare: the rest of the file is read whole, since
                // every byte of it may start the next frame that checks out.
                damage.badFrames = true;
                QByteArray rest = block.sliced(stop, have);
                rest.resize(qsizetype(left));
                readInto(rest.data() + have, left - have);
                scanDamagedRest(rest, end, frames, countUndecodable);
            }
            return damage;
        }
        std::memmove(block.data(), block.constData() + stop, size_t(have));
        blockStart = end;
        filled = have;
        if (length > block.size()) {
            block.resize(length);
        }
    }
}

void BoxFile::scanDamagedRest(QByteArrayView bytes, qint64 base, std::vector<ScannedFrame>& frames,
                              const BoxFormat::UndecodableVisit& undecodable) {
    // bytes[0] starts a bad frame.
    qsizetype at = 0;
    for (;;) {
        at = BoxFormat::nextGoodFrame(bytes, at);
        if (at == bytes.size()) {
            return;
        }
        at += BoxFormat::scanFrames(bytes.sliced(at), collectInto(frames, base + at), undecodable);
        if (at == bytes.size()) {
            return;
        }
    }
}

void BoxFile::recover(const Damage& damage, qsizetype recovered) {
    qCWarning(lcBox, "Recovering corrupted box.");
    m_recovery = Recovery{recovered, damage.undecodable, {}};
    if (m_readOnly) {
        qCInfo(lcBox).noquote() << m_dataPath << "is damaged; read as far as it goes, repaired once writable";
        return;
    }
    try {
        m_recovery->keptCopy = keepDamagedCopy();
        qCInfo(lcBox).noquote() << "The damaged" << m_dataPath << "is kept as" << m_recovery->keptCopy;
        rewriteLive();
    } catch (const BoxError& error) {
        // Nothing is lost: the data file stays as it is, new frames go after
        // its end, and the next open passes over the damage again.
        qCWarning(lcBox).noquote() << "The damaged box was left as it is:" << error.what();
        m_writeOffset = m_data.size();
    }
}

QString BoxFile::keepDamagedCopy() {
    const QString stem = m_dataPath + QStringLiteral(".damaged-") +
                         QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString path = stem;
    for (int n = 2; QFileInfo::exists(path); ++n) {
        path = stem + u'-' + QString::number(n);
    }
    QFile copy(path);
    if (!copy.open(QIODevice::WriteOnly | QIODevice::NewOnly, kPrivateFile)) {
        const int error = errno;
        throw fileError(error, QStringLiteral("Could not create %1").arg(path), copy);
    }
    try {
        if (!m_data.seek(0)) {
            const int error = errno;
            throw fileError(error, QStringLiteral("Could not read %1").arg(m_dataPath), m_data);
        }
        QByteArray block(kReadBlock, Qt::Uninitialized);
        for (;;) {
            const qint64 read = m_data.read(block.data(), block.size());
            if (read < 0) {
                const int error = errno;
                throw fileError(error, QStringLiteral("Could not read %1").arg(m_dataPath), m_data);
            }
            if (read == 0) {
                break;
            }
            if (const int error = writeAll(copy, QByteArrayView(block.constData(), read))) {
                throw fileError(error, QStringLiteral("Could not write %1").arg(path), copy);
            }
        }
        // On disk before the data file is replaced: a crash then must not
        // leave the rewritten file without its original.
        if (!copy.flush() || !Platform::syncToDisk(copy.handle())) {
            const int error = errno;
            throw fileError(error, QStringLiteral("Could not write %1").arg(path), copy);
        }
    } catch (...) {
        copy.close();
        copy.remove();
        throw;
    }
    return path;
}

BoxFile::AppendResult BoxFile::append(const std::vector<BoxWrite>& writes) {
    ensureWritable();
    std::vector<FrameSpan> spans;
    const QByteArray buffer = encode(writes, spans);
    // After a failed write the position is off; otherwise it is already there.
    int error = 0;
    if (m_data.pos() != m_writeOffset && !m_data.seek(m_writeOffset)) {
        error = errno;
    } else {
        error = writeAll(m_data, buffer);
    }
    if (error != 0) {
        throw fileError(error, QStringLiteral("Could not write to %1").arg(m_dataPath), m_data);
    }
    for (size_t i = 0; i < writes.size(); ++i) {
        spans[i].offset += m_writeOffset;
        applyFrame(writes[i].key, writes[i].value ? &spans[i] : nullptr);
    }
    m_writeOffset += buffer.size();

    AppendResult result;
    if (compactionDue()) {
        try {
            compact();
        } catch (...) {
            m_compactionFailed = true;
            result.compactionError = std::current_exception();
        }
    }
    result.stats = stats();
    return result;
}

BoxFile::Stats BoxFile::compact() {
    ensureWritable();
    if (m_stale == 0) {
        return stats();
    }
    return rewriteLive();
}

BoxFile::Stats BoxFile::rewriteLive() {
    std::vector<FrameSpan*> frames;
    frames.reserve(m_live.size());
    for (auto& [key, span] : m_live) {
        frames.push_back(&span);
    }
    std::sort(frames.begin(), frames.end(),
              [](const FrameSpan* a, const FrameSpan* b) { return a->offset < b->offset; });

    replaceDataFile([&](QFile& out) {
        // Copies the raw bytes of each live frame in file order: the file is
        // read front to back once, block by block.
        QByteArray block(kCompactionBlock, Qt::Uninitialized);
        QByteArray gathered;
        gathered.reserve(2 * kCompactionBlock);
        const auto flush = [&] {
            if (const int error = writeAll(out, gathered)) {
                throw fileError(error, QStringLiteral("Could not compact box"), out);
            }
            gathered.clear();
        };
        if (!m_data.seek(0)) {
            const int error = errno;
            throw fileError(error, QStringLiteral("Could not compact box"), m_data);
        }
        qint64 blockStart = 0;
        size_t next = 0;
        while (next < frames.size()) {
            const qint64 read = m_data.read(block.data(), block.size());
            if (read < 0) {
                const int error = errno;
                throw fileError(error, QStringLiteral("Could not compact box"), m_data);
            }
            if (read == 0) {
                throw BoxError(QStringLiteral("Could not compact box: Unexpected EOF."));
            }
            const qint64 blockEnd = blockStart + read;
            while (next < frames.size() && frames[next]->offset < blockEnd) {
                const qint64 frameEnd = frames[next]->offset + frames[next]->length;
                const qint64 from = std::max(frames[next]->offset, blockStart);
                const qint64 to = std::min(frameEnd, blockEnd);
                gathered.append(block.constData() + (from - blockStart), to - from);
                if (frameEnd > blockEnd) {
                    break; // the rest of this frame is in the next block
                }
                ++next;
            }
            if (gathered.size() >= kCompactionBlock) {
                flush();
            }
            blockStart = blockEnd;
        }
        flush();
    });

    qint64 position = 0;
    for (FrameSpan* span : frames) {
        span->offset = position;
        position += span->length;
    }
    m_stale = 0;
    return stats();
}

BoxFile::Stats BoxFile::truncate() {
    ensureWritable();
    if (!m_data.resize(0)) {
        const int error = errno;
        throw fileError(error, QStringLiteral("Could not clear %1").arg(m_dataPath), m_data);
    }
    m_live.clear();
    m_writeOffset = 0;
    m_stale = 0;
    return stats();
}

BoxFile::Stats BoxFile::replace(const std::vector<BoxWrite>& content) {
    ensureWritable();
    std::vector<FrameSpan> spans;
    const QByteArray buffer = encode(content, spans);
    replaceDataFile([&](QFile& out) {
        if (const int error = writeAll(out, buffer)) {
            throw fileError(error, QStringLiteral("Could not write %1").arg(m_compactionPath), out);
        }
    });
    m_live.clear();
    m_stale = 0;
    for (size_t i = 0; i < content.size(); ++i) {
        applyFrame(content[i].key, content[i].value ? &spans[i] : nullptr);
    }
    return stats();
}

void BoxFile::close() {
    m_data.close();
    if (m_lock) {
        m_lock->releaseAndRemove();
        m_lock.reset();
    }
}

void BoxFile::applyFrame(const BoxKey& key, const FrameSpan* span) {
    if (span) {
        const auto [at, added] = m_live.insert_or_assign(key, *span);
        m_stale += added ? 0 : 1;
    } else {
        m_stale += qint64(m_live.erase(key));
    }
}

bool BoxFile::compactionDue() const {
    if (m_compactionFailed || m_stale <= 60) {
        return false;
    }
    return m_live.empty() || double(m_stale) / double(m_live.size()) > 0.15;
}

QByteArray BoxFile::encode(const std::vector<BoxWrite>& writes, std::vector<FrameSpan>& spans) const {
    qsizetype size = 0;
    for (const BoxWrite& write : writes) {
        size += BoxFormat::frameSize(write.key, write.value);
    }
    QByteArray buffer;
    buffer.reserve(size);
    spans.reserve(writes.size());
    for (const BoxWrite& write : writes) {
        const qint64 start = buffer.size();
        BoxFormat::appendFrame(buffer, write.key, write.value);
        spans.push_back({start, quint32(buffer.size() - start)});
    }
    return buffer;
}

void BoxFile::replaceDataFile(const std::function<void(QFile&)>& writeContent) {
    QFile out(m_compactionPath);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered, kPrivateFile)) {
        const int error = errno;
        throw fileError(error, QStringLiteral("Could not create %1").arg(m_compactionPath), out);
    }
    try {
        writeContent(out);
    } catch (...) {
        // A part-written file (a full disk) gives its room back at once.
        out.close();
        out.remove();
        throw;
    }
    out.close();

    // Closed while it is replaced, as some platforms require.
    m_data.close();
    std::error_code error;
    std::filesystem::rename(nativePath(m_compactionPath), nativePath(m_dataPath), error);
    openDataFile();
    if (error) {
        throw fileError(error, QStringLiteral("Could not replace %1").arg(m_dataPath));
    }
    m_writeOffset = m_data.size();
}

void BoxFile::openDataFile() {
    m_data.setFileName(m_dataPath);
    if (!m_readOnly && m_data.open(QIODevice::ReadWrite | QIODevice::Unbuffered, kPrivateFile)) {
        // A file made by an earlier version was readable by everyone.
        Platform::keepPrivate(m_data.handle());
        return;
    }
    const int error = errno;
    if (!m_readOnly && !onlyReadable(error)) {
        throw fileError(error, QStringLiteral("Could not open %1").arg(m_dataPath), m_data);
    }
    m_readOnly = true;
    if (!QFile::exists(m_dataPath)) {
        return; // nothing to read: an empty box that cannot be written
    }
    if (!m_data.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        const int readError = errno;
        throw fileError(readError, QStringLiteral("Could not open %1").arg(m_dataPath), m_data);
    }
}

void BoxFile::ensureWritable() const {
    if (m_readOnly) {
        throw BoxError(QStringLiteral("%1 can only be read: its folder cannot be written.").arg(m_dataPath),
                       BoxError::Cause::NotWritable);
    }
}

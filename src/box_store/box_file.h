#pragma once

#include "box_store/box_format.h"

#include <QFile>
#include <exception>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

namespace Platform {
class ExclusiveFileLock;
}

/// Hash for BoxKey, so the file side can find a key's frame quickly.
struct BoxKeyHash {
    size_t operator()(const BoxKey& key) const noexcept;
};

/// One write of a batch: a value, or a deletion when value is absent.
struct BoxWrite {
    BoxKey key;
    std::optional<QByteArray> value;
};

/// The files of one box, and what the file work knows about them: where each
/// live key's frame lies, how many frames are stale, where the next write goes.
///
/// Only the box's serial worker touches it, so it needs no locking; the
/// in-memory index of values is the box's own business on the UI loop.
class BoxFile {
public:
    /// Sizes of the data file after the latest file work, for the UI side.
    struct Stats {
        qint64 length = 0;
        qint64 stale = 0;
    };

    /// The outcome of an append that was stored: the stats, and the error of a
    /// compaction it set off (the append itself stands).
    struct AppendResult {
        Stats stats;
        std::exception_ptr compactionError;
    };

    using Index = std::map<BoxKey, QByteArray, BoxKeyLess>;

    /// What an open found damaged in the data file and did about it.
    struct Recovery {
        /// The live entries the box holds after the damage was passed over.
        qsizetype recovered = 0;
        /// Frames whose checksum was right but whose content could not be read.
        qsizetype undecodable = 0;
        /// Where the damaged file was kept before the data file was rewritten;
        /// empty when it could not be kept, and the data file was then left
        /// as it was.
        QString keptCopy;
    };

    /// Files of the box @p name (lower case) in @p directory.
    BoxFile(const QString& directory, const QString& name);
    ~BoxFile();

    BoxFile(const BoxFile&) = delete;
    BoxFile& operator=(const BoxFile&) = delete;

    [[nodiscard]] const QString& dataPath() const { return m_dataPath; }
    [[nodiscard]] const QString& compactionPath() const { return m_compactionPath; }
    [[nodiscard]] const QString& lockPath() const { return m_lockPath; }

    /// Takes the lock, settles a cut-short compaction and reads the data file,
    /// passing over damaged and undecodable frames. A damaged data file is
    /// first copied aside (private, beside it), then rewritten with the frames
    /// that checked out. On a read-only file system the box opens for reading.
    /// Returns the live entries. On failure the files are closed and the lock
    /// file removed before the error is thrown.
    Index open();

    /// Appends the frames of @p writes with one write; on success considers
    /// compaction. A failed write throws, and the next write starts where this
    /// one did.
    AppendResult append(const std::vector<BoxWrite>& writes);

    /// Rewrites the data file with one frame per live key, in file order.
    /// Does nothing when no frame is stale.
    Stats compact();

    /// Truncates the data file to zero length.
    Stats truncate();

    /// Makes @p content (in order; a later duplicate key wins) the box's whole
    /// content: written to the compaction file, which then replaces the data
    /// file, so the data file holds either the old content or the new one.
    Stats replace(const std::vector<BoxWrite>& content);

    /// Closes the data file and removes the lock file.
    void close();

    [[nodiscard]] Stats stats() const { return {m_writeOffset, m_stale}; }

    /// What the open recovered from a damaged data file; absent when it was intact.
    [[nodiscard]] const std::optional<Recovery>& recovery() const { return m_recovery; }

private:
    struct FrameSpan {
        qint64 offset;
        quint32 length;
    };

    /// A good frame as the scan at open met it.
    struct ScannedFrame {
        BoxKey key;
        std::optional<QByteArray> value;
        qint64 offset;
        quint32 length;
    };

    /// What a scan of the data file passed over.
    struct Damage {
        bool badFrames = false;
        qsizetype undecodable = 0;
        [[nodiscard]] bool any() const { return badFrames || undecodable > 0; }
    };

    /// Scans the data file from its start into @p frames (the good frames, in
    /// file order), going on after each damaged stretch at the next frame that
    /// checks out.
    Damage scanDataFile(std::vector<ScannedFrame>& frames);
    /// Scans @p bytes, which start at file offset @p base, to their end.
    void scanDamagedRest(QByteArrayView bytes, qint64 base, std::vector<ScannedFrame>& frames,
                         const BoxFormat::UndecodableVisit& undecodable);
    /// Collects the good frames of a scan of bytes that start at file offset @p base.
    static std::function<void(BoxFormat::Frame&&)> collectInto(std::vector<ScannedFrame>& frames,
                                                               qint64 base);

    /// Keeps the damaged data file aside, then rewrites it with its live frames.
    void recover(const Damage& damage, qsizetype recovered);
    /// Copies the data file to a new private file beside it; returns its path.
    QString keepDamagedCopy();
    /// Rewrites the data file with one frame per live key, in file order.
    Stats rewriteLive();
    /// Throws when the box opened for reading only.
    void ensureWritable() const;

    /// Replays @p frames (in file order) into the live frames and the stale
    /// count, and returns the index of live values.
    Index indexFrames(std::vector<ScannedFrame>& frames);

    /// Records that a frame for @p key now lies at @p span (or that the key
    /// was deleted, when span is null), counting what it made stale.
    void applyFrame(const BoxKey& key, const FrameSpan* span);
    [[nodiscard]] bool compactionDue() const;
    /// Encodes @p writes into one buffer, recording each frame's span.
    QByteArray encode(const std::vector<BoxWrite>& writes, std::vector<FrameSpan>& spans) const;
    /// Writes @p bytes to a fresh compaction file and renames it over the
    /// data file, reopening the data file afterwards.
    void replaceDataFile(const std::function<void(QFile&)>& writeContent);
    void openDataFile();

    QString m_dataPath;
    QString m_compactionPath;
    QString m_lockPath;
    QFile m_data;
    std::unique_ptr<Platform::ExclusiveFileLock> m_lock;
    std::unordered_map<BoxKey, FrameSpan, BoxKeyHash> m_live;
    qint64 m_writeOffset = 0;
    qint64 m_stale = 0;
    bool m_compactionFailed = false;
    bool m_readOnly = false;
    std::optional<Recovery> m_recovery;
};

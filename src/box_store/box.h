#pragma once

#include "async/serial_worker.h"
#include "box_store/box_file.h"

#include <QCoroTask>
#include <deque>
#include <memory>

class BoxRegistry;

/// An open box: an ordered index of its live entries, kept on the thread that
/// opened it (the UI loop), and its files, worked on by its own serial worker.
///
/// Writes change the index at the call, so reads see them at once; the file
/// work follows in call order, and a write that fails is undone in the index.
/// Clear, compaction, whole-content replacement and close are exclusive: they
/// run after all file work queued before them, ahead of all queued after.
class Box : public std::enable_shared_from_this<Box> {
public:
    using Index = BoxFile::Index;
    using Entries = std::vector<std::pair<BoxKey, QByteArray>>;

    ~Box();
    Box(const Box&) = delete;
    Box& operator=(const Box&) = delete;

    [[nodiscard]] const QString& name() const { return m_name; }
    [[nodiscard]] bool isOpen() const { return !m_closed; }

    /// The live entries in index order (integer keys, then string keys).
    [[nodiscard]] const Index& entries() const;
    /// The values of all live entries, in index order.
    [[nodiscard]] QList<QByteArray> values() const;
    [[nodiscard]] bool containsKey(const BoxKey& key) const;
    [[nodiscard]] std::optional<QByteArray> value(const BoxKey& key) const;
    [[nodiscard]] qsizetype size() const;

    /// The data file's length and its stale frames, as of the latest completed
    /// file work.
    [[nodiscard]] BoxFile::Stats fileStats() const { return m_stats; }
    [[nodiscard]] const BoxFile& files() const { return *m_file; }

    /// Stores @p value (UTF-8 text) under @p key. Completes when written.
    QCoro::Task<> put(BoxKey key, QByteArray value);
    /// Stores every entry, in order, with one write.
    QCoro::Task<> putEntries(Entries entries);
    /// Removes @p key; writes nothing when it is not in the box.
    QCoro::Task<> remove(BoxKey key);
    /// Empties the box and truncates its data file; returns how many entries
    /// it removed.
    QCoro::Task<qsizetype> clear();
    /// Makes @p content (in order; a later duplicate key wins) the whole
    /// content of the box in one step: at any moment the data file holds
    /// either the old content or the new one.
    QCoro::Task<> replaceAll(Entries content);
    /// Rewrites the data file without its stale frames (when it has any).
    QCoro::Task<> compact();
    /// Closes the box: its files are released and the lock file removed.
    QCoro::Task<> close();

private:
    friend class BoxStore;

    /// The keys one batch of writes touched, each with the value it had before
    /// the batch (absent when the key was not live): what undoing it restores.
    struct PendingBatch {
        struct Touch {
            BoxKey key;
            std::optional<QByteArray> previous;
        };
        std::vector<Touch> touches;
        [[nodiscard]] Touch* find(const BoxKey& key);
    };

    Box(const QString& directory, QString name, std::weak_ptr<BoxRegistry> registry);

    /// Opens the files and loads the index.
    QCoro::Task<> load();
    QCoro::Task<> write(std::vector<BoxWrite> writes);
    void undo(const PendingBatch& failed);
    /// After a clear or replacement took effect on disk: @p content becomes the
    /// index, except for keys of writes queued after it, whose state stands.
    /// Returns how many entries of the old index were dropped.
    qsizetype takeContent(Index content);
    void ensureOpen() const;

    QString m_name;
    std::weak_ptr<BoxRegistry> m_registry;
    Index m_index;
    std::deque<PendingBatch> m_pending;
    BoxFile::Stats m_stats;
    bool m_closed = false;
    std::unique_ptr<BoxFile> m_file;
    // Last, so it is stopped (running what is queued) before the file goes.
    SerialWorker m_worker;
};

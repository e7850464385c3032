/*
 * Keeps a box's ordered index ahead of its files. Put, putEntries and remove go through write,
 * which changes the index at once, records each touched key's earlier value as a pending batch,
 * and hands the frames to the serial worker. A failed append is undone, and its earlier values
 * pass to any later pending batch on the same key. Clear and replaceAll install new content
 * through takeContent, which leaves the keys of batches still pending as they are.
 */
#include "box_store/box.h"

#include "box_store/box_store.h"

#include <unordered_set>

Box::Box(const QString& directory, QString name, std::weak_ptr<BoxRegistry> registry)
    : m_name(std::move(name))
    , m_registry(std::move(registry))
    , m_file(std::make_unique<BoxFile>(directory, m_name)) {}

Box::~Box() = default;

const Box::Index& Box::entries() const {
    ensureOpen();
    return m_index;
}

QList<QByteArray> Box::values() const {
    ensureOpen();
    QList<QByteArray> values;
    values.reserve(qsizetype(m_index.size()));
    for (const auto& [key, value] : m_index) {
        values.append(value);
    }
    return values;
}

bool Box::containsKey(const BoxKey& key) const {
    ensureOpen();
    return m_index.contains(key);
}

std::optional<QByteArray> Box::value(const BoxKey& key) const {
    ensureOpen();
    const auto at = m_index.find(key);
    return at == m_index.end() ? std::nullopt : std::optional(at->second);
}

qsizetype Box::size() const {
    ensureOpen();
    return qsizetype(m_index.size());
}

QCoro::Task<> Box::put(BoxKey key, QByteArray value) {
    std::vector<BoxWrite> writes;
    writes.push_back({std::move(key), std::move(value)});
    return write(std::move(writes));
}

QCoro::Task<> Box::putEntries(Entries entries) {
    std::vector<BoxWrite> writes;
    writes.reserve(entries.size());
    for (auto& [key, value] : entries) {
        writes.push_back({std::move(key), std::move(value)});
    }
    return write(std::move(writes));
}

QCoro::Task<> Box::remove(BoxKey key) {
    std::vector<BoxWrite> writes;
    writes.push_back({std::move(key), std::nullopt});
    return write(std::move(writes));
}

QCoro::Task<qsizetype> Box::clear() {
    ensureOpen();
    // The job holds only a raw BoxFile pointer: without this, dropping the last owner during the
    // await would destroy the worker and file it still uses.
    const auto self = shared_from_this();
    m_stats = co_await m_worker.run([file = m_file.get()] { return file->truncate(); });
    // Empty new content: all old entries go except those whose keys later writes still have
    // pending. E.g. five entries and one pending put of k: k stays, and 4 is returned.
    co_return takeContent({});
}

QCoro::Task<> Box::replaceAll(Entries content) {
    ensureOpen();
    Index next;
    std::vector<BoxWrite> writes;
    writes.reserve(content.size());
    for (auto& [key, value] : content) {
        BoxFormat::checkKey(key);
        BoxFormat::checkValue(value);
        // A later duplicate overwrites here, while every write still goes to the file in order.
        next.insert_or_assign(key, value);
        writes.push_back({std::move(key), std::move(value)});
    }
    const auto self = shared_from_this();
    auto replacing =
        m_worker.run([file = m_file.get(), writes = std::move(writes)] { return file->replace(writes); });
    m_stats = co_await std::move(replacing);
    takeContent(std::move(next));
}

QCoro::Task<> Box::compact() {
    ensureOpen();
    const auto self = shared_from_this();
    m_stats = co_await m_worker.run([file = m_file.get()] { return file->compact(); });
}

QCoro::Task<> Box::close() {
    ensureOpen();
    // Set before the await, so calls made while the files close already throw.
    m_closed = true;
    if (const std::shared_ptr<BoxRegistry> registry = m_registry.lock()) {
        registry->open.remove(m_name);
    }
    const auto self = shared_from_this();
    co_await m_worker.run([file = m_file.get()] { file->close(); });
}

QCoro::Task<> Box::load() {
    const auto self = shared_from_this();
    std::tie(m_index, m_stats) = co_await m_worker.run([file = m_file.get()] {
        Index index = file->open();
        return std::pair(std::move(index), file->stats());
    });
}

QCoro::Task<> Box::write(std::vector<BoxWrite> writes) {
    ensureOpen();
    for (const BoxWrite& write : writes) {
        BoxFormat::checkKey(write.key);
        if (write.value) {
            BoxFormat::checkValue(*write.value);
        }
    }

    // The index changes now; the batch remembers what it replaced, for undo.
    PendingBatch batch;
    batch.touches.reserve(writes.size());
    std::unordered_set<BoxKey, BoxKeyHash> touched;
    // The writes that make frames stay at the front of `writes`.
    size_t frames = 0;
    for (BoxWrite& write : writes) {
        const auto at = m_index.lower_bound(write.key);
        // lower_bound gives the first key not less than this one; it is equal when this one is not
        // less than it either.
        const bool present = at != m_index.end() && !BoxKeyLess()(write.key, at->first);
        if (!write.value && !present) {
            continue; // deleting an absent key writes nothing
        }
        // One write touches its key first; a batch of several looks it up.
        if (writes.size() == 1 || touched.insert(write.key).second) {
            batch.touches.push_back(
                {write.key, present ? std::optional<QByteArray>(at->second) : std::nullopt});
        }
        if (!write.value) {
            m_index.erase(at);
        } else if (present) {
            at->second = *write.value;
        } else {
            m_index.emplace_hint(at, write.key, *write.value);
        }
        // Moves a kept write forward. E.g. removing an absent a, then putting b and c, ends with
        // frames 2 and writes b, c.
        if (&write != &writes[frames]) {
            writes[frames] = std::move(write);
        }
        ++frames;
    }
    if (frames == 0) {
        co_return;
    }
    writes.resize(frames);
    // Queued before the await, so undo and takeContent run by other calls in the meantime see this
    // batch.
    m_pending.push_back(std::move(batch));

    const auto self = shared_from_this();
    // Named, not a temporary inside the co_await: g++ 12 destroys the moved
    // captures of such a temporary twice.
    auto appending =
        m_worker.run([file = m_file.get(), frames = std::move(writes)] { return file->append(frames); });
    BoxFile::AppendResult result;
    try {
        result = co_await std::move(appending);
    } catch (...) {
        // File work completes in call order, so this batch is the oldest one.
        const PendingBatch failed = std::move(m_pending.front());
        m_pending.pop_front();
        undo(failed);
        throw;
    }
    m_pending.pop_front();
    m_stats = result.stats;
    // The frames are written and the index stays; only the compaction that followed them failed.
    if (result.compactionError) {
        std::rethrow_exception(result.compactionError);
    }
}

// Restores the keys of a batch whose append failed. E.g. A set k from 1 to 2, then B set k to 3; A
// fails: k stays 3 but B's previous becomes 1, so if B fails too, k goes back to 1.
void Box::undo(const PendingBatch& failed) {
    for (const PendingBatch::Touch& touch : failed.touches) {
        // A later batch that touched the key takes over what this one replaced.
        PendingBatch::Touch* later = nullptr;
        for (PendingBatch& batch : m_pending) {
            if ((later = batch.find(touch.key))) {
                break;
            }
        }
        if (later) {
            later->previous = touch.previous;
        } else if (touch.previous) {
            // No later batch touched the key: it returns to its value from before this batch.
            m_index.insert_or_assign(touch.key, *touch.previous);
        } else {
            m_index.erase(touch.key);
        }
    }
}

qsizetype Box::takeContent(Index content) {
    // Writes queued after the exclusive work are still pending: their keys keep
    // the state they gave them, and undoing them now restores the new content.
    std::unordered_set<BoxKey, BoxKeyHash> pendingKeys;
    for (PendingBatch& batch : m_pending) {
        for (PendingBatch::Touch& touch : batch.touches) {
            // Only the oldest pending touch of each key gets the new content as its previous
            // value; later touches follow the earlier batches.
            if (pendingKeys.insert(touch.key).second) {
                const auto at = content.find(touch.key);
                touch.previous = at == content.end() ? std::nullopt : std::optional<QByteArray>(at->second);
            }
        }
    }
    qsizetype kept = 0;
    for (const BoxKey& key : pendingKeys) {
        if (const auto at = m_index.find(key); at != m_index.end()) {
            content.insert_or_assign(key, at->second);
            ++kept;
        } else {
            content.erase(key);
        }
    }
    // E.g. an old index of ten entries, with pending keys a (live) and b (removed): kept is 1,
    // dropped is 9.
    const qsizetype dropped = qsizetype(m_index.size()) - kept;
    m_index = std::move(content);
    return dropped;
}

void Box::ensureOpen() const {
    if (m_closed) {
        throw BoxError(QStringLiteral("Box has already been closed."));
    }
}

Box::PendingBatch::Touch* Box::PendingBatch::find(const BoxKey& key) {
    for (Touch& touch : touches) {
        if (touch.key == key) {
            return &touch;
        }
    }
    return nullptr;
}

#include "services/local_store.h"

#include "box_store/box_store.h"

#include <QCoro/QCoroFuture>
#include <QSet>
#include <QUuid>
#include <QtConcurrent>
#include <algorithm>
#include <span>

namespace {

QByteArray jsonText(const HistoryItem& item) {
    return QByteArray::fromStdString(item.toJson().dump());
}

/// The items of @p texts in their order; texts that are not history items are left out.
QList<HistoryItem> decodeItems(std::span<const QByteArray> texts) {
    const QTimeZone localZone = QTimeZone::systemTimeZone();
    QList<HistoryItem> items;
    items.reserve(qsizetype(texts.size()));
    for (const QByteArray& text : texts) {
        try {
            const Json::Value value = Json::parse(text);
            if (value.is_object()) {
                items.append(HistoryItem::fromJson(value, localZone));
            }
        } catch (const std::exception&) {
            // A value that is not a history item is left out.
        }
    }
    return items;
}

/// @p items newest first; items of the same time keep their order.
QList<HistoryItem> newestFirst(QList<HistoryItem> items) {
    std::stable_sort(items.begin(), items.end(), [](const HistoryItem& a, const HistoryItem& b) {
        return a.createdAtMicrosSinceEpoch() > b.createdAtMicrosSinceEpoch();
    });
    return items;
}

/// Whether the history box can hold an item under @p id; when not, says so on
/// the console, naming the item as @p source's.
bool storableId(const QString& id, const char* source) {
    try {
        BoxFormat::checkKey(id);
        return true;
    } catch (const BoxError& error) {
        qCWarning(lcBox).noquote() << QStringLiteral("Skipped %1 history item \"%2\": %3")
                                          .arg(QLatin1String(source), id, QString::fromUtf8(error.what()));
        return false;
    }
}

/// @p texts in slices that can be decoded side by side.
QList<std::span<const QByteArray>> slicesOf(const QList<QByteArray>& texts) {
    constexpr std::size_t kSliceItems = 1000;
    const std::span<const QByteArray> all(texts.constData(), std::size_t(texts.size()));
    QList<std::span<const QByteArray>> slices;
    for (std::size_t start = 0; start < all.size(); start += kSliceItems) {
        slices.append(all.subspan(start, std::min(kSliceItems, all.size() - start)));
    }
    return slices;
}

} // namespace

LocalStoreStateError::LocalStoreStateError()
    : std::logic_error("LocalStore 未 init") {}

LocalStore::LocalStore(BoxStore& boxes)
    : m_boxes(boxes) {}

LocalStore& LocalStore::instance() {
    // Never destroyed: its boxes stay open until the process ends.
    static auto* store = new LocalStore(BoxStore::instance());
    return *store;
}

QCoro::Task<> LocalStore::init() {
    m_history = co_await m_boxes.openBox(QStringLiteral("history_v1"));
    m_dictionary = co_await m_boxes.openBox(QStringLiteral("dictionary_v1"));
}

QString LocalStore::takeDamageNotice() {
    if (!m_history || m_damageTold || !m_history->files().recovery()) {
        return {};
    }
    m_damageTold = true;
    const BoxFile::Recovery& recovery = *m_history->files().recovery();
    return recovery.keptCopy.isEmpty()
               ? QStringLiteral("历史记录文件有损坏，已恢复 %1 条，原文件未改动。").arg(recovery.recovered)
               : QStringLiteral("历史记录文件有损坏，已恢复 %1 条，原文件已备份。").arg(recovery.recovered);
}

HistoryItem LocalStore::createLocalHistory(QString mode, QString rawText, QString resultText) const {
    return HistoryItem(QStringLiteral("local-") + QUuid::createUuid().toString(QUuid::WithoutBraces),
                       std::move(mode), std::move(rawText), std::move(resultText),
                       QDateTime::currentDateTime());
}

QCoro::Task<> LocalStore::saveHistoryItem(HistoryItem item) {
    co_await historyBox().put(item.id(), jsonText(item));
}

QList<HistoryItem> LocalStore::loadHistory() const {
    const QList<QByteArray> texts = historyBox().values();
    return newestFirst(decodeItems(std::span(texts.constData(), std::size_t(texts.size()))));
}

QCoro::Task<QList<HistoryItem>> LocalStore::loadHistoryAsync() const {
    // The values share their bytes with the index: taking them costs no copy.
    // They stay here until the slices that point into them are decoded.
    const QList<QByteArray> texts = historyBox().values();
    // A long history is decoded in slices side by side on the thread pool: the
    // history tab waits for this read when it opens before the read-ahead ends.
    // Nothing here blocks a pool thread waiting for another one.
    QFuture<QList<HistoryItem>> decoding = QtConcurrent::mappedReduced<QList<HistoryItem>>(
        slicesOf(texts), &decodeItems,
        [](QList<HistoryItem>& result, const QList<HistoryItem>& slice) { result.append(slice); },
        QtConcurrent::OrderedReduce | QtConcurrent::SequentialReduce);
    QList<HistoryItem> items = co_await decoding;
    co_return co_await QtConcurrent::run(&newestFirst, std::move(items));
}

QCoro::Task<> LocalStore::deleteHistoryItem(QString id) {
    co_await historyBox().remove(id);
}

QCoro::Task<> LocalStore::clearHistory() {
    co_await historyBox().clear();
}

QCoro::Task<> LocalStore::mergeHistoryFromRemote(QList<HistoryItem> remote) {
    Box& box = historyBox();
    while (m_merging) {
        const std::shared_ptr<AsyncLatch> running = m_merging;
        co_await *running;
    }
    const auto merging = std::make_shared<AsyncLatch>();
    m_merging = merging;
    struct EndOfMerge {
        LocalStore& store;
        std::shared_ptr<AsyncLatch> latch;
        ~EndOfMerge() {
            store.m_merging.reset();
            latch->set();
        }
    } endOfMerge{*this, merging};

    Box::Entries content;
    QSet<QString> remoteIds;
    for (const HistoryItem& item : remote) {
        if (!storableId(item.id(), "the backend's")) {
            continue;
        }
        content.emplace_back(item.id(), jsonText(item));
        remoteIds.insert(item.id());
    }
    // The device's own items go over as stored: matching their keys needs no
    // decoding, which would stall the UI loop on a long history.
    for (const auto& [key, text] : box.entries()) {
        const QString* id = std::get_if<QString>(&key);
        if (id && id->startsWith(QLatin1String("local-")) && !remoteIds.contains(*id)) {
            content.emplace_back(*id, text);
        }
    }
    co_await box.replaceAll(std::move(content));
}

QCoro::Task<> LocalStore::importHistory(QList<HistoryItem> items) {
    Box& box = historyBox();
    Box::Entries entries;
    for (const HistoryItem& item : items) {
        // The merge with the backend keeps only the "local-" items the backend
        // does not list: under any other id an imported item would count as the
        // backend's copy and be dropped by the next merge.
        QString id =
            item.id().startsWith(QLatin1String("local-")) ? item.id() : QStringLiteral("local-") + item.id();
        if (storableId(id, "an imported")) {
            entries.emplace_back(id, jsonText(HistoryItem(id, item.mode(), item.rawText(), item.resultText(),
                                                          item.createdAt(), item.createdAtMicroRemainder())));
        }
    }
    // Puts, not a replacement: a merge running meanwhile keeps them (it spares
    // the keys written after it began).
    co_await box.putEntries(std::move(entries));
}

Box& LocalStore::historyBox() const {
    if (!m_history) {
        throw LocalStoreStateError();
    }
    return *m_history;
}

Box& LocalStore::dictionaryBox() const {
    if (!m_dictionary) {
        throw LocalStoreStateError();
    }
    return *m_dictionary;
}

#pragma once

#include "models/history_item.h"

#include <QCoroTask>
#include <QList>
#include <memory>
#include <stdexcept>

class AsyncLatch;
class Box;
class BoxStore;

/// Raised by every operation but createLocalHistory() before init() completed.
class LocalStoreStateError : public std::logic_error {
public:
    LocalStoreStateError();
};

/// The user's history on this device: each HistoryItem as the JSON text of its
/// toJson() form in the box "history_v1", under the item's id.
///
/// One per process (instance()), opened by start-up before the first screen;
/// tests make their own over a box store in a temporary directory.
class LocalStore {
public:
    explicit LocalStore(BoxStore& boxes);

    /// The store of this process, over BoxStore::instance().
    static LocalStore& instance();

    /// Opens the history box "history_v1", then the personal dictionary's box
    /// "dictionary_v1". Failures to open reach the caller.
    QCoro::Task<> init();

    /// The sentence that tells the user that init() found the history file
    /// damaged and what it recovered; empty when the file was intact, and
    /// empty after the first call, so the user is told once.
    [[nodiscard]] QString takeDamageNotice();

    /// A new item made on this device: id "local-" and a random UUID (42
    /// characters), created now in local time. Stores nothing.
    [[nodiscard]] HistoryItem createLocalHistory(QString mode, QString rawText, QString resultText) const;

    /// Stores @p item under its id, replacing an item with that id.
    QCoro::Task<> saveHistoryItem(HistoryItem item);

    /// Every stored item, newest first. Values that are not JSON objects of a
    /// history item are left out silently.
    [[nodiscard]] QList<HistoryItem> loadHistory() const;

    /// loadHistory() without its cost on the UI loop: the stored texts are
    /// taken at the call (so every write made before it shows), then decoded
    /// and sorted on a worker.
    [[nodiscard]] QCoro::Task<QList<HistoryItem>> loadHistoryAsync() const;

    /// Removes the item @p id; writes nothing when there is none.
    QCoro::Task<> deleteHistoryItem(QString id);

    /// Removes every item.
    QCoro::Task<> clearHistory();

    /// Makes the history box hold every item of @p remote (a later duplicate id
    /// wins) and then every device-only ("local-") item whose id @p remote does
    /// not have. The box changes in one step: on disk it holds either the old
    /// content or the new one, so a failure or crash loses nothing. A merge
    /// that starts while another runs waits for it. Items whose id the box
    /// cannot hold are left out, with a console line each.
    QCoro::Task<> mergeHistoryFromRemote(QList<HistoryItem> remote);

    /// Adds @p items (read from a file) to the device's own history: an item
    /// keeps its id when that is a device id ("local-"), else it is stored
    /// under "local-" and its id, so that a merge with a backend that does not
    /// list it keeps it. An item of the same id is replaced; nothing else
    /// changes. One write, undone when it fails. Items whose id the
    /// box cannot hold are left out, with a console line each.
    QCoro::Task<> importHistory(QList<HistoryItem> items);

    /// The personal dictionary's box (see PersonalDictionary).
    [[nodiscard]] Box& dictionaryBox() const;

private:
    [[nodiscard]] Box& historyBox() const;

    BoxStore& m_boxes;
    std::shared_ptr<Box> m_history;
    std::shared_ptr<Box> m_dictionary;
    /// Set while a merge runs; done once it has ended.
    std::shared_ptr<AsyncLatch> m_merging;
    bool m_damageTold = false;
};

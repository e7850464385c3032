#pragma once

#include "models/history_item.h"

#include <QCoroTask>
#include <QObject>
#include <QtQml/qqmlregistration.h>
#include <functional>

class ApiClient;
class LocalStore;

/// The registry's asynchronous history list: the local items newest first,
/// with the backend's history merged into the local store (backend and merge
/// failures ignored).
///
/// Computed on first need and then cached until invalidated. A computation
/// publishes the device's items as soon as they are read, then the list after
/// the merge: a backend that is slow to answer never hides what is on the
/// device. While it runs the previous outcome (list or error) stays readable.
/// The store is read off the UI loop. Every change of state is one changed()
/// signal; a newly published list is also itemsChanged().
class HistoryProvider : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("the history list belongs to the service registry")

    /// A computation is under way.
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    /// A list has been computed (it may be older than a later error).
    Q_PROPERTY(bool hasValue READ hasValue NOTIFY changed)
    /// The latest computation failed; error holds its text.
    Q_PROPERTY(bool hasError READ hasError NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)

public:
    /// Reads and merges into @p store; @p api gives the backend's client of
    /// the moment (it changes with the backend's address).
    HistoryProvider(LocalStore& store, std::function<ApiClient&()> api, QObject* parent = nullptr);

    [[nodiscard]] bool loading() const { return m_loading; }
    [[nodiscard]] bool hasValue() const { return m_hasValue; }
    [[nodiscard]] bool hasError() const { return m_hasError; }
    [[nodiscard]] const QString& error() const { return m_error; }
    /// The latest list (empty before the first one).
    [[nodiscard]] const QList<HistoryItem>& items() const { return m_items; }

    /// Computes the list unless it has been computed, or is being computed.
    Q_INVOKABLE void load();

    /// Reads the device's items in the background before the list is first
    /// needed, so that the first view shows them at once; asks no backend.
    /// Does nothing once the list has a value or is being computed.
    void prefetch();

    /// The cached outcome is out of date: once the list has been needed, it is
    /// computed afresh at once, the previous outcome readable until then (a
    /// computation still under way is superseded). Before the first need there
    /// is nothing to redo: the first load() computes anyway.
    Q_INVOKABLE void invalidate();

Q_SIGNALS:
    void changed();
    /// items() holds a newly published list (emitted before the changed() of the same update).
    void itemsChanged();

private:
    void start();
    QCoro::Task<> compute(quint64 generation);
    QCoro::Task<> runPrefetch();
    /// Reads the store and publishes its items; @p last ends the computation.
    /// False when a newer computation superseded @p generation (or this is gone).
    QCoro::Task<bool> publishLocal(quint64 generation, bool last);

    LocalStore& m_store;
    std::function<ApiClient&()> m_api;
    QList<HistoryItem> m_items;
    QString m_error;
    bool m_needed = false;
    bool m_hasValue = false;
    bool m_hasError = false;
    bool m_loading = false;
    bool m_prefetching = false;
    /// Counts computations; only the latest may publish its outcome.
    quint64 m_generation = 0;
};

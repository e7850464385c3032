#pragma once

#include "models/history_item.h"

#include <QCoroTask>
#include <QObject>
#include <QtQml/qqmlregistration.h>

class ServiceRegistry;

/// The registry's asynchronous history list: the backend's history merged into
/// the local store (backend and merge failures ignored), then the local items
/// newest first.
///
/// Computed on first need and then cached until invalidated. While it is
/// recomputed the previous outcome (list or error) stays readable, so a view
/// keeps showing it; only the very first computation has nothing to show.
/// Every change of state is one changed() signal.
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
    explicit HistoryProvider(ServiceRegistry& registry, QObject* parent = nullptr);

    [[nodiscard]] bool loading() const { return m_loading; }
    [[nodiscard]] bool hasValue() const { return m_hasValue; }
    [[nodiscard]] bool hasError() const { return m_hasError; }
    [[nodiscard]] const QString& error() const { return m_error; }
    /// The latest list (empty before the first one).
    [[nodiscard]] const QList<HistoryItem>& items() const { return m_items; }

    /// Computes the list unless it has been computed, or is being computed.
    Q_INVOKABLE void load();

    /// The cached outcome is out of date: once the list has been needed, it is
    /// computed afresh at once, the previous outcome readable until then (a
    /// computation still under way is superseded). Before the first need there
    /// is nothing to redo: the first load() computes anyway.
    Q_INVOKABLE void invalidate();

Q_SIGNALS:
    void changed();

private:
    void start();
    QCoro::Task<> compute(quint64 generation);

    ServiceRegistry& m_registry;
    QList<HistoryItem> m_items;
    QString m_error;
    bool m_needed = false;
    bool m_hasValue = false;
    bool m_hasError = false;
    bool m_loading = false;
    /// Counts computations; only the latest may publish its outcome.
    quint64 m_generation = 0;
};

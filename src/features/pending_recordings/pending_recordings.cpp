/*
 * Holds the kept recordings of one kind, as KeptRecordings::list returns them, and shows them to
 * QML as a count, a headline and id/label rows. refresh replaces the list and emits changed only
 * when it differs. discard deletes one recording, emits discarded, then refreshes. Both await the
 * service and stop if this object was destroyed in the meantime.
 */
#include "features/pending_recordings/pending_recordings.h"

#include <QPointer>
#include <QVariantMap>

PendingRecordings::PendingRecordings(QString kind, QString headlineFormat, QObject* parent)
    : QObject(parent)
    , m_kind(std::move(kind))
    , m_headlineFormat(std::move(headlineFormat)) {}

QString PendingRecordings::headline() const {
    // With no recordings the headline is empty rather than reading 0.
    return m_recordings.isEmpty() ? QString() : m_headlineFormat.arg(m_recordings.size());
}

QVariantList PendingRecordings::items() const {
    QVariantList items;
    for (const KeptRecording& recording : m_recordings) {
        items.append(
            QVariantMap{{QStringLiteral("id"), recording.id}, {QStringLiteral("label"), label(recording)}});
    }
    return items;
}

std::optional<KeptRecording> PendingRecordings::find(const QString& id) const {
    for (const KeptRecording& recording : m_recordings) {
        if (recording.id == id) {
            return recording;
        }
    }
    return std::nullopt;
}

QCoro::Task<> PendingRecordings::refresh(KeptRecordings& kept) {
    const QPointer<PendingRecordings> self(this);
    QList<KeptRecording> recordings = co_await kept.list(m_kind);
    // An equal list emits nothing, so repeated refreshes do not make bindings re-evaluate.
    if (!self || recordings == m_recordings) {
        co_return;
    }
    m_recordings = std::move(recordings);
    Q_EMIT changed();
}

QCoro::Task<> PendingRecordings::discard(KeptRecordings& kept, QString id) {
    const QPointer<PendingRecordings> self(this);
    co_await kept.discard(id);
    if (!self) {
        co_return;
    }
    // Emitted only after the deletion has been awaited, and before the new list arrives.
    Q_EMIT discarded(id);
    co_await refresh(kept);
}

QString PendingRecordings::label(const KeptRecording& recording) {
    // Rounds to the nearest second, with a minimum of 1: 1499 ms gives 1, 1500 ms gives 2, and 200
    // ms gives 1.
    const qint64 seconds = std::max<qint64>(1, (recording.durationMs + 500) / 1000);
    return recording.keptAt.toLocalTime().toString(QStringLiteral("MM-dd HH:mm")) + QStringLiteral(" · ") +
           QString::number(seconds) + QStringLiteral(" 秒");
}

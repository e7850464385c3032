#pragma once

#include "services/kept_recordings.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <optional>

/// The kept recordings of one screen (its kind), as the screen lists them:
/// a headline saying how many wait, and one line for each, newest first.
class PendingRecordings : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by a screen's state")

    Q_PROPERTY(int count READ count NOTIFY changed)
    /// "有 N 条录音尚未识别" (the screen's wording); empty when none wait.
    Q_PROPERTY(QString headline READ headline NOTIFY changed)
    /// One map per recording: "id" and "label" ("MM-dd HH:mm · 12 秒").
    Q_PROPERTY(QVariantList items READ items NOTIFY changed)

public:
    /// @p headlineFormat holds "%1" for the count.
    PendingRecordings(QString kind, QString headlineFormat, QObject* parent = nullptr);

    [[nodiscard]] const QString& kind() const { return m_kind; }
    [[nodiscard]] int count() const { return int(m_recordings.size()); }
    [[nodiscard]] QString headline() const;
    [[nodiscard]] QVariantList items() const;
    [[nodiscard]] std::optional<KeptRecording> find(const QString& id) const;

    /// Lists the kept recordings of this kind anew.
    QCoro::Task<> refresh(KeptRecordings& kept);

    /// Deletes the kept recording @p id (the user's 丢弃), then lists the
    /// recordings anew; discarded() comes in between, once it is gone.
    QCoro::Task<> discard(KeptRecordings& kept, QString id);

    /// "MM-dd HH:mm · N 秒" for @p recording (local time; at least 1 second).
    [[nodiscard]] static QString label(const KeptRecording& recording);

Q_SIGNALS:
    void changed();
    /// The kept recording @p id has been deleted; the list is not refreshed yet.
    void discarded(const QString& id);

private:
    QString m_kind;
    QString m_headlineFormat;
    QList<KeptRecording> m_recordings;
};

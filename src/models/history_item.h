#pragma once

#include "models/json_members.h"

#include <QDateTime>
#include <QString>
#include <QTimeZone>

/// One finished dictation, translation or speak-edit. Immutable.
///
/// The creation time is held either as a wall-clock time of this system's zone
/// (items made on this device: in local time; items read from text without a
/// zone: in the system's QTimeZone, which converts without the C library's
/// re-reading of the zone files on every call) or in UTC (backend items whose
/// text carried a zone), and keeps microseconds: a QDateTime holds
/// milliseconds, the sub-millisecond rest is kept beside it.
class HistoryItem {
public:
    HistoryItem(QString id, QString mode, QString rawText, QString resultText, QDateTime createdAt,
                int createdAtMicroRemainder = 0);

    [[nodiscard]] const QString& id() const { return m_id; }
    /// "dictation", "translate" or "speak_edit".
    [[nodiscard]] const QString& mode() const { return m_mode; }
    [[nodiscard]] const QString& rawText() const { return m_rawText; }
    [[nodiscard]] const QString& resultText() const { return m_resultText; }
    [[nodiscard]] const QDateTime& createdAt() const { return m_createdAt; }
    /// Microseconds below the millisecond of createdAt(), 0–999.
    [[nodiscard]] int createdAtMicroRemainder() const { return m_createdAtMicroRemainder; }
    /// The creation instant in microseconds since the epoch, for ordering items
    /// held in local time and in UTC alike.
    [[nodiscard]] qint64 createdAtMicrosSinceEpoch() const { return m_createdAtMicros; }

    /// The object {"id", "mode", "raw_text", "result_text", "created_at"}, in that order.
    [[nodiscard]] Json::Value toJson() const;

    /// Reads an item; absent or null keys take their defaults (mode "dictation",
    /// creation time now). A present key that is not a string throws ApiTypeException.
    [[nodiscard]] static HistoryItem fromJson(const Json::Value& object);
    /// fromJson() for many items: @p localZone is the system's zone
    /// (QTimeZone::systemTimeZone(), which reads the system's settings), looked
    /// up once for them all.
    [[nodiscard]] static HistoryItem fromJson(const Json::Value& object, const QTimeZone& localZone);

    /// ISO 8601 with milliseconds (plus microseconds when not zero); "Z" for UTC.
    [[nodiscard]] static QString formatDateTime(const QDateTime& dateTime, int microRemainder = 0);

    friend bool operator==(const HistoryItem&, const HistoryItem&) = default;

private:
    QString m_id;
    QString m_mode;
    QString m_rawText;
    QString m_resultText;
    QDateTime m_createdAt;
    int m_createdAtMicroRemainder;
    /// Worked out once: turning a local time into an instant consults the
    /// system's time zone files, far too slow to repeat in every comparison
    /// of a sort.
    qint64 m_createdAtMicros;
};

/*
 * Converts history items to and from JSON objects and keeps creation times to the microsecond.
 * parseDateTime splits ISO 8601 text into a QDateTime of whole milliseconds plus a 0–999
 * microsecond rest. The constructor folds that pair into one microsecond count used for ordering,
 * and formatDateTime writes the pair back out. fromJson reads members through the Json readers and
 * uses the current time when the creation text is absent, null or does not parse.
 */
#include "models/history_item.h"

#include <QRegularExpression>
#include <optional>

namespace {

struct ParsedDateTime {
    QDateTime dateTime;
    int microRemainder = 0;
};

/// ISO 8601 as the backend and this app write it: a date, optionally "T" or a
/// blank and a time of day whose minutes, seconds and fraction may be left out,
/// optionally "Z" or a numeric offset (which make it a UTC time). Without
/// either it is a wall-clock time in @p localZone.
std::optional<ParsedDateTime> parseDateTime(const QString& text, const QTimeZone& localZone) {
    // Static, so the pattern is compiled once for all calls. Groups 1–3 are the date, 4–6 hour,
    // minute and second, 7 the fraction and 8 the zone; an absent group captures empty and toInt()
    // gives 0, so a bare date means midnight.
    static const QRegularExpression pattern(QStringLiteral(
        R"(^(\d{4})-(\d\d)-(\d\d)(?:[T ](\d\d)(?::(\d\d)(?::(\d\d)(?:[.,](\d+))?)?)?([zZ]|[+-]\d\d(?::?\d\d)?)?)?$)"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    const auto number = [&match](int group) {
        return match.captured(group).toInt();
    };
    const QDate date(number(1), number(2), number(3));
    // Fraction digits beyond microseconds are dropped.
    const QString fraction = (match.captured(7) + QStringLiteral("000000")).left(6);
    const int micros = fraction.toInt();
    const QTime time(number(4), number(5), number(6), micros / 1000);
    // Out-of-range fields such as month 13 or hour 25 give no value, which fromJson treats like an
    // absent time.
    if (!date.isValid() || !time.isValid()) {
        return std::nullopt;
    }
    const QString zone = match.captured(8);
    if (zone.isEmpty()) {
        // An invalid zone falls back to Qt::LocalTime, so a wall-clock time is always produced.
        const QDateTime local =
            localZone.isValid() ? QDateTime(date, time, localZone) : QDateTime(date, time, Qt::LocalTime);
        return ParsedDateTime{local, micros % 1000};
    }
    int offsetSeconds = 0;
    // "Z" is one character and keeps offset 0. "+05:30" becomes digits "0530", which is 330
    // minutes or 19800 s; "+05" leaves mid(2) empty, which is 300 minutes.
    if (zone.size() > 1) {
        const QString digits = zone.mid(1).remove(QLatin1Char(':'));
        const int minutes = digits.left(2).toInt() * 60 + digits.mid(2).toInt();
        offsetSeconds = (zone.front() == QLatin1Char('-') ? -60 : 60) * minutes;
    }
    // The offset is subtracted to reach UTC: 10:00 at +05:30 becomes 04:30 UTC.
    return ParsedDateTime{QDateTime(date, time, Qt::UTC).addSecs(-offsetSeconds), micros % 1000};
}

} // namespace

HistoryItem::HistoryItem(QString id, QString mode, QString rawText, QString resultText, QDateTime createdAt,
                         int createdAtMicroRemainder)
    : m_id(std::move(id))
    , m_mode(std::move(mode))
    , m_rawText(std::move(rawText))
    , m_resultText(std::move(resultText))
    , m_createdAt(std::move(createdAt))
    , m_createdAtMicroRemainder(createdAtMicroRemainder)
    , m_createdAtMicros(m_createdAt.toMSecsSinceEpoch() * 1000 + m_createdAtMicroRemainder) {}

QString HistoryItem::formatDateTime(const QDateTime& dateTime, int microRemainder) {
    // UTC and fixed-offset times are written as UTC with "Z". Local and zoned times are written as
    // wall clock with no suffix, so reading them back places them in the local zone.
    const bool utc = dateTime.timeSpec() != Qt::LocalTime && dateTime.timeSpec() != Qt::TimeZone;
    const QDateTime shown = utc ? dateTime.toUTC() : dateTime;
    QString text = shown.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz"));
    if (microRemainder != 0) {
        // The rest is padded to three digits: 45 gives ".123045" after the milliseconds.
        text += QStringLiteral("%1").arg(microRemainder, 3, 10, QLatin1Char('0'));
    }
    if (utc) {
        text += QLatin1Char('Z');
    }
    return text;
}

Json::Value HistoryItem::toJson() const {
    return Json::Value{
        {"id", m_id.toStdString()},
        {"mode", m_mode.toStdString()},
        {"raw_text", m_rawText.toStdString()},
        {"result_text", m_resultText.toStdString()},
        {"created_at", formatDateTime(m_createdAt, m_createdAtMicroRemainder).toStdString()},
    };
}

HistoryItem HistoryItem::fromJson(const Json::Value& object) {
    // Looks up the system zone on every call; readers of many items should pass one zone to the
    // overload below.
    return fromJson(object, QTimeZone::systemTimeZone());
}

HistoryItem HistoryItem::fromJson(const Json::Value& object, const QTimeZone& localZone) {
    // A created_at that is present but not a string throws ApiTypeException here. A string that
    // does not match the pattern silently gives the current local time.
    const std::optional<QString> createdText = Json::readOptionalString(object, "created_at");
    const std::optional<ParsedDateTime> created =
        createdText ? parseDateTime(*createdText, localZone) : std::nullopt;
    return HistoryItem(
        Json::readString(object, "id"), Json::readString(object, "mode", QStringLiteral("dictation")),
        Json::readString(object, "raw_text"), Json::readString(object, "result_text"),
        created ? created->dateTime : QDateTime::currentDateTime(), created ? created->microRemainder : 0);
}

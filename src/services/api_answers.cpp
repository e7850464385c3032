#include "services/api_answers.h"

#include "models/api_exceptions.h"

#include <QStringDecoder>

namespace {

/// The charset parameter of a Content-Type value, lower-cased; empty if none.
QByteArray charsetOf(const QByteArray& contentType) {
    const QList<QByteArray> parts = contentType.split(';');
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QByteArray part = parts[i].trimmed();
        if (part.toLower().startsWith("charset=")) {
            QByteArray name = part.mid(8).trimmed();
            if (name.size() >= 2 && name.startsWith('"') && name.endsWith('"')) {
                name = name.mid(1, name.size() - 2);
            }
            return name.toLower();
        }
    }
    return {};
}

/// An error body as text in the charset its Content-Type names: UTF-8 for JSON
/// without a charset, the named charset if known, Latin-1 otherwise.
QString errorBodyText(const QByteArray& body, const QByteArray& contentType) {
    QByteArray charset = charsetOf(contentType);
    if (charset.isEmpty() && contentType.split(';').first().trimmed().toLower() == "application/json") {
        charset = "utf-8";
    }
    QStringDecoder decoder(charset.isEmpty() ? "latin1" : charset.constData(),
                           QStringDecoder::Flag::Stateless);
    if (!decoder.isValid()) {
        decoder = QStringDecoder(QStringDecoder::Latin1);
    }
    QString text = decoder.decode(body);
    if (decoder.hasError()) {
        throw ApiFormatException(
            QStringLiteral("error answer is not valid %1 text").arg(QLatin1String(charset)));
    }
    return text;
}

/// @p text cut after kMaxErrorTextChars characters (never inside a surrogate
/// pair), with "…" to show that more was said.
QString capped(QString text) {
    if (text.size() <= ApiAnswers::kMaxErrorTextChars) {
        return text;
    }
    qsizetype end = ApiAnswers::kMaxErrorTextChars;
    if (text.at(end - 1).isHighSurrogate()) {
        --end;
    }
    text.truncate(end);
    return text + QChar(0x2026);
}

constexpr auto kNotConfigured = u"服务未配置";

} // namespace

namespace ApiAnswers {

void ensureSuccess(int status, const QByteArray& body, const QByteArray& contentType) {
    if (status >= 200 && status <= 299) {
        return;
    }
    QString message = errorBodyText(body, contentType);
    QString said;
    try {
        const Json::Value answer = Json::parse(body);
        if (answer.is_object()) {
            if (const auto detail = Json::readAsText(answer, "detail")) {
                message = *detail;
                said = capped(*detail);
            }
        }
    } catch (const ApiFormatException&) {
        // Not JSON (or nested beyond reason): the body text stays the message.
    }
    if (status == 413 && message.trimmed().isEmpty()) {
        // Refused before the upload ended, often with nothing said.
        message = QStringLiteral("上传的音频过大");
    }
    const QString notConfigured = QString::fromUtf16(kNotConfigured);
    if (status == 503 || message.contains(notConfigured)) {
        throw ApiServiceException(
            message.contains(notConfigured) ? capped(std::move(message)) : notConfigured, status, said);
    }
    throw ApiServiceException(QStringLiteral("API ") + QString::number(status) + QStringLiteral(": ") +
                                  capped(std::move(message)),
                              status, said);
}

Json::Value decodeObject(QByteArrayView body) {
    Json::Value answer = Json::parse(body);
    Json::requireObject(answer, "the answer");
    return answer;
}

QList<HistoryItem> decodeHistory(QByteArrayView body) {
    // Item by item: a long history never exists as one JSON tree beside its items.
    QList<HistoryItem> items;
    const QTimeZone localZone = QTimeZone::systemTimeZone();
    Json::parseArray(body, "the history answer", [&items, &localZone](Json::Value&& element) {
        Json::requireObject(element, "a history entry");
        items.append(HistoryItem::fromJson(element, localZone));
    });
    return items;
}

} // namespace ApiAnswers

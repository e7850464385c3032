#pragma once

#include "models/history_item.h"
#include "models/json_members.h"

#include <QByteArray>
#include <QList>

/// How the backend client reads an answer once the exchange is over: the
/// status check and the decoding of each operation's body. Apart from the
/// transport, so that everything a hostile backend can send is read here.
namespace ApiAnswers {

/// The most characters of an error answer's "detail" (or body) that its
/// message takes: a readable line, not a copy of whatever the backend sent.
inline constexpr qsizetype kMaxErrorTextChars = 4096;

/// The status check: a status from 200 to 299 passes; anything else throws
/// ApiServiceException with the answer's "detail" (or its body as text) as
/// the message, cut after kMaxErrorTextChars characters and then ending in
/// "…", or ApiFormatException when the body is not valid in the charset its
/// @p contentType names.
void ensureSuccess(int status, const QByteArray& body, const QByteArray& contentType);

/// The body as a JSON object; ApiFormatException or ApiTypeException otherwise.
[[nodiscard]] Json::Value decodeObject(QByteArrayView body);

/// The body as a JSON array of history items, in its order.
[[nodiscard]] QList<HistoryItem> decodeHistory(QByteArrayView body);

} // namespace ApiAnswers

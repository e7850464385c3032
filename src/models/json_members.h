#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

/// JSON as the backend client and the records use it: objects keep the order
/// of their members. Every caller reads answer members through the readers
/// below, so an absent member and a JSON null are always treated alike and a
/// member of another type always fails the same way (ApiTypeException).
namespace Json {

using Value = nlohmann::ordered_json;

/// The string member @p key of @p object; absent or null gives @p fallback.
[[nodiscard]] QString readString(const Value& object, std::string_view key, const QString& fallback = {});

/// Like readString(), but absent or null gives no value at all.
[[nodiscard]] std::optional<QString> readOptionalString(const Value& object, std::string_view key);

/// The boolean member @p key; absent or null gives no value at all.
[[nodiscard]] std::optional<bool> readOptionalBool(const Value& object, std::string_view key);

/// The member @p key as an array of strings; absent or null gives an empty list.
[[nodiscard]] QStringList readStringList(const Value& object, std::string_view key);

/// Any member shown as text (strings as they are, everything else in the plain
/// form of plainText()); absent or null gives no value. Never a type error.
[[nodiscard]] std::optional<QString> readAsText(const Value& object, std::string_view key);

/// Throws ApiTypeException unless @p value is an object; @p what names it in the message.
void requireObject(const Value& value, std::string_view what);

/// A value as plain text: strings unquoted, numbers in decimal, true/false and
/// null as words, arrays as "[a, b]" and objects as "{key: value, key: value}".
[[nodiscard]] QString plainText(const Value& value);

/// How deep arrays and objects may nest in parsed text: far beyond any real
/// answer, far below what a walk of the tree could not afford on the stack.
inline constexpr int kMaxDepth = 256;

/// Parses UTF-8 JSON text strictly; bad UTF-8, bad JSON, a number beyond the
/// range of a double or nesting deeper than kMaxDepth throws ApiFormatException.
[[nodiscard]] Value parse(QByteArrayView text);

/// Parses @p text as parse() does and hands each element of the array it must
/// hold to @p element, in order, as soon as that element is complete: only one
/// element's tree exists at a time, never the whole array's. The failures are
/// those of parsing the whole text first and then walking the array: the
/// parser's ApiFormatException; then, only once all of the text has parsed,
/// ApiTypeException if it holds no array (@p what names it in the message) or
/// else the first failure thrown by @p element, which is not called again
/// after failing.
void parseArray(QByteArrayView text, std::string_view what, const std::function<void(Value&&)>& element);

} // namespace Json

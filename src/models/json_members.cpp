#include "models/json_members.h"

#include "models/api_exceptions.h"

namespace Json {

namespace {

/// The member, or null when it is absent or JSON null.
const Value* member(const Value& object, std::string_view key) {
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) {
        return nullptr;
    }
    return &*found;
}

[[noreturn]] void wrongType(std::string_view key, const Value& value, const char* expected) {
    throw ApiTypeException(QStringLiteral("member \"%1\" is %2, expected %3")
                               .arg(QString::fromUtf8(key.data(), qsizetype(key.size())),
                                    QLatin1String(value.type_name()), QLatin1String(expected)));
}

QString toQString(const std::string& text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

/// Fails when arrays and objects in @p text nest deeper than kMaxDepth. A
/// linear scan ahead of the parser: whatever walks the parsed tree later
/// (plain text, writing it out) may then recurse without running out of stack.
/// Exact for valid JSON; invalid JSON fails in the parser anyway.
void checkNesting(QByteArrayView text) {
    int depth = 0;
    bool inString = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\') {
                ++i; // the escaped character cannot end the string
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > kMaxDepth) {
                throw ApiFormatException(
                    QStringLiteral("answer nests arrays and objects deeper than %1 levels").arg(kMaxDepth));
            }
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
}

/// The library's message without its "[json.exception.…]" prefix.
QString reason(const Value::exception& error) {
    QString text = QString::fromUtf8(error.what());
    if (text.startsWith(QLatin1Char('['))) {
        text = text.mid(text.indexOf(QLatin1Char(']')) + 1).trimmed();
    }
    return text;
}

} // namespace

QString readString(const Value& object, std::string_view key, const QString& fallback) {
    return readOptionalString(object, key).value_or(fallback);
}

std::optional<QString> readOptionalString(const Value& object, std::string_view key) {
    const Value* value = member(object, key);
    if (!value) {
        return std::nullopt;
    }
    if (!value->is_string()) {
        wrongType(key, *value, "a string");
    }
    return toQString(value->get_ref<const std::string&>());
}

QStringList readStringList(const Value& object, std::string_view key) {
    const Value* value = member(object, key);
    if (!value) {
        return {};
    }
    if (!value->is_array()) {
        wrongType(key, *value, "an array");
    }
    QStringList items;
    items.reserve(qsizetype(value->size()));
    for (const Value& item : *value) {
        if (!item.is_string()) {
            wrongType(key, item, "an array of strings");
        }
        items.append(toQString(item.get_ref<const std::string&>()));
    }
    return items;
}

std::optional<QString> readAsText(const Value& object, std::string_view key) {
    const Value* value = member(object, key);
    if (!value) {
        return std::nullopt;
    }
    return plainText(*value);
}

void requireObject(const Value& value, std::string_view what) {
    if (!value.is_object()) {
        throw ApiTypeException(QStringLiteral("%1 is %2, expected an object")
                                   .arg(QString::fromUtf8(what.data(), qsizetype(what.size())),
                                        QLatin1String(value.type_name())));
    }
}

QString plainText(const Value& value) {
    switch (value.type()) {
    case Value::value_t::string:
        return toQString(value.get_ref<const std::string&>());
    case Value::value_t::array: {
        QStringList items;
        for (const Value& item : value) {
            items.append(plainText(item));
        }
        return QLatin1Char('[') + items.join(QLatin1String(", ")) + QLatin1Char(']');
    }
    case Value::value_t::object: {
        QStringList pairs;
        for (const auto& [key, item] : value.items()) {
            pairs.append(toQString(key) + QLatin1String(": ") + plainText(item));
        }
        return QLatin1Char('{') + pairs.join(QLatin1String(", ")) + QLatin1Char('}');
    }
    default:
        // Numbers, booleans and null: JSON writes them exactly as plain text does.
        return toQString(value.dump());
    }
}

Value parse(QByteArrayView text) {
    checkNesting(text);
    try {
        return Value::parse(text.begin(), text.end());
    } catch (const Value::exception& error) {
        // Bad syntax, bad UTF-8, or a number beyond the range of a double.
        throw ApiFormatException(QStringLiteral("answer is not valid UTF-8 JSON (%1)").arg(reason(error)));
    }
}

} // namespace Json

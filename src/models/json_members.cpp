/*
 * Reads typed members out of parsed answer objects and parses answer text through
 * BoundedJson::Builder. Every reader goes through member(), which treats absence and JSON null as
 * one case, and through wrongType(), which throws ApiTypeException naming the key, the type found
 * and the type expected. Strings pass through toQString, so decoded text gives back spare
 * capacity. parse() builds a whole tree, while parseArray() streams a top-level array's elements
 * to a callback. parseArray() holds back that callback's failure until the whole text has parsed,
 * so errors arrive in the same order as a parse followed by a walk.
 */
#include "models/json_members.h"

#include "models/api_exceptions.h"
#include "models/bounded_json.h"

#include <exception>
#include <vector>

namespace Json {

namespace {

/// The member, or null when it is absent or JSON null.
const Value* member(const Value& object, std::string_view key) {
    // On a value that is not an object, nlohmann's find() returns end(), so a non-object reads as
    // if every member were absent.
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) {
        return nullptr;
    }
    return &*found;
}

[[noreturn]] void wrongType(std::string_view key, const Value& value, const char* expected) {
    // Gives, for example, member "id" is number, expected a string.
    throw ApiTypeException(QStringLiteral("member \"%1\" is %2, expected %3")
                               .arg(QString::fromUtf8(key.data(), qsizetype(key.size())),
                                    QLatin1String(value.type_name()), QLatin1String(expected)));
}

QString toQString(const std::string& text) {
    QString result = QString::fromUtf8(text.data(), qsizetype(text.size()));
    // Decoding reserves a character for every byte, three times what Chinese
    // text needs; strings read from answers are kept (a long history holds
    // hundreds of thousands), so the rest goes back at once.
    result.squeeze();
    return result;
}

/// The library's message without its "[json.exception.…]" prefix.
QString reason(const std::string& message) {
    QString text = QString::fromStdString(message);
    if (text.startsWith(QLatin1Char('['))) {
        // Drops everything up to the first ']'. A '[' with no ']' gives indexOf -1, so mid(0)
        // keeps the whole text, trimmed.
        text = text.mid(text.indexOf(QLatin1Char(']')) + 1).trimmed();
    }
    return text;
}

/// Parses @p text with @p builder; throws ApiFormatException for what it refused.
void build(QByteArrayView text, BoundedJson::Builder& builder) {
    // Fails either when the parser stops or when the builder has set a refusal, and the switch
    // below reports which.
    if (BoundedJson::Builder::parse(text.begin(), text.end(), builder)) {
        return;
    }
    switch (builder.refusal()) {
    // Reports Json::kMaxDepth, while the builder's default Limits enforces BoundedJson::kMaxDepth;
    // both are 256 here.
    case BoundedJson::Refusal::TooDeep:
        throw ApiFormatException(
            QStringLiteral("answer nests arrays and objects deeper than %1 levels").arg(kMaxDepth));
    case BoundedJson::Refusal::TooManyMembers:
        throw ApiFormatException(
            QStringLiteral("answer has an object of more than %1 members").arg(BoundedJson::kMaxMembers));
    case BoundedJson::Refusal::TooManyValues:
        throw ApiFormatException(QStringLiteral("answer holds more values than the app reads"));
    default:
        // Bad syntax, bad UTF-8, or a number beyond the range of a double.
        throw ApiFormatException(
            QStringLiteral("answer is not valid UTF-8 JSON (%1)").arg(reason(builder.syntaxError())));
    }
}

} // namespace

QString readString(const Value& object, std::string_view key, const QString& fallback) {
    // Only absence and null fall back; a member of another type still throws.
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
    // get_ref reads the stored string in place, without building a std::string copy before
    // decoding.
    return toQString(value->get_ref<const std::string&>());
}

std::optional<bool> readOptionalBool(const Value& object, std::string_view key) {
    const Value* value = member(object, key);
    if (!value) {
        return std::nullopt;
    }
    if (!value->is_boolean()) {
        wrongType(key, *value, "true or false");
    }
    return value->get<bool>();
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
            // One wrong element fails the whole list, and the message reports the element's type
            // under the array's key, for example member "changes" is number, expected an array of
            // strings.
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
    // Any present type turns into text, so this reader never throws a type error.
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
        // Recursive, so ["a", 1, null] gives "[a, 1, null]"; for parsed text, the depth of the
        // recursion is bounded by the parser's nesting limit.
        return QLatin1Char('[') + items.join(QLatin1String(", ")) + QLatin1Char(']');
    }
    case Value::value_t::object: {
        QStringList pairs;
        // ordered_json keeps insertion order, so {"b":1,"a":true} gives "{b: 1, a: true}", with
        // keys unquoted.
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
    BoundedJson::Builder builder;
    build(text, builder);
    // Moves the tree out of the builder instead of copying it.
    return std::move(builder.root());
}

void parseArray(QByteArrayView text, std::string_view what, const std::function<void(Value&&)>& element) {
    std::exception_ptr failure;
    // With a sink, the builder hands on each completed top-level array element and then removes it
    // from its root.
    BoundedJson::Builder builder({}, [&element, &failure](Value&& value) {
        // After a first failure, later elements are still parsed but dropped, so the callback is
        // not called again.
        if (failure) {
            return;
        }
        try {
            // The failure is caught rather than thrown through the parser, so parsing runs on. If
            // the text "[1, {" throws on element 1, build() still throws ApiFormatException first.
            element(std::move(value));
        } catch (...) {
            // Thrown only once the text has parsed, as a walk of the whole tree would.
            failure = std::current_exception();
        }
    });
    build(text, builder);
    // With a sink, an array top level leaves an empty array as the root, and the sink never sees a
    // non-array top level. Text "{}" therefore reaches this branch as an object.
    if (!builder.root().is_array()) {
        throw ApiTypeException(QStringLiteral("%1 is %2, expected an array")
                                   .arg(QString::fromUtf8(what.data(), qsizetype(what.size())),
                                        QLatin1String(builder.root().type_name())));
    }
    // The callback's failure comes only after both the format and the type checks pass.
    if (failure) {
        std::rethrow_exception(failure);
    }
}

} // namespace Json

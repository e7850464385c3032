#include "models/json_members.h"

#include "models/api_exceptions.h"

#include <exception>
#include <vector>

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
    QString result = QString::fromUtf8(text.data(), qsizetype(text.size()));
    // Decoding reserves a character for every byte, three times what Chinese
    // text needs; strings read from answers are kept (a long history holds
    // hundreds of thousands), so the rest goes back at once.
    result.squeeze();
    return result;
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

/// Bad syntax, bad UTF-8, or a number beyond the range of a double.
ApiFormatException syntaxError(const Value::exception& error) {
    return ApiFormatException(QStringLiteral("answer is not valid UTF-8 JSON (%1)").arg(reason(error)));
}

/// Parser events in, the elements of a top-level array out, each built as its
/// own tree the way the parser builds a whole text (a repeated key keeps its
/// first place and its last value). Anything else at the top level is only
/// looked at for its type. The nesting is bounded before parsing starts, so
/// the stack of open containers stays small.
class ElementReader {
public:
    explicit ElementReader(const std::function<void(Value&&)>& element)
        : m_element(element) {}

    bool null() { return add(Value(nullptr)); }
    bool boolean(bool value) { return add(Value(value)); }
    bool number_integer(Value::number_integer_t value) { return add(Value(value)); }
    bool number_unsigned(Value::number_unsigned_t value) { return add(Value(value)); }
    bool number_float(Value::number_float_t value, const Value::string_t& /*text*/) {
        return add(Value(value));
    }
    bool string(Value::string_t& value) { return add(Value(std::move(value))); }
    bool binary(Value::binary_t& value) { return add(Value::binary(std::move(value))); }
    bool start_object(std::size_t /*size*/) { return open(Value::object()); }
    bool start_array(std::size_t /*size*/) { return open(Value::array()); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(Value::string_t& name) {
        if (!m_open.empty()) {
            m_slot = &(*m_open.back())[std::move(name)];
        }
        return true;
    }

    bool parse_error(std::size_t /*position*/, const std::string& /*lastToken*/,
                     const Value::exception& error) {
        throw syntaxError(error);
    }

    [[nodiscard]] bool heldArray() const { return m_topIsArray; }
    [[nodiscard]] const char* topTypeName() const { return m_topTypeName; }
    [[nodiscard]] const std::exception_ptr& failure() const { return m_failure; }

private:
    /// A complete value: the top level, an element, or a part of one.
    bool add(Value&& value) {
        if (m_depth == 0) {
            m_topTypeName = value.type_name();
        } else if (!m_open.empty()) {
            place(std::move(value));
        } else if (m_depth == 1 && m_topIsArray) {
            handOn(std::move(value));
        }
        return true;
    }

    bool open(Value&& container) {
        if (m_depth == 0) {
            m_topTypeName = container.type_name();
            m_topIsArray = container.is_array();
        } else if (!m_open.empty()) {
            m_open.push_back(place(std::move(container)));
        } else if (m_depth == 1 && m_topIsArray && !m_failure) {
            m_building = std::move(container);
            m_open.push_back(&m_building);
        }
        ++m_depth;
        return true;
    }

    bool close() {
        --m_depth;
        if (!m_open.empty()) {
            m_open.pop_back();
            if (m_open.empty()) {
                handOn(std::move(m_building));
            }
        }
        return true;
    }

    /// Puts @p value into the innermost open container of the element being built.
    Value* place(Value&& value) {
        Value& container = *m_open.back();
        if (container.is_array()) {
            container.push_back(std::move(value));
            return &container.back();
        }
        *m_slot = std::move(value);
        return m_slot;
    }

    void handOn(Value&& value) {
        if (m_failure) {
            return;
        }
        try {
            m_element(std::move(value));
        } catch (...) {
            // Thrown only once the text has parsed, as a walk of the whole tree would.
            m_failure = std::current_exception();
        }
    }

    const std::function<void(Value&&)>& m_element;
    int m_depth = 0;
    const char* m_topTypeName = "";
    bool m_topIsArray = false;
    Value m_building;             ///< the element being built
    std::vector<Value*> m_open;   ///< its open containers, innermost last; empty between elements
    Value* m_slot = nullptr;      ///< where the value after a key goes
    std::exception_ptr m_failure; ///< the first failure of m_element
};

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
        throw syntaxError(error);
    }
}

void parseArray(QByteArrayView text, std::string_view what, const std::function<void(Value&&)>& element) {
    checkNesting(text);
    ElementReader reader(element);
    // Every syntax error arrives through the reader, which throws it as ours.
    (void)Value::sax_parse(text.begin(), text.end(), &reader);
    if (!reader.heldArray()) {
        throw ApiTypeException(QStringLiteral("%1 is %2, expected an array")
                                   .arg(QString::fromUtf8(what.data(), qsizetype(what.size())),
                                        QLatin1String(reader.topTypeName())));
    }
    if (reader.failure()) {
        std::rethrow_exception(reader.failure());
    }
}

} // namespace Json

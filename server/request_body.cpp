#include "request_body.h"

#include "text_utf.h"

#include <algorithm>

void failOnField(const char* key, const char* rest) {
    throw HttpError(422, std::string("字段「") + key + "」" + rest);
}

namespace {

using Json = nlohmann::ordered_json;

// Every request of the protocol is a flat object. A deeper document is refused
// as soon as the parser enters its 257th level, before it has built more than
// those levels: each level costs far more memory than its one byte of text.
constexpr size_t kMaxDepth = 256;
constexpr const char* kNotAnObject = "请求体应为 JSON 对象。";

// Builds the document from the parser's events, as the library's own builder
// does, with two differences: it stops at the depth limit, and it takes each
// string from the parser instead of copying it, so that a body of one large
// string (audio in Base64) is held twice at most while it is parsed, never
// three times.
class BoundedBuilder {
public:
    bool null() { return put(nullptr); }
    bool boolean(bool value) { return put(value); }
    bool number_integer(Json::number_integer_t value) { return put(value); }
    bool number_unsigned(Json::number_unsigned_t value) { return put(value); }
    bool number_float(Json::number_float_t value, const Json::string_t&) { return put(value); }
    bool string(Json::string_t& value) { return put(std::move(value)); }
    bool binary(Json::binary_t& value) { return put(Json::binary(std::move(value))); }
    bool key(Json::string_t& key) {
        m_key = std::move(key);
        return true;
    }
    bool start_object(size_t) { return open(Json::object()); }
    bool start_array(size_t) { return open(Json::array()); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    bool parse_error(size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

    [[nodiscard]] bool tooDeep() const { return m_tooDeep; }
    Json& root() { return m_root; }

private:
    // Stores a value where the parser is; always goes on (true).
    bool put(Json value) {
        place(std::move(value));
        return true;
    }
    Json& place(Json value) {
        if (m_open.empty())
            return m_root = std::move(value);
        Json& parent = *m_open.back();
        if (parent.is_array()) {
            parent.push_back(std::move(value));
            return parent.back();
        }
        return parent[m_key] = std::move(value);
    }
    bool open(Json container) {
        if (m_open.size() >= kMaxDepth) {
            m_tooDeep = true;
            return false;
        }
        // A container's place stays put while it is open: only the innermost one grows.
        m_open.push_back(&place(std::move(container)));
        return true;
    }
    bool close() {
        m_open.pop_back();
        return true;
    }

    Json m_root;
    std::vector<Json*> m_open;
    Json::string_t m_key;
    bool m_tooDeep = false;
};

} // namespace

RequestBody RequestBody::parse(std::string_view body) {
    BoundedBuilder builder;
    const bool parsed = Json::sax_parse(body, &builder);
    // The outermost value is known from its first byte on, complete or not.
    if (builder.tooDeep() && !builder.root().is_object())
        throw HttpError(422, kNotAnObject);
    if (builder.tooDeep())
        throw HttpError(422, "请求体嵌套过深（超过 256 层）。");
    if (!parsed)
        throw HttpError(400, "请求体不是合法的 JSON（须为 UTF-8 编码的 JSON 对象）。");
    if (!builder.root().is_object())
        throw HttpError(422, kNotAnObject);
    return RequestBody(std::move(builder.root()));
}

const nlohmann::ordered_json* RequestBody::member(const char* key) const {
    const auto it = m_object.find(key);
    return it == m_object.end() || it->is_null() ? nullptr : &*it;
}

const std::string* RequestBody::stringMember(const char* key) const {
    const auto* value = member(key);
    if (!value)
        return nullptr;
    if (!value->is_string())
        failOnField(key, "应为字符串。");
    return &value->get_ref<const std::string&>();
}

std::optional<std::string> RequestBody::optionalString(const char* key) const {
    const auto* value = stringMember(key);
    return value ? std::optional(*value) : std::nullopt;
}

const std::string& RequestBody::requiredMember(const char* key) const {
    const auto* value = stringMember(key);
    if (!value)
        throw HttpError(422, std::string("缺少字段「") + key + "」。");
    return *value;
}

std::string RequestBody::requiredString(const char* key) const {
    return requiredMember(key);
}

std::string RequestBody::takeString(const char* key) {
    // The member belongs to this (non-const) body: moving it out is ours to do.
    return std::move(const_cast<std::string&>(requiredMember(key)));
}

std::string RequestBody::requiredText(const char* key) const {
    std::string value = requiredString(key);
    if (text::trimmed(text::toU32(value)).empty())
        failOnField(key, "不能为空。");
    return value;
}

std::optional<int64_t> RequestBody::optionalCount(const char* key) const {
    const auto* value = member(key);
    if (!value)
        return std::nullopt;
    if (!value->is_number_integer())
        failOnField(key, "应为整数。");
    if (value->is_number_unsigned())
        return static_cast<int64_t>(std::min<uint64_t>(value->get<uint64_t>(), INT64_MAX));
    const auto count = value->get<int64_t>();
    if (count < 0)
        failOnField(key, "不能为负数。");
    return count;
}

std::optional<bool> RequestBody::optionalBool(const char* key) const {
    const auto* value = member(key);
    if (!value)
        return std::nullopt;
    if (!value->is_boolean())
        failOnField(key, "应为布尔值（true 或 false）。");
    return value->get<bool>();
}

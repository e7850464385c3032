/*
 * Parses a request body into a JSON object, with limits on nesting and on the number of values,
 * and reads typed members from it. Each failure becomes an HttpError carrying a user-facing
 * message. A missing member and a null one both read as absent. A present member of the wrong type
 * gives 422 through failOnField. The required readers build on stringMember, and takeString moves
 * the text out instead of copying it.
 */
#include "request_body.h"

#include "models/bounded_json.h"
#include "text_utf.h"

#include <algorithm>

void failOnField(const char* key, const char* rest) {
    throw HttpError(422, std::string("字段「") + key + "」" + rest);
}

namespace {

constexpr const char* kNotAnObject = "请求体应为 JSON 对象。";
// Every request of the protocol is a flat object of a few members.
constexpr size_t kMaxRequestValues = 10000;

} // namespace

RequestBody RequestBody::parse(std::string_view body) {
    // A deeper or larger document is refused as soon as the parser passes the
    // bound, before it has built more: each value costs far more memory than its text.
    BoundedJson::Builder builder({.maxValues = kMaxRequestValues});
    const bool parsed = BoundedJson::Builder::parse(body.data(), body.data() + body.size(), builder);
    const BoundedJson::Refusal refusal = builder.refusal();
    // Syntax is not a limit. With None or Syntax, the outcome is decided by parsed and the root's
    // type further down.
    const bool bounded = refusal != BoundedJson::Refusal::None && refusal != BoundedJson::Refusal::Syntax;
    // The outermost value is known from its first byte on, complete or not.
    if (bounded && !builder.root().is_object())
        throw HttpError(422, kNotAnObject);
    if (refusal == BoundedJson::Refusal::TooDeep)
        throw HttpError(422, "请求体嵌套过深（超过 " + std::to_string(BoundedJson::kMaxDepth) + " 层）。");
    if (bounded)
        throw HttpError(422, "请求体的成员过多（超过 " + std::to_string(kMaxRequestValues) + " 个值）。");
    // Malformed JSON gets 400; well-formed JSON of the wrong shape gets 422.
    if (!parsed)
        throw HttpError(400, "请求体不是合法的 JSON（须为 UTF-8 编码的 JSON 对象）。");
    if (!builder.root().is_object())
        throw HttpError(422, kNotAnObject);
    return RequestBody(std::move(builder.root()));
}

const nlohmann::ordered_json* RequestBody::member(const char* key) const {
    const auto it = m_object.find(key);
    // A null member is treated as missing: {"x": null} reads like {}.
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
    // Text that trims to nothing counts as missing content and fails with 422.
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
    // nlohmann stores non-negative integers as unsigned, so they need no sign check. Values above
    // INT64_MAX are clamped: 18446744073709551615 reads as 9223372036854775807.
    if (value->is_number_unsigned())
        return static_cast<int64_t>(std::min<uint64_t>(value->get<uint64_t>(), INT64_MAX));
    const auto count = value->get<int64_t>();
    // Only a negative parsed integer reaches this check.
    if (count < 0)
        failOnField(key, "不能为负数。");
    return count;
}

std::vector<std::string> RequestBody::optionalStrings(const char* key) const {
    const auto* value = member(key);
    std::vector<std::string> strings;
    if (!value)
        return strings;
    if (!value->is_array())
        failOnField(key, "应为字符串数组。");
    for (const auto& item : *value) {
        // A single non-string element fails the whole array; no partial list is returned.
        if (!item.is_string())
            failOnField(key, "应为字符串数组。");
        strings.push_back(item.get<std::string>());
    }
    return strings;
}

std::optional<bool> RequestBody::optionalBool(const char* key) const {
    const auto* value = member(key);
    if (!value)
        return std::nullopt;
    // Only JSON true and false are accepted: 0, 1 and "true" all fail.
    if (!value->is_boolean())
        failOnField(key, "应为布尔值（true 或 false）。");
    return value->get<bool>();
}

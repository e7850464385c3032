#include "request_body.h"

#include "text_utf.h"

#include <algorithm>

void failOnField(const char* key, const char* rest) {
    throw HttpError(422, std::string("字段「") + key + "」" + rest);
}

RequestBody RequestBody::parse(std::string_view body) {
    auto parsed = nlohmann::ordered_json::parse(body, nullptr, false);
    if (parsed.is_discarded())
        throw HttpError(400, "请求体不是合法的 JSON（须为 UTF-8 编码的 JSON 对象）。");
    if (!parsed.is_object())
        throw HttpError(422, "请求体应为 JSON 对象。");
    return RequestBody(std::move(parsed));
}

const nlohmann::ordered_json* RequestBody::member(const char* key) const {
    const auto it = m_object.find(key);
    return it == m_object.end() || it->is_null() ? nullptr : &*it;
}

std::optional<std::string> RequestBody::optionalString(const char* key) const {
    const auto* value = member(key);
    if (!value)
        return std::nullopt;
    if (!value->is_string())
        failOnField(key, "应为字符串。");
    return value->get<std::string>();
}

std::string RequestBody::requiredString(const char* key) const {
    auto value = optionalString(key);
    if (!value)
        throw HttpError(422, std::string("缺少字段「") + key + "」。");
    return *value;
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

#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

/// A failure answered as {"detail": …} with an HTTP status; the detail is
/// written for the person using the app (Chinese, no internals, no secrets).
class HttpError : public std::runtime_error {
public:
    HttpError(int status, const std::string& detail)
        : std::runtime_error(detail)
        , m_status(status) {}
    [[nodiscard]] int status() const { return m_status; }

private:
    int m_status;
};

/// The members of a request's JSON object, checked one by one. A JSON null
/// counts as an absent member, as the app treats them alike.
/// Malformed JSON fails with 400; a body that is not an object, or a member that
/// is missing, mistyped or out of range, fails with 422.
class RequestBody {
public:
    static RequestBody parse(std::string_view body);

    /// A string member that must be present.
    [[nodiscard]] std::string requiredString(const char* key) const;
    /// The same, moved out of the body: for a large member that is read once.
    [[nodiscard]] std::string takeString(const char* key);
    /// A string member that must be present and hold more than blanks.
    [[nodiscard]] std::string requiredText(const char* key) const;
    [[nodiscard]] std::optional<std::string> optionalString(const char* key) const;
    [[nodiscard]] std::optional<int64_t> optionalCount(const char* key) const;
    [[nodiscard]] std::optional<bool> optionalBool(const char* key) const;
    /// An array of strings; absent gives an empty list.
    [[nodiscard]] std::vector<std::string> optionalStrings(const char* key) const;

private:
    explicit RequestBody(nlohmann::ordered_json object)
        : m_object(std::move(object)) {}
    [[nodiscard]] const nlohmann::ordered_json* member(const char* key) const;
    [[nodiscard]] const std::string* stringMember(const char* key) const;
    [[nodiscard]] const std::string& requiredMember(const char* key) const;

    nlohmann::ordered_json m_object;
};

/// Helper for the 422 answers that name a member: "字段「key」" + rest.
[[noreturn]] void failOnField(const char* key, const char* rest);

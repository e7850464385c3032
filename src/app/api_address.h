#pragma once

#include <QString>
#include <optional>

/// Where the backend address in use came from.
enum class ApiAddressSource { Default, Settings, Environment };

/// The backend address in use and its origin.
struct ApiAddress {
    QString url;
    ApiAddressSource source = ApiAddressSource::Default;

    friend bool operator==(const ApiAddress&, const ApiAddress&) = default;
};

namespace ApiAddresses {

/// The environment variable that overrides the address for one run.
inline constexpr auto kEnvironmentVariable = "PELKORA_API_BASE_URL";

/// Why @p url cannot be a backend base URL, as a sentence for the user; empty
/// when it can. A base URL is http or https with a host, optionally a port and
/// a path, with no trailing slash, no query, no fragment and no credentials
/// (a password in it would be stored and shown in the clear). Recordings go
/// to it, so plain http is for this machine only, unless the user allowed
/// unencrypted connections (@p unencryptedAllowed).
[[nodiscard]] QString problemWith(const QString& url, bool unencryptedAllowed = false);

/// The address in use: a valid environment value, else a valid saved one,
/// else @p compiledDefault. An invalid value is passed over with a log line.
[[nodiscard]] ApiAddress resolve(const std::optional<QString>& environment,
                                 const std::optional<QString>& saved, const QString& compiledDefault,
                                 bool unencryptedAllowed = false);

/// The value of the environment variable, when it is set and not empty.
[[nodiscard]] std::optional<QString> fromEnvironment();

/// "默认", "设置" or "环境变量".
[[nodiscard]] QString sourceLabel(ApiAddressSource source);

} // namespace ApiAddresses

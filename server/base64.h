#pragma once

#include <optional>
#include <string>
#include <string_view>

/// Standard Base64 (RFC 4648 alphabet) with its padding and without line breaks;
/// anything else is refused (nullopt) rather than decoded loosely.
std::optional<std::string> decodeBase64(std::string_view encoded);

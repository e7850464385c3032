#pragma once

#include "models/api_exceptions.h"

#include <exception>

/// The one line of user-facing text for any failure a backend call, a file
/// import, a recording step or the history's files raised. Never throws.
[[nodiscard]] QString describeApiError(std::exception_ptr error) noexcept;

/// Whether the backend refused the content it was sent (status 422): sending
/// the same audio again cannot succeed.
[[nodiscard]] bool refusedTheContent(std::exception_ptr error) noexcept;

/// Whether the text of describeApiError() says the network is down.
[[nodiscard]] bool looksLikeOffline(std::exception_ptr error) noexcept;

#pragma once

#include "backend_api.h"

#include <optional>
#include <string>

/// Keeps web pages out. A page in the user's browser can send requests to a
/// loopback port, directly (a cross-site form or fetch, which carries the page's
/// `Origin`) or by pointing a name of its own at 127.0.0.1 (which carries that
/// name as `Host`). So a request is answered only when its `Host`, if any, is a
/// loopback address or name or the host the server listens on, and its `Origin`,
/// if any, is the server's own. Returns the refusal (421 or 403), or nullopt.
std::optional<HttpReply> refuseMisaddressed(const std::optional<std::string>& host,
                                            const std::optional<std::string>& origin,
                                            const std::string& listenHost);

#include "request_addressing.h"

#include "server_options.h"

#include <algorithm>
#include <strings.h>

namespace {

bool sameText(const std::string& a, const std::string& b) {
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// "127.0.0.1:8787" → "127.0.0.1", "[::1]:8787" → "[::1]", "localhost" → "localhost".
std::string hostName(const std::string& authority) {
    // Comparing against the last ']' keeps IPv6 literals whole: in "[::1]" the last colon comes
    // before the bracket, so nothing is cut.
    const auto bracket = authority.rfind(']');
    const auto colon = authority.rfind(':');
    if (colon == std::string::npos || (bracket != std::string::npos && colon < bracket))
        return authority;
    const std::string port = authority.substr(colon + 1);
    const bool numeric = std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; });
    // A non-numeric suffix such as "host:abc" yields "", which isOwnName refuses. "host:" yields
    // "host", because all_of holds on an empty port.
    return numeric ? authority.substr(0, colon) : std::string();
}

bool isOwnName(const std::string& name, const std::string& listenHost) {
    if (name.empty())
        return false;
    const bool bracketed = name.front() == '[' && name.back() == ']';
    const std::string bare = bracketed ? name.substr(1, name.size() - 2) : name;
    // The listen host may be given with or without brackets: "[::1]" matches a listen host of
    // "::1".
    return isLoopbackHost(name) || sameText(bare, listenHost) || sameText(name, listenHost);
}

} // namespace

std::optional<HttpReply> refuseMisaddressed(const std::optional<std::string>& host,
                                            const std::optional<std::string>& origin,
                                            const std::string& listenHost) {
    if (host && !isOwnName(hostName(*host), listenHost))
        return BackendApi::detail(421,
                                  "请求的主机名不是本服务：pelkora-server 只接受发往本机回环地址的请求。");
    if (origin && !(host && sameText(*origin, "http://" + *host)))
        return BackendApi::detail(403, "拒绝来自网页的请求：pelkora-server 只为本机应用服务。");
    return std::nullopt;
}

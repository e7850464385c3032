#include "server_options.h"

#include <stdexcept>

const char* const kServerUsage =
    "Usage: pelkora-server [--host ADDRESS] [--port PORT] [--history-file FILE] [--database FILE]\n"
    "\n"
    "Local backend for the Pelkora app. Listens on 127.0.0.1 at the port of the app's\n"
    "compiled-in backend address unless told otherwise.\n"
    "\n"
    "  --host ADDRESS       address to listen on (default 127.0.0.1; the server has no\n"
    "                       authentication, so a non-loopback address prints a warning)\n"
    "  --port PORT          port to listen on; 0 picks a free one\n"
    "  --history-file FILE  JSON array served by GET /v1/history (default: empty history)\n"
    "  --database FILE      keep recording sessions in this SQLite file (default: in memory)\n"
    "\n"
    "Providers come from the environment (OpenAI-compatible endpoints):\n"
    "  PELKORA_ASR_URL, PELKORA_ASR_KEY, PELKORA_ASR_MODEL   recognition (/audio/transcriptions)\n"
    "  PELKORA_LLM_URL, PELKORA_LLM_KEY, PELKORA_LLM_MODEL   polish, translate, speak-edit, summaries\n"
    "                                                        (/chat/completions)\n"
    "Without them recognition is simulated (mock) and text work is rule-based (rules).\n";

namespace {

int parsePort(const std::string& text) {
    size_t used = 0;
    int port = -1;
    try {
        port = std::stoi(text, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    if (used != text.size() || port < 0 || port > 65535)
        throw std::invalid_argument("--port needs a number from 0 to 65535, not \"" + text + "\"");
    return port;
}

} // namespace

ServerOptions parseServerOptions(int argc, char** argv, int defaultPort) {
    ServerOptions options;
    options.port = defaultPort;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            options.help = true;
            continue;
        }
        if (arg != "--host" && arg != "--port" && arg != "--history-file" && arg != "--database")
            throw std::invalid_argument("unknown option \"" + arg + "\"");
        if (i + 1 >= argc)
            throw std::invalid_argument(arg + " needs a value");
        const std::string value = argv[++i];
        if (arg == "--host")
            options.host = value;
        else if (arg == "--port")
            options.port = parsePort(value);
        else if (arg == "--history-file")
            options.historyFile = value;
        else
            options.database = value;
    }
    return options;
}

int portOfUrl(const std::string& url) {
    const auto schemeEnd = url.find("://");
    const size_t hostStart = schemeEnd == std::string::npos ? 0 : schemeEnd + 3;
    const std::string authority = url.substr(hostStart, url.find('/', hostStart) - hostStart);
    const auto bracket = authority.rfind(']');
    const auto colon = authority.rfind(':');
    if (colon != std::string::npos && (bracket == std::string::npos || colon > bracket))
        return parsePort(authority.substr(colon + 1));
    return url.rfind("https://", 0) == 0 ? 443 : 80;
}

bool isLoopbackHost(const std::string& host) {
    return host == "localhost" || host == "::1" || host == "[::1]" || host.rfind("127.", 0) == 0;
}

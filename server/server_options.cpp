/*
 * Turns the server's command line into ServerOptions and answers two questions about addresses:
 * which port a base URL names, and whether a host is a loopback literal. Parsing is one pass over
 * argv in which every option except --help takes the next argument as its value. Numbers go
 * through parseNumber, which rejects trailing text and out-of-range values with a
 * std::invalid_argument message meant for the user. portOfUrl reuses the same port check, so a bad
 * explicit port in a URL throws the same way.
 */
#include "server_options.h"

#include <arpa/inet.h>
#include <stdexcept>
#include <strings.h>

// The help text; --check-model and --check-manifest, which the parser accepts, are left out of it.
const char* const kServerUsage =
    "Usage: pelkora-server [--host ADDRESS] [--port PORT] [--history-file FILE] [--database FILE]\n"
    "                      [--provider-timeout SECONDS] [--model-dir DIR] [--model-catalogue FILE]\n"
    "                      [--chinese-script simplified|traditional|unchanged] [--sherpa-onnx-dir DIR]\n"
    "       pelkora-server models --help\n"
    "\n"
    "Local backend for the Pelkora app. Listens on 127.0.0.1 at the port of the app's\n"
    "compiled-in backend address unless told otherwise.\n"
    "\n"
    "  --host ADDRESS       address to listen on (default 127.0.0.1; the server has no\n"
    "                       authentication, so a non-loopback address prints a warning)\n"
    "  --port PORT          port to listen on; 0 picks a free one\n"
    "  --history-file FILE  JSON array served by GET /v1/history (default: empty history)\n"
    "  --database FILE      keep recording sessions in this SQLite file (default: in memory)\n"
    "  --provider-timeout SECONDS\n"
    "                       how long a provider may take for a request, 1 to 50 (default 50;\n"
    "                       the app gives up after 60); later answers are 504\n"
    "  --model-dir DIR      where offline recognition models are installed (default\n"
    "                       $XDG_DATA_HOME/pelkora/models); with one installed, recognition is local\n"
    "  --model-catalogue FILE\n"
    "                       the models on offer (default: the catalogue installed with the server)\n"
    "  --chinese-script simplified|traditional|unchanged\n"
    "                       characters of recognised and polished Chinese text (default simplified;\n"
    "                       a request's \"chinese_script\" field overrides it)\n"
    "  --sherpa-onnx-dir DIR\n"
    "                       where scripts/install-deps put the offline recognition library\n"
    "\n"
    "Providers come from the environment (OpenAI-compatible endpoints):\n"
    "  PELKORA_ASR_URL, PELKORA_ASR_KEY, PELKORA_ASR_MODEL   recognition (/audio/transcriptions)\n"
    "  PELKORA_LLM_URL, PELKORA_LLM_KEY, PELKORA_LLM_MODEL   polish, translate, speak-edit, summaries\n"
    "                                                        (/chat/completions)\n"
    "Without them recognition is local when a model is installed, else simulated (mock), and text\n"
    "work is rule-based (rules).\n";

namespace {

// Parses `text` as one whole number in [lowest, highest]. A std::stoi failure (no digits, out of
// int range) sets `used` to 0. The start value -1 makes an empty string fail as well: `used` then
// equals its size 0, but -1 lies below both ranges used here. Example: "80x" stops after 2 of 3
// characters and throws.
int parseNumber(const std::string& option, const std::string& text, int lowest, int highest) {
    size_t used = 0;
    int number = -1;
    try {
        number = std::stoi(text, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    if (used != text.size() || number < lowest || number > highest)
        throw std::invalid_argument(option + " needs a number from " + std::to_string(lowest) + " to " +
                                    std::to_string(highest) + ", not \"" + text + "\"");
    return number;
}

// Accepts ports 0 to 65535; 0 is kept as is and, per the usage text, asks for a free port.
int parsePort(const std::string& text) {
    return parseNumber("--port", text, 0, 65535);
}

} // namespace

// A repeated option overwrites the earlier value. The port starts at `defaultPort`, so only an
// explicit --port changes it. Any argument not in the list below, a bare word included, throws.
ServerOptions parseServerOptions(int argc, char** argv, int defaultPort) {
    ServerOptions options;
    options.port = defaultPort;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // --help takes no value and does not end parsing, so an unknown option after it still
        // throws.
        if (arg == "--help" || arg == "-h") {
            options.help = true;
            continue;
        }
        if (arg != "--host" && arg != "--port" && arg != "--history-file" && arg != "--database" &&
            arg != "--provider-timeout" && arg != "--model-dir" && arg != "--model-catalogue" &&
            arg != "--sherpa-onnx-dir" && arg != "--chinese-script" && arg != "--check-model" &&
            arg != "--check-manifest")
            throw std::invalid_argument("unknown option \"" + arg + "\"");
        // A value-taking option given as the last argument has nothing to consume.
        if (i + 1 >= argc)
            throw std::invalid_argument(arg + " needs a value");
        // The value is consumed even when it starts with "--", so "--host --port" sets the host to
        // "--port".
        const std::string value = argv[++i];
        // The final else handles --database, the one accepted name not tested before it.
        if (arg == "--host")
            options.host = value;
        else if (arg == "--port")
            options.port = parsePort(value);
        else if (arg == "--provider-timeout")
            options.providerTimeoutSeconds = parseNumber(arg, value, 1, 50);
        else if (arg == "--history-file")
            options.historyFile = value;
        else if (arg == "--model-dir")
            options.modelDir = value;
        else if (arg == "--model-catalogue")
            options.modelCatalogue = value;
        else if (arg == "--sherpa-onnx-dir")
            options.sherpaOnnxDir = value;
        else if (arg == "--check-model")
            options.checkModel = value;
        else if (arg == "--check-manifest")
            options.checkManifest = value;
        else if (arg == "--chinese-script") {
            // Only these three exact, lower-case names are accepted.
            if (value != "simplified" && value != "traditional" && value != "unchanged")
                throw std::invalid_argument(
                    "--chinese-script takes simplified, traditional or unchanged, not \"" + value + "\"");
            options.chineseScript = value;
        } else
            options.database = value;
    }
    return options;
}

int portOfUrl(const std::string& url) {
    const auto schemeEnd = url.find("://");
    const size_t hostStart = schemeEnd == std::string::npos ? 0 : schemeEnd + 3;
    // With no '/' after the host, find returns npos and substr keeps the rest of the string.
    const std::string authority = url.substr(hostStart, url.find('/', hostStart) - hostStart);
    const auto bracket = authority.rfind(']');
    const auto colon = authority.rfind(':');
    if (colon != std::string::npos && (bracket == std::string::npos || colon > bracket))
        return parsePort(authority.substr(colon + 1));
    return url.rfind("https://", 0) == 0 ? 443 : 80;
}

bool isLoopbackHost(const std::string& host) {
    // Names are compared as written: "127.0.0.1.example.com" is a name that anyone
    // can point anywhere, only a literal address of the loopback range counts.
    std::string name = host;
    // Strips one pair of brackets, as in "[::1]"; "[]" is too short to be stripped and then fails
    // both parses below.
    if (name.size() > 2 && name.front() == '[' && name.back() == ']')
        name = name.substr(1, name.size() - 2);
    // Matches exactly "localhost" in any letter case; a name such as "a.localhost" does not match.
    if (name.size() == 9 && strncasecmp(name.c_str(), "localhost", 9) == 0)
        return true;
    in_addr v4{};
    if (inet_pton(AF_INET, name.c_str(), &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    // For IPv6, only ::1 itself counts.
    return inet_pton(AF_INET6, name.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

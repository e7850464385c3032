/*
 * Runs the models subcommand as an HTTP client of a pelkora-server on loopback: it parses the
 * arguments, sends the requests for the chosen action to the /v1/local/models routes and turns the
 * answers into printed text and an exit code. Every request goes through call, which maps a
 * missing server, a refusal or a failure to the codes 3, 4 and 1 and otherwise hands back the
 * parsed body. list prints that body through printList, and remove and use print a one-line
 * confirmation. install polls the list every half second and feeds the named model's entry to
 * ProgressPrinter until the state settles.
 */
#include "models_command.h"

#include "model_manager.h"

#include <chrono>
#include <cstdio>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>

using nlohmann::json;

// Printed to stdout for --help and to stderr on wrong usage; the exit codes it lists are the
// constants defined below.
const char* const kModelsUsage =
    "Usage: pelkora-server models [--port PORT] list\n"
    "       pelkora-server models [--port PORT] install NAME [--mirror MIRROR]\n"
    "       pelkora-server models [--port PORT] remove NAME\n"
    "       pelkora-server models [--port PORT] use NAME\n"
    "\n"
    "Manages the offline recognition models of the pelkora-server running on this\n"
    "machine (at PORT, by default the app's). install shows the download until the\n"
    "model is installed; interrupting it leaves the download running in the server.\n"
    "MIRROR is \"auto\" (the quickest to answer) or one of the ids that list shows;\n"
    "it is kept as the choice for later downloads.\n"
    "\n"
    "Exit codes: 0 done, 1 the operation failed, 2 wrong usage, 3 no server answers,\n"
    "4 the server refused (unknown model, not installed, too little disk space).\n";

namespace {

// Exit codes of runModelsCommand; they must agree with the usage text and with the comment on
// runModelsCommand in the header.
constexpr int kFailed = 1;
constexpr int kUsage = 2;
constexpr int kNoServer = 3;
constexpr int kRefused = 4;

// Maps the server's state names to the words printed in list and progress output; a state missing
// here is printed under its raw name.
const std::map<std::string, std::string> kStateWords = {
    {"not_installed", "未安装"}, {"downloading", "下载中"}, {"paused", "已暂停"},
    {"verifying", "校验中"},     {"installed", "已安装"},   {"active", "使用中"},
};

// exit is 0 with body holding the parsed JSON object, or one of the nonzero codes above with an
// empty body.
struct Answer {
    int exit = 0;
    json body;
};

// Any method other than GET is sent as a POST with a JSON body, so body only matters for POSTs.
// Each failure prints its own message to stderr, so callers only pass exit on.
Answer call(httplib::Client& client, const std::string& method, const std::string& path,
            const std::string& body = {}) {
    const auto result = method == "GET" ? client.Get(path) : client.Post(path, body, "application/json");
    // An empty result means no HTTP answer came at all, such as a refused connection or a timeout,
    // and is reported as no server.
    if (!result) {
        std::fprintf(stderr,
                     "pelkora-server models: no pelkora-server answers on this port; start it first\n");
        return {kNoServer, {}};
    }
    // Parsed without exceptions: a body that is not JSON becomes a discarded value instead of
    // throwing.
    auto parsed = json::parse(result->body, nullptr, false);
    // A non-200 answer shows the server's detail field when the body is a JSON object, else the
    // raw body. A 5xx status counts as a failure (1), and any other status, e.g. 404, counts as a
    // refusal (4).
    if (result->status != 200) {
        const std::string detail = parsed.is_object() ? parsed.value("detail", result->body) : result->body;
        std::fprintf(stderr, "pelkora-server models: %s\n", detail.c_str());
        return {result->status >= 500 ? kFailed : kRefused, {}};
    }
    if (!parsed.is_object()) {
        std::fprintf(stderr, "pelkora-server models: the server's answer is not the model list\n");
        return {kFailed, {}};
    }
    return {0, std::move(parsed)};
}

// nullptr when the list has no models array or no entry with exactly that name.
const json* modelIn(const json& list, const std::string& name) {
    for (const auto& model : list.value("models", json::array()))
        if (model.value("name", "") == name)
            return &model;
    return nullptr;
}

// Prints the recognizer and the active model when there is one, then the chosen mirror with the
// ids to choose from, then one row per model: name, state word, a size and the title.
void printList(const json& list) {
    std::printf("识别：%s", list.value("recognizer", "").c_str());
    if (list["activeModel"].is_string())
        std::printf("（%s）", list["activeModel"].get<std::string>().c_str());
    std::printf("\n镜像：%s（可选：", list.value("mirror", "").c_str());
    bool first = true;
    for (const auto& mirror : list.value("mirrors", json::array())) {
        std::printf("%s%s", first ? "" : " ", mirror.value("id", "").c_str());
        first = false;
    }
    std::printf("）\n");
    for (const auto& model : list.value("models", json::array())) {
        const std::string state = model.value("state", "");
        const auto word = kStateWords.find(state);
        // A positive diskBytes shows the space the model takes; zero or a missing value shows its
        // download size from downloadBytes instead.
        const int64_t disk = model.value("diskBytes", int64_t{0});
        std::printf("%-24s %-10s %s  %s\n", model.value("name", "").c_str(),
                    word == kStateWords.end() ? state.c_str() : word->second.c_str(),
                    disk > 0 ? ("占用 " + readableSize(disk)).c_str()
                             : ("下载 " + readableSize(model.value("downloadBytes", int64_t{0}))).c_str(),
                    model.value("title", "").c_str());
    }
}

// Formats seconds as minutes:seconds with unpadded minutes, e.g. 125 gives 2:05 and 3725 gives
// 62:05.
std::string clock(int64_t seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(seconds / 60),
                  static_cast<long long>(seconds % 60));
    return text;
}

// One progress report: a bar redrawn in place on a terminal, else a line per
// tenth of the way and per state.
class ProgressPrinter {
public:
    // terminal selects the bar redrawn in place; false gives the line-per-change output.
    explicit ProgressPrinter(bool terminal)
        : m_terminal(terminal) {}

    void show(const json& model) {
        const std::string state = model.value("state", "");
        const int64_t done = model.value("doneBytes", int64_t{0});
        // total is at least 1, so a missing size never divides by zero. percent is capped at 100,
        // e.g. done 150 with total 0 becomes 150 * 100 / 1 = 15000, printed as 100.
        const int64_t total = std::max<int64_t>(model.value("totalBytes", int64_t{0}), 1);
        const int percent = static_cast<int>(std::min<int64_t>(done * 100 / total, 100));
        const int64_t rate = model.value("bytesPerSecond", int64_t{0});
        std::string line = kStateWords.count(state) ? kStateWords.at(state) : state;
        // Only a download adds percent, done/total, the rate when it is positive and the time left
        // when the server sends secondsLeft.
        if (state == "downloading") {
            line += " " + std::to_string(percent) + "%  " + readableSize(done) + " / " + readableSize(total);
            if (rate > 0)
                line += "  " + readableSize(rate) + "/s";
            if (model["secondsLeft"].is_number())
                line += "  剩余 " + clock(model["secondsLeft"].get<int64_t>());
        }
        if (m_terminal) {
            constexpr int kWidth = 30;
            // Only a download fills the bar: 45% of 30 columns gives 13 '#' by integer division
            // and 17 '.'; other states print no bar.
            const int filled = state == "downloading" ? percent * kWidth / 100 : 0;
            const std::string bar = state == "downloading" ? "[" + std::string(filled, '#') +
                                                                 std::string(kWidth - filled, '.') + "] "
                                                           : std::string();
            // \r returns to the line start and \033[K clears the rest of the line, so a shorter
            // line leaves nothing of the previous draw behind.
            std::printf("\r\033[K%s%s", bar.c_str(), line.c_str());
            std::fflush(stdout);
            m_drawn = true;
            return;
        }
        // In line mode a line is printed only when the state or the tenth changes, so a download
        // prints at 0%, 10%, 20% and so on. Other states use -1, so each new state prints once.
        const int tenth = state == "downloading" ? percent / 10 : -1;
        if (state != m_lastState || tenth != m_lastTenth) {
            std::printf("%s\n", line.c_str());
            std::fflush(stdout);
        }
        m_lastState = state;
        m_lastTenth = tenth;
    }

    // Ends the redrawn line so that later output starts on its own line; in line mode every line
    // already ends with a newline.
    void end() {
        if (m_terminal && m_drawn)
            std::printf("\n");
    }

private:
    bool m_terminal;
    // Set once the bar has been drawn, so end adds no empty line when nothing was shown.
    bool m_drawn = false;
    std::string m_lastState;
    int m_lastTenth = -1;
};

// Sets the mirror first when one is given, then asks the server to install. It returns 0 once the
// model is installed or active, 1 when the download stops in another state, and a failed request's
// own code.
int install(httplib::Client& client, const std::string& name, const std::optional<std::string>& mirror) {
    if (mirror) {
        const auto chosen = call(client, "POST", "/v1/local/models/mirror", json{{"mirror", *mirror}}.dump());
        if (chosen.exit)
            return chosen.exit;
    }
    // The install answer is itself a model list, so the loop reads it the same way as each later
    // GET.
    auto answer = call(client, "POST", "/v1/local/models/" + name + "/install");
    ProgressPrinter progress(::isatty(STDOUT_FILENO));
    for (;;) {
        if (answer.exit) {
            progress.end();
            return answer.exit;
        }
        const json* model = modelIn(answer.body, name);
        // A list without the named model ends with 1.
        if (!model)
            return kFailed;
        const std::string state = model->value("state", "");
        // Both installed and active count as done; the final state is shown once more so that the
        // output ends on it.
        if (state == "installed" || state == "active") {
            progress.show(*model);
            progress.end();
            return 0;
        }
        // Any other state, such as paused or not_installed, means the download stopped. The
        // server's error message is shown when it sends one, else a note that the download was
        // paused or cancelled.
        if (state != "downloading" && state != "verifying") {
            progress.end();
            const auto& error = (*model)["error"];
            std::fprintf(stderr, "pelkora-server models: %s\n",
                         error.is_object() ? error.value("message", "").c_str()
                                           : "下载已停止（已暂停或已取消）。");
            return kFailed;
        }
        progress.show(*model);
        // Polls the full list every half second.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        answer = call(client, "GET", "/v1/local/models");
    }
}

} // namespace

// argv[0] is the subcommand word and is skipped. Options may stand anywhere among the words, and
// --help or -h returns 0 at once.
int runModelsCommand(int argc, char** argv, int defaultPort) {
    int port = defaultPort;
    std::optional<std::string> mirror;
    std::vector<std::string> words;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kModelsUsage, stdout);
            return 0;
        }
        if (arg == "--port" || arg == "--mirror") {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "pelkora-server models: %s needs a value\n\n%s", arg.c_str(),
                             kModelsUsage);
                return kUsage;
            }
            const std::string value = argv[++i];
            if (arg == "--mirror") {
                mirror = value;
            } else {
                char* end = nullptr;
                // strtol must consume the whole value and give 1 to 65535, so 8080x or 0 are
                // rejected with code 2.
                port = static_cast<int>(std::strtol(value.c_str(), &end, 10));
                if (*end || port <= 0 || port > 65535) {
                    std::fprintf(stderr, "pelkora-server models: --port needs a port number\n");
                    return kUsage;
                }
            }
            continue;
        }
        words.push_back(arg);
    }
    // list takes no name and every other action exactly one; --mirror is accepted only with
    // install. For example, install alone or list foo prints the usage and returns 2.
    const bool needsName = !words.empty() && words[0] != "list";
    const bool known = !words.empty() && (words[0] == "list" || words[0] == "install" ||
                                          words[0] == "remove" || words[0] == "use");
    if (!known || words.size() != (needsName ? 2u : 1u) || (mirror && words[0] != "install")) {
        std::fprintf(stderr, "%s", kModelsUsage);
        return kUsage;
    }

    // The server is always reached on IPv4 loopback. The 3 s connect timeout makes a missing
    // server fail quickly, and the 60 s read timeout covers a POST that may wait for a download to
    // stop.
    httplib::Client client("127.0.0.1", port);
    client.set_connection_timeout(std::chrono::seconds(3));
    client.set_read_timeout(std::chrono::seconds(60));
    if (words[0] == "list") {
        const auto answer = call(client, "GET", "/v1/local/models");
        if (!answer.exit)
            printList(answer.body);
        return answer.exit;
    }
    if (words[0] == "install")
        return install(client, words[1], mirror);
    // remove and use share one route shape: POST /v1/local/models/NAME/remove or /use.
    const auto answer = call(client, "POST", "/v1/local/models/" + words[1] + "/" + words[0]);
    if (answer.exit)
        return answer.exit;
    std::printf(words[0] == "remove" ? "已删除 %s\n" : "已改用 %s\n", words[1].c_str());
    return 0;
}

// Backend calls: each prints the answer as received, or reports the failure.

#include "commands.h"
#include "services/api_client.h"

namespace {

// Builds the table of backend commands. Each command reads its arguments through the Invocation,
// calls the matching ApiClient method, prints the answer with printJson (printHistory for history)
// and returns exit status 0. Every command takes its options and positionals and calls expectEnd()
// before api() is reached, so a leftover argument fails as a usage error before any request is
// sent. Failures thrown by the client are not caught here; they propagate to the caller.
QCoro::Task<int> health(Cli::Invocation& invocation) {
    invocation.expectEnd();
    // Unlike the account screen, which only shows whether there is an answer,
    // this says why there is none.
    Cli::printJson(co_await invocation.api().probeHealth());
    co_return 0;
}

QCoro::Task<int> transcribe(Cli::Invocation& invocation) {
    const std::optional<QString> mime = invocation.takeOption("mime");
    const std::optional<QString> duration = invocation.takeOption("duration-ms");
    // Options are taken first because takePositional returns the first argument not starting with
    // "--". If it ran first on "--mime audio/wav a.m4a", it would take "audio/wav" as FILE.
    const QString path = invocation.takePositional("FILE");
    invocation.expectEnd();
    bool durationOk = true;
    // Without --duration-ms the duration is 0 and durationOk stays true. A value such as "abc" or
    // "1.5" makes toLongLong set durationOk to false, which is refused below.
    const qint64 durationMs = duration ? duration->toLongLong(&durationOk) : 0;
    if (!durationOk) {
        throw Cli::UsageError("--duration-ms needs a whole number");
    }
    // Opens the file only to raise FileError early; the returned size is discarded and the path
    // itself is what transcribe receives.
    Cli::checkInputFile(path);
    // The recorder names its files this way: WAV only when the name says so.
    const QString mimeType = mime.value_or(path.contains(QLatin1String("wav")) ? QStringLiteral("audio/wav")
                                                                               : QStringLiteral("audio/mp4"));
    // The mimeType above uses --mime when it is given. Otherwise "/tmp/a.wav" gives audio/wav and
    // "/tmp/a.m4a" gives audio/mp4; contains() is case-sensitive and looks at the whole path.
    Cli::printJson(co_await invocation.api().transcribe(path, durationMs, mimeType));
    co_return 0;
}

QCoro::Task<int> polish(Cli::Invocation& invocation) {
    const QString text = invocation.takePositional("TEXT");
    invocation.expectEnd();
    // The polish result is turned into JSON with toJson() before printing, while the other results
    // go to printJson as returned.
    Cli::printJson((co_await invocation.api().polish(text)).toJson());
    co_return 0;
}

// Accepts only "zh" or "en". A missing option is also a usage error, so both --from and --to are
// required; the same code for both is accepted.
QString language(Cli::Invocation& invocation, const char* option) {
    const std::optional<QString> code = invocation.takeOption(option);
    if (!code || (*code != QLatin1String("zh") && *code != QLatin1String("en"))) {
        throw Cli::UsageError(std::string("--") + option + " must be zh or en");
    }
    return *code;
}

QCoro::Task<int> translate(Cli::Invocation& invocation) {
    // --from is read before --to, so when both are wrong the message names --from.
    const QString from = language(invocation, "from");
    const QString to = language(invocation, "to");
    const QString text = invocation.takePositional("TEXT");
    invocation.expectEnd();
    Cli::printJson(co_await invocation.api().translate(text, from, to));
    co_return 0;
}

QCoro::Task<int> speakEdit(Cli::Invocation& invocation) {
    // --instruction is taken before TEXT so its value is not taken as the text.
    const std::optional<QString> instruction = invocation.takeOption("instruction");
    if (!instruction) {
        throw Cli::UsageError("--instruction is required");
    }
    const QString text = invocation.takePositional("TEXT");
    invocation.expectEnd();
    Cli::printJson(co_await invocation.api().speakEdit(text, *instruction));
    co_return 0;
}

QCoro::Task<int> session(Cli::Invocation& invocation) {
    const QString id = invocation.takePositional("ID");
    invocation.expectEnd();
    Cli::printJson(co_await invocation.api().recordingSession(id));
    co_return 0;
}

QCoro::Task<int> history(Cli::Invocation& invocation) {
    invocation.expectEnd();
    // printHistory writes the array one item at a time instead of building one JSON value.
    Cli::printHistory(co_await invocation.api().history());
    co_return 0;
}

} // namespace

// Each entry holds the name, the synopsis shown in the usage (empty when the command takes no
// arguments), and the coroutine to run.
std::vector<Cli::Command> apiCommands() {
    return {
        {QStringLiteral("health"), QString(), health},
        {QStringLiteral("transcribe"), QStringLiteral("FILE [--mime TYPE] [--duration-ms N]"), transcribe},
        {QStringLiteral("polish"), QStringLiteral("TEXT"), polish},
        {QStringLiteral("translate"), QStringLiteral("TEXT --from zh|en --to en|zh"), translate},
        {QStringLiteral("speak-edit"), QStringLiteral("TEXT --instruction TEXT"), speakEdit},
        {QStringLiteral("session"), QStringLiteral("ID"), session},
        {QStringLiteral("history"), QString(), history},
    };
}

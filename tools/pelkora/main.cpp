// pelkora: the command line over the app's services, for scripting and for
// checking the system from outside.

#include "commands.h"
#include "platform/app_identity.h"

#include <QCoreApplication>
#include <cstdio>

namespace {

/// Every command group; a new group adds one line here.
constexpr CommandGroup kGroups[] = {
    apiCommands,        recordCommands,    boxCommands, localCommands,
    dictionaryCommands, workbenchCommands, imeCommands,
};

// Commands are appended in kGroups order, and usageText lists them and find_if searches them in
// that same order; if two names repeat, the earlier group's command is the one that runs.
std::vector<Cli::Command> allCommands() {
    std::vector<Cli::Command> commands;
    for (const CommandGroup group : kGroups) {
        for (Cli::Command& command : group()) {
            commands.push_back(std::move(command));
        }
    }
    return commands;
}

// One line per command: the name, then the synopsis when it is not empty.
QString usageText(const std::vector<Cli::Command>& commands) {
    QString text = QStringLiteral("usage: pelkora [--api-base-url URL] COMMAND ...\ncommands:\n");
    for (const Cli::Command& command : commands) {
        text += QStringLiteral("  ") + command.name;
        if (!command.synopsis.isEmpty()) {
            text += QLatin1Char(' ') + command.synopsis;
        }
        text += QLatin1Char('\n');
    }
    return text;
}

void print(std::FILE* stream, const QString& text) {
    // The UTF-8 bytes are written as they are, with no printf format, so the Chinese messages
    // reach the stream unchanged.
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
}

/// A bad command line: the problem and the usage on stderr.
int usage(const std::vector<Cli::Command>& commands, const std::string& problem) {
    print(stderr, QStringLiteral("pelkora: %1\n").arg(QString::fromStdString(problem)) + usageText(commands));
    return Cli::kUsageExit;
}

/// Asked for: the usage on stdout, and success.
int help(const std::vector<Cli::Command>& commands) {
    print(stdout, usageText(commands));
    return 0;
}

bool isHelpRequest(const QString& word) {
    // These words are accepted both among the leading options and in place of the command name.
    return word == QLatin1String("--help") || word == QLatin1String("-h") || word == QLatin1String("help");
}

/// Runs a command to its end; never throws (QCoro::waitFor would hang on a throw).
QCoro::Task<int> run(const Cli::Command& command, Cli::Invocation& invocation,
                     const std::vector<Cli::Command>& commands) {
    // A UsageError prints the usage instead; any other exception is kept and handed to
    // Cli::reportFailure, whose result becomes the exit status.
    std::exception_ptr failure;
    try {
        co_return co_await command.run(invocation);
    } catch (const Cli::UsageError& error) {
        co_return usage(commands, error.what());
    } catch (...) {
        failure = std::current_exception();
    }
    co_return Cli::reportFailure(failure);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    Platform::setApplicationIdentity();
    const std::vector<Cli::Command> commands = allCommands();

    // The program name is dropped; leading words that start with -- are global options, up to the
    // first word that does not.
    QStringList arguments = QCoreApplication::arguments().mid(1);
    std::optional<QString> apiBaseUrl;
    while (!arguments.isEmpty() && arguments.first().startsWith(QLatin1String("--"))) {
        const QString option = arguments.takeFirst();
        if (isHelpRequest(option)) {
            return help(commands);
        }
        // Both "--api-base-url URL" and "--api-base-url=URL" work; a bare --api-base-url at the
        // end has no value and falls through to the bad-option error.
        if (option == QLatin1String("--api-base-url") && !arguments.isEmpty()) {
            apiBaseUrl = arguments.takeFirst();
        } else if (option.startsWith(QLatin1String("--api-base-url="))) {
            apiBaseUrl = option.section(QLatin1Char('='), 1);
        } else {
            return usage(commands, "bad option: " + option.toStdString());
        }
    }
    if (arguments.isEmpty()) {
        return usage(commands, "no command given");
    }
    const QString name = arguments.takeFirst();
    if (isHelpRequest(name)) {
        return help(commands);
    }
    const auto command = std::find_if(commands.begin(), commands.end(),
                                      [&name](const Cli::Command& c) { return c.name == name; });
    if (command == commands.end()) {
        return usage(commands, "unknown command: " + name.toStdString());
    }
    // The words after the command name and the base URL (empty when not given) go to the command
    // through its Invocation.
    Cli::Invocation invocation(apiBaseUrl, arguments);
    // waitFor runs the event loop until run ends; run catches everything, so a throw cannot leave
    // it hanging.
    return QCoro::waitFor(run(*command, invocation, commands));
}

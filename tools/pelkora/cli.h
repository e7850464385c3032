#pragma once

#include "models/history_item.h"
#include "models/json_members.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

class ApiClient;
class ServiceRegistry;

/// What every command group of the `pelkora` command line shares: the parsed
/// global options, argument reading, and the one way output and failures are
/// written.
namespace Cli {

/// Exit status for a bad command line (after the usage message).
constexpr int kUsageExit = 64;

/// A bad command line: main() prints the message and the usage, exits with kUsageExit.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// A file named on the command line cannot be read or written: reported as it
/// stands, not as a failure of the backend or the history.
class FileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// The whole content of @p path; FileError when it cannot be read.
[[nodiscard]] QByteArray readInputFile(const QString& path);

/// The size of @p path, a file that is sent from disk as it is read; FileError
/// when it cannot be opened.
qint64 checkInputFile(const QString& path);

/// One run of one command: its arguments and the services it may use.
class Invocation {
public:
    /// @p apiBaseUrl: the --api-base-url given; without one the app's own
    /// address is used (environment, else settings, else the default).
    Invocation(std::optional<QString> apiBaseUrl, QStringList arguments);
    ~Invocation();

    /// The next argument that is not an option; UsageError when none is left.
    [[nodiscard]] QString takePositional(const char* what);
    /// The value of "--name VALUE" or "--name=VALUE" wherever it stands, or none.
    [[nodiscard]] std::optional<QString> takeOption(const char* name);
    /// UsageError when arguments are left over.
    void expectEnd() const;

    /// The registry of services, with the client aimed at --api-base-url if given.
    [[nodiscard]] ServiceRegistry& registry();
    [[nodiscard]] ApiClient& api();

private:
    std::optional<QString> m_apiBaseUrl;
    QStringList m_arguments;
    std::unique_ptr<ServiceRegistry> m_registry;
};

/// One command: its name, its arguments as shown in the usage, and its action,
/// which returns the exit status. Failures it throws are reported by main().
struct Command {
    QString name;
    QString synopsis;
    std::function<QCoro::Task<int>(Invocation&)> run;
};

/// Takes the next positional argument as the subcommand of @p group and returns
/// its action from @p table; UsageError when the table has no such name.
template <typename Action, size_t N>
const Action& takeSubcommand(Invocation& invocation, const std::pair<QString, Action> (&table)[N],
                             const char* group) {
    const QString name = invocation.takePositional("SUBCOMMAND");
    for (const auto& [entry, action] : table) {
        if (entry == name) {
            return action;
        }
    }
    throw UsageError(std::string("unknown ") + group + " command: " + name.toStdString());
}

/// Prints @p value as compact JSON on one line of standard output.
void printJson(const Json::Value& value);

/// Prints @p items as printJson() prints an array of their stored forms, one
/// item at a time: a long history is never held twice more as JSON.
void printHistory(const QList<HistoryItem>& items);

/// Writes @p line and a newline to standard error.
void printError(const QString& line);

/// Writes the user text of @p failure and a newline to standard error; returns
/// the exit status: 2 when it means the network is down, else 1.
int reportFailure(std::exception_ptr failure);

} // namespace Cli

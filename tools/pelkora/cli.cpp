/*
 * Shared command-line plumbing. An Invocation holds the remaining arguments: commands consume them
 * with takeOption and takePositional and close with expectEnd. It builds the ServiceRegistry
 * lazily on the first registry() or api() call, so commands that never reach the backend never
 * create one. The file helpers turn open and read failures into FileError carrying the file name
 * and Qt's error text. Output is written as UTF-8 bytes to stdout and stderr, and reportFailure
 * maps a thrown exception to a message and an exit status.
 */
#include "cli.h"

#include "app/service_registry.h"
#include "services/api_client.h"
#include "services/api_errors.h"

#include <QFile>
#include <cstdio>

namespace Cli {

Invocation::Invocation(std::optional<QString> apiBaseUrl, QStringList arguments)
    : m_apiBaseUrl(std::move(apiBaseUrl))
    , m_arguments(std::move(arguments)) {}

Invocation::~Invocation() = default;

// Removes the first argument not starting with "--", scanning from the front. An option's value is
// not recognised as one, so options that take values must be taken before positionals; "-x" counts
// as a positional.
QString Invocation::takePositional(const char* what) {
    for (qsizetype i = 0; i < m_arguments.size(); ++i) {
        if (!m_arguments[i].startsWith(QLatin1String("--"))) {
            return m_arguments.takeAt(i);
        }
    }
    throw UsageError(std::string("missing ") + what);
}

// Removes and returns the value of the first exact "--name VALUE" pair or "--name=VALUE" item. For
// example, ["a","--mime","x"] leaves ["a"] and returns "x". A repeated option needs repeated
// calls. "--name" as the last argument throws, and "--name=" yields an empty string.
std::optional<QString> Invocation::takeOption(const char* name) {
    const QString flag = QStringLiteral("--") + QLatin1String(name);
    for (qsizetype i = 0; i < m_arguments.size(); ++i) {
        if (m_arguments[i] == flag) {
            if (i + 1 >= m_arguments.size()) {
                throw UsageError(flag.toStdString() + " needs a value");
            }
            // removeAt shifts the value into index i, so takeAt(i) returns it.
            m_arguments.removeAt(i);
            return m_arguments.takeAt(i);
        }
        if (m_arguments[i].startsWith(flag + QLatin1Char('='))) {
            // mid skips "--", the name and "=", so "--mime=audio/wav" yields "audio/wav".
            return m_arguments.takeAt(i).mid(flag.size() + 1);
        }
    }
    return std::nullopt;
}

void Invocation::expectEnd() const {
    if (!m_arguments.isEmpty()) {
        throw UsageError("unexpected argument: " + m_arguments.first().toStdString());
    }
}

// Created once and kept for the Invocation's lifetime. With --api-base-url the registry gets a
// factory for an ApiClient on that URL; otherwise the Overrides stay empty.
ServiceRegistry& Invocation::registry() {
    if (!m_registry) {
        ServiceRegistry::Overrides overrides;
        if (m_apiBaseUrl) {
            // The URL is copied into the lambda, so the factory does not refer back to this
            // Invocation.
            overrides.apiClient = [url = *m_apiBaseUrl] {
                return std::make_unique<ApiClient>(url);
            };
        }
        m_registry = std::make_unique<ServiceRegistry>(std::move(overrides));
    }
    return *m_registry;
}

ApiClient& Invocation::api() {
    return registry().apiClientProvider();
}

namespace {

[[noreturn]] void unreadable(const QFile& file) {
    throw FileError(
        (QStringLiteral("无法读取 ") + file.fileName() + QStringLiteral("：") + file.errorString())
            .toStdString());
}

} // namespace

QByteArray readInputFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        unreadable(file);
    }
    QByteArray content = file.readAll();
    // readAll returns what it got even after a read error, so the error state is checked
    // separately before the content is returned.
    if (file.error() != QFileDevice::NoError) {
        unreadable(file);
    }
    return content;
}

qint64 checkInputFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        unreadable(file);
    }
    return file.size();
}

void printJson(const Json::Value& value) {
    const std::string line = value.dump() + '\n';
    std::fwrite(line.data(), 1, line.size(), stdout);
}

void printHistory(const QList<HistoryItem>& items) {
    std::fputc('[', stdout);
    for (qsizetype i = 0; i < items.size(); ++i) {
        // A comma precedes every item but the first, so an empty list prints "[]".
        const std::string text = (i == 0 ? "" : ",") + items[i].toJson().dump();
        std::fwrite(text.data(), 1, text.size(), stdout);
    }
    std::fputs("]\n", stdout);
}

void printError(const QString& line) {
    const QByteArray bytes = (line + QLatin1Char('\n')).toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
}

// Rethrows the exception to dispatch on its type. FileError prints its own message and returns 1.
// ApiLocalServiceDownException returns 2. Anything else is described by describeApiError,
// returning 2 when looksLikeOffline says so and 1 otherwise.
int reportFailure(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const FileError& error) {
        printError(QString::fromUtf8(error.what()));
        return 1;
    } catch (const ApiLocalServiceDownException&) {
        // Unreachable, like a network that is down: the same exit status.
        printError(describeApiError(failure));
        return 2;
    } catch (...) {
    }
    // The empty catch-all only ends the try block; the same exception_ptr is then described.
    printError(describeApiError(failure));
    return looksLikeOffline(failure) ? 2 : 1;
}

} // namespace Cli

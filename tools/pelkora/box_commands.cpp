// box: a box as the app opens it (lock, repair, settled files), for looking
// into and changing box files from outside. Console lines of the store go to
// standard error.

#include "box_store/box_store.h"
#include "commands.h"
#include "models/api_exceptions.h"

namespace {

/// A key as `box dump` shows it: JSON, so 7 is an integer key and "7" a string
/// key. Text that is not JSON is a string key as it stands.
BoxKey parseKey(const QString& text) {
    Json::Value key;
    try {
        key = Json::parse(text.toUtf8());
    } catch (const ApiFormatException&) {
        return text;
    }
    if (key.is_string()) {
        return QString::fromStdString(key.get<std::string>());
    }
    if (key.is_number_integer()) {
        return BoxFormat::integerKey(key.get<qint64>());
    }
    throw Cli::UsageError("KEY must be a string or a whole number: " + text.toStdString());
}

Json::Value keyJson(const BoxKey& key) {
    if (const auto* number = std::get_if<quint32>(&key)) {
        return *number;
    }
    return std::get<QString>(key).toStdString();
}

using Action = QCoro::Task<> (*)(Box& box, Cli::Invocation& invocation);

QCoro::Task<> dump(Box& box, Cli::Invocation& invocation) {
    invocation.expectEnd();
    for (const auto& [key, value] : box.entries()) {
        Json::Value line = Json::Value::object();
        line["key"] = keyJson(key);
        line["value"] = value.toStdString();
        Cli::printJson(line);
    }
    co_return;
}

QCoro::Task<> stat(Box& box, Cli::Invocation& invocation) {
    invocation.expectEnd();
    Json::Value line = Json::Value::object();
    line["entries"] = box.size();
    line["stale"] = box.fileStats().stale;
    line["bytes"] = box.fileStats().length;
    Cli::printJson(line);
    co_return;
}

QCoro::Task<> put(Box& box, Cli::Invocation& invocation) {
    const BoxKey key = parseKey(invocation.takePositional("KEY"));
    const QString value = invocation.takePositional("VALUE");
    invocation.expectEnd();
    co_await box.put(key, value.toUtf8());
}

QCoro::Task<> remove(Box& box, Cli::Invocation& invocation) {
    const BoxKey key = parseKey(invocation.takePositional("KEY"));
    invocation.expectEnd();
    co_await box.remove(key);
}

QCoro::Task<> clear(Box& box, Cli::Invocation& invocation) {
    invocation.expectEnd();
    Cli::printJson(co_await box.clear());
}

QCoro::Task<> compact(Box& box, Cli::Invocation& invocation) {
    invocation.expectEnd();
    co_await box.compact();
}

QCoro::Task<int> runBox(Cli::Invocation& invocation) {
    static const std::pair<QString, Action> kActions[] = {
        {QStringLiteral("dump"), dump},   {QStringLiteral("stat"), stat},
        {QStringLiteral("put"), put},     {QStringLiteral("delete"), remove},
        {QStringLiteral("clear"), clear}, {QStringLiteral("compact"), compact},
    };
    const Action action = Cli::takeSubcommand(invocation, kActions, "box");
    const QString directory = invocation.takePositional("DIR");
    const QString boxName = invocation.takePositional("NAME");
    BoxStore store(directory);
    std::shared_ptr<Box> box = co_await store.openBox(boxName);
    std::exception_ptr failure;
    try {
        co_await action(*box, invocation);
    } catch (...) {
        failure = std::current_exception();
    }
    // Closed on every way out, so no lock file is left behind.
    co_await box->close();
    if (failure) {
        std::rethrow_exception(failure);
    }
    co_return 0;
}

} // namespace

std::vector<Cli::Command> boxCommands() {
    return {
        {QStringLiteral("box"),
         QStringLiteral("dump|stat|clear|compact DIR NAME, put DIR NAME KEY VALUE, delete DIR NAME KEY"),
         runBox},
    };
}

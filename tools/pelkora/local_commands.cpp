// local: the history store on this device, as the app keeps it.

#include "box_store/box_store.h"
#include "commands.h"
#include "models/api_exceptions.h"
#include "platform/app_identity.h"
#include "services/api_answers.h"
#include "services/local_store.h"

namespace {

/// The items of a JSON array in the backend's history form.
QList<HistoryItem> readItems(const QString& path) {
    try {
        return ApiAnswers::decodeHistory(Cli::readInputFile(path));
    } catch (const ApiException& error) {
        throw Cli::FileError((QStringLiteral("无法读取 ") + path + QStringLiteral("：") + error.message() +
                              QStringLiteral("（需要历史记录的 JSON 数组）"))
                                 .toStdString());
    }
}

using Action = QCoro::Task<> (*)(LocalStore& store, Cli::Invocation& invocation);

QCoro::Task<> list(LocalStore& store, Cli::Invocation& invocation) {
    invocation.expectEnd();
    Cli::printHistory(store.loadHistory());
    co_return;
}

QCoro::Task<> remove(LocalStore& store, Cli::Invocation& invocation) {
    const QString id = invocation.takePositional("ID");
    invocation.expectEnd();
    co_await store.deleteHistoryItem(id);
}

QCoro::Task<> clear(LocalStore& store, Cli::Invocation& invocation) {
    invocation.expectEnd();
    co_await store.clearHistory();
}

QCoro::Task<> merge(LocalStore& store, Cli::Invocation& invocation) {
    const QString path = invocation.takePositional("FILE");
    invocation.expectEnd();
    co_await store.mergeHistoryFromRemote(readItems(path));
}

QCoro::Task<int> runLocal(Cli::Invocation& invocation) {
    static const std::pair<QString, Action> kActions[] = {
        {QStringLiteral("list"), list},
        {QStringLiteral("delete"), remove},
        {QStringLiteral("clear"), clear},
        {QStringLiteral("merge"), merge},
    };
    const Action action = Cli::takeSubcommand(invocation, kActions, "local");
    const QString directory = invocation.takeOption("data-dir").value_or(Platform::appDataDirectory());
    BoxStore boxes(directory);
    LocalStore store(boxes);
    co_await store.init();
    if (const QString notice = store.takeDamageNotice(); !notice.isEmpty()) {
        Cli::printError(notice);
    }
    co_await action(store, invocation);
    co_return 0;
}

} // namespace

std::vector<Cli::Command> localCommands() {
    return {
        {QStringLiteral("local"), QStringLiteral("list|clear, delete ID, merge FILE [--data-dir DIR]"),
         runLocal},
    };
}

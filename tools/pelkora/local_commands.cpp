// local: the history store on this device, as the app keeps it.

#include "box_store/box_store.h"
#include "commands.h"
#include "features/history/history_export.h"
#include "features/history/history_search.h"
#include "models/api_exceptions.h"
#include "platform/app_identity.h"
#include "services/api_answers.h"
#include "services/export_file.h"
#include "services/local_store.h"

namespace {

/// The items of a JSON array in the backend's history form.
QList<HistoryItem> readItems(const QString& path) {
    // Only an ApiException from reading or decoding is caught here; it becomes a Cli::FileError
    // whose message names the path and says that a JSON array of history items is needed.
    try {
        return ApiAnswers::decodeHistory(Cli::readInputFile(path));
    } catch (const ApiException& error) {
        throw Cli::FileError((QStringLiteral("无法读取 ") + path + QStringLiteral("：") + error.message() +
                              QStringLiteral("（需要历史记录的 JSON 数组）"))
                                 .toStdString());
    }
}

using Action = QCoro::Task<> (*)(LocalStore& store, Cli::Invocation& invocation);

// Each action takes its own positionals and options and calls expectEnd before touching the store,
// so the command line is checked before anything is read or changed.
QCoro::Task<> list(LocalStore& store, Cli::Invocation& invocation) {
    invocation.expectEnd();
    Cli::printHistory(store.loadHistory());
    co_return;
}

// The ID goes to deleteHistoryItem as given; nothing here checks that such an item exists.
QCoro::Task<> remove(LocalStore& store, Cli::Invocation& invocation) {
    const QString id = invocation.takePositional("ID");
    invocation.expectEnd();
    co_await store.deleteHistoryItem(id);
}

// Empties the whole device history; this code asks for no confirmation.
QCoro::Task<> clear(LocalStore& store, Cli::Invocation& invocation) {
    invocation.expectEnd();
    co_await store.clearHistory();
}

/// Adds a file's items to the device's history (not a backend answer: the
/// backend's next answer must not drop them).
QCoro::Task<> merge(LocalStore& store, Cli::Invocation& invocation) {
    const QString path = invocation.takePositional("FILE");
    invocation.expectEnd();
    // The file is read only after expectEnd, so a usage problem is reported before a file problem.
    co_await store.importHistory(readItems(path));
}

/// --since: a local day (its start) or a date-time.
qint64 sinceMicros(const QString& text) {
    // A plain date is tried first, so 2026-03-07 means local midnight of that day; only when that
    // fails is the text parsed as an ISO date-time.
    const QDate day = QDate::fromString(text, Qt::ISODate);
    QDateTime since = day.isValid() ? day.startOfDay() : QDateTime::fromString(text, Qt::ISODate);
    if (!since.isValid()) {
        throw Cli::UsageError("--since needs a date (2026-03-07) or a date-time (2026-03-07T09:00): " +
                              text.toStdString());
    }
    // Qt gives milliseconds and the filter counts microseconds: 1700000000000 ms becomes
    // 1700000000000000.
    return since.toMSecsSinceEpoch() * 1000;
}

QCoro::Task<> exportItems(LocalStore& store, Cli::Invocation& invocation) {
    // A missing --format is passed on as an empty name; the usage error below fires whenever
    // formatNamed finds no format.
    const QString formatName = invocation.takeOption("format").value_or(QString());
    const std::optional<HistoryExport::Format> format = HistoryExport::formatNamed(formatName);
    if (!format) {
        throw Cli::UsageError("--format must be md, txt, csv or json");
    }
    HistoryFilter filter;
    filter.query = invocation.takeOption("query").value_or(QString());
    filter.mode = invocation.takeOption("mode").value_or(QString());
    // An empty mode means no mode filter; any other value must match one of these four exactly,
    // case included.
    static const QStringList kModes{QStringLiteral("dictation"), QStringLiteral("translate"),
                                    QStringLiteral("speak_edit"), QStringLiteral("recording")};
    if (!filter.mode.isEmpty() && !kModes.contains(filter.mode)) {
        throw Cli::UsageError("--mode must be dictation, translate, speak_edit or recording");
    }
    // Without --since, filter.sinceMicros keeps its default.
    if (const std::optional<QString> since = invocation.takeOption("since")) {
        filter.sinceMicros = sinceMicros(*since);
    }
    const QString out = invocation.takePositional("OUT");
    invocation.expectEnd();
    // A search index is built over the whole loaded history on each run, and the filter selects
    // from it in memory.
    const QList<HistoryItem> items = HistorySearch::Index(store.loadHistory()).select(filter);
    try {
        ExportFile::write(out, HistoryExport::render(items, *format));
    } catch (const ExportFile::WriteError& error) {
        throw Cli::FileError(error.what());
    }
    std::printf("%s\n", qPrintable(QStringLiteral("已导出 %1 条到 %2").arg(items.size()).arg(out)));
    co_return;
}

QCoro::Task<int> runLocal(Cli::Invocation& invocation) {
    static const std::pair<QString, Action> kActions[] = {
        {QStringLiteral("list"), list},          {QStringLiteral("delete"), remove},
        {QStringLiteral("clear"), clear},        {QStringLiteral("merge"), merge},
        {QStringLiteral("export"), exportItems},
    };
    // The subcommand is resolved before the store is opened.
    const Action action = Cli::takeSubcommand(invocation, kActions, "local");
    const QString directory = invocation.takeOption("data-dir").value_or(Platform::appDataDirectory());
    BoxStore boxes(directory);
    LocalStore store(boxes);
    // init must finish before any action runs; a damage notice found while opening is printed but
    // does not stop the action.
    co_await store.init();
    if (const QString notice = store.takeDamageNotice(); !notice.isEmpty()) {
        Cli::printError(notice);
    }
    co_await action(store, invocation);
    // Failures reach the caller as exceptions; a normal end is exit status 0.
    co_return 0;
}

} // namespace

std::vector<Cli::Command> localCommands() {
    return {
        {QStringLiteral("local"),
         QStringLiteral("list|clear, delete ID, merge FILE, export --format md|txt|csv|json [--query Q] "
                        "[--mode M] [--since DATE] OUT [--data-dir DIR]"),
         runLocal},
    };
}

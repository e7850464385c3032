// dictionary: the personal dictionary on this device, as the app keeps it.

#include "box_store/box_store.h"
#include "commands.h"
#include "dictionary/dictionary_text_file.h"
#include "dictionary/personal_dictionary.h"
#include "platform/app_identity.h"
#include "services/local_store.h"

#include <QSaveFile>

namespace {

using Action = QCoro::Task<int> (*)(PersonalDictionary& dictionary, Cli::Invocation& invocation);

// Builds one list item: the term, the heard forms as an array (empty when there are none),
// exactOnly as "exact", and the fired value.
Json::Value listed(const DictionaryEntry& entry) {
    Json::Value heard = Json::Value::array();
    for (const QString& form : entry.heard) {
        heard.push_back(form.toStdString());
    }
    return {{"term", entry.term.toStdString()},
            {"heard", std::move(heard)},
            {"exact", entry.exactOnly},
            {"fired", entry.fired}};
}

// Prints every entry as one JSON array on one line, in the order entries() gives them.
QCoro::Task<int> list(PersonalDictionary& dictionary, Cli::Invocation& invocation) {
    invocation.expectEnd();
    Json::Value entries = Json::Value::array();
    for (const DictionaryEntry& entry : dictionary.entries()) {
        entries.push_back(listed(entry));
    }
    Cli::printJson(entries);
    co_return 0;
}

// Collects every --heard until takeOption finds no more. For example, "add X --heard a --heard b"
// gives heard [a, b].
QCoro::Task<int> add(PersonalDictionary& dictionary, Cli::Invocation& invocation) {
    DictionaryEntry entry;
    while (const std::optional<QString> form = invocation.takeOption("heard")) {
        entry.heard.append(*form);
    }
    // TERM is taken after all --heard options so that their values cannot be taken as the term.
    entry.term = invocation.takePositional("TERM");
    invocation.expectEnd();
    // Adding a term again adds its new heard forms to the ones it has.
    if (const std::optional<DictionaryEntry> known = dictionary.find(entry.term)) {
        // Stored forms come first and the new ones are appended. For example, stored [a] plus
        // given [a, b] becomes [a, a, b]; nothing here removes duplicates.
        entry.heard = known->heard + entry.heard;
        // exactOnly is kept from the stored entry. For a new term it keeps DictionaryEntry's
        // default.
        entry.exactOnly = known->exactOnly;
    }
    co_await dictionary.put(entry);
    co_return 0;
}

QCoro::Task<int> remove(PersonalDictionary& dictionary, Cli::Invocation& invocation) {
    const QString term = invocation.takePositional("TERM");
    invocation.expectEnd();
    // An unknown term prints a message and returns 1 without calling remove.
    if (!dictionary.find(term)) {
        Cli::printError(QStringLiteral("词典中没有“%1”").arg(term));
        co_return 1;
    }
    co_await dictionary.remove(term);
    co_return 0;
}

QCoro::Task<int> import(PersonalDictionary& dictionary, Cli::Invocation& invocation) {
    const QString path = invocation.takePositional("FILE");
    invocation.expectEnd();
    // An unreadable file throws FileError here, before anything is parsed or imported.
    const DictionaryTextFile::Parsed parsed = DictionaryTextFile::parse(Cli::readInputFile(path));
    for (const DictionaryTextFile::Problem& problem : parsed.problems) {
        Cli::printError(path + QStringLiteral("：") + DictionaryTextFile::describe(problem));
    }
    // The lines that parsed are imported even when other lines had problems; those problems are
    // only reported above.
    const PersonalDictionary::Imported imported = co_await dictionary.import(parsed.entries);
    Cli::printJson(Json::Value{{"added", imported.added},
                               {"updated", imported.updated},
                               {"refused", imported.refused},
                               {"bad_lines", parsed.problems.size()}});
    // Returns 0 only when no line was bad and no entry was refused. For example, 3 added with 1
    // bad line gives 1.
    co_return parsed.problems.isEmpty() && imported.refused == 0 ? 0 : 1;
}

QCoro::Task<int> exportTo(PersonalDictionary& dictionary, Cli::Invocation& invocation) {
    const QString path = invocation.takePositional("FILE");
    invocation.expectEnd();
    const QByteArray bytes = DictionaryTextFile::write(dictionary.entries());
    // QSaveFile replaces the target only on commit, so a failed export leaves any existing file as
    // it was.
    QSaveFile file(path);
    // A short write counts as a failure, as do a failed open and a failed commit.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        throw Cli::FileError(
            (QStringLiteral("无法写入 ") + path + QStringLiteral("：") + file.errorString()).toStdString());
    }
    co_return 0;
}

QCoro::Task<int> runDictionary(Cli::Invocation& invocation) {
    static const std::pair<QString, Action> kActions[] = {
        {QStringLiteral("list"), list},       {QStringLiteral("add"), add},
        {QStringLiteral("remove"), remove},   {QStringLiteral("import"), import},
        {QStringLiteral("export"), exportTo},
    };
    const Action action = Cli::takeSubcommand(invocation, kActions, "dictionary");
    // --data-dir is taken before the action reads its positionals, so its value cannot become TERM
    // or FILE.
    const QString directory = invocation.takeOption("data-dir").value_or(Platform::appDataDirectory());
    BoxStore boxes(directory);
    LocalStore store(boxes);
    // init() runs before dictionaryBox() is used; the dictionary works on the box the store
    // opened.
    co_await store.init();
    PersonalDictionary dictionary(store.dictionaryBox());
    // The action's exit status becomes the command's status.
    co_return co_await action(dictionary, invocation);
}

} // namespace

std::vector<Cli::Command> dictionaryCommands() {
    return {
        {QStringLiteral("dictionary"),
         QStringLiteral(
             "list, add TERM [--heard FORM]..., remove TERM, import FILE, export FILE [--data-dir DIR]"),
         runDictionary},
    };
}

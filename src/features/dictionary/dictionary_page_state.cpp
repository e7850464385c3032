/*
 * Backs the personal dictionary screen. componentComplete subscribes to the dictionary's changed
 * signal and builds the first rows, and refresh rebuilds the rows on every change or new search.
 * The start and cancel methods only set the editor's draft fields. Save, remove, import and export
 * each pass a guard that refuses while busy or unavailable, then run a coroutine that awaits the
 * dictionary or a worker thread and checks a QPointer to the page before it touches any member
 * again. Results reach the screen through changed() and a one-line message().
 */
#include "features/dictionary/dictionary_page_state.h"

#include "app/service_registry.h"
#include "dictionary/dictionary_text_file.h"
#include "dictionary/personal_dictionary.h"

#include <QCoro/QCoroFuture>
#include <QFile>
#include <QPointer>
#include <QRegularExpression>
#include <QSaveFile>
#include <QtConcurrent>
#include <stdexcept>

namespace {

// Splits the editor's heard text on full-width or ASCII commas, "、" or line breaks and drops empty
// pieces, so "甲，乙,,丙" gives three forms; pieces are not trimmed here, so "甲, 乙" keeps the space
// before 乙.
QStringList formsOf(const QString& heard) {
    static const QRegularExpression kSeparators(QStringLiteral("[，,、\\n]"));
    return heard.split(kSeparators, Qt::SkipEmptyParts);
}

/// What a file read on a worker gave: its bytes, or why there are none.
/// (A failure thrown on a pool thread would lose its message on the way back.)
struct ReadFile {
    QByteArray bytes;
    QString failure;
};

// Runs on a pool thread. It checks the size before reading, so a file over
// DictionaryTextFile::kMaxBytes is never loaded; a failure comes back as text in ReadFile.failure.
ReadFile readFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {{}, QStringLiteral("无法打开文件：%1").arg(file.errorString())};
    }
    if (file.size() > DictionaryTextFile::kMaxBytes) {
        return {{}, QStringLiteral("文件过大，不像是词典文件")};
    }
    return {file.readAll(), {}};
}

/// Writes @p bytes to @p path whole or not at all; returns why it failed, or nothing.
QString writeFile(const QString& path, const QByteArray& bytes) {
    // QSaveFile writes to a temporary file and replaces @p path only on commit(); a failed open or
    // a short write skips the commit and leaves any existing file untouched.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        return QStringLiteral("无法写入文件：%1").arg(file.errorString());
    }
    return {};
}

// Reads the exception's what() as UTF-8 for display in messages and editorError.
QString textOf(const std::exception& error) {
    return QString::fromUtf8(error.what());
}

} // namespace

DictionaryPageState::DictionaryPageState(QObject* parent)
    : PageState(parent) {}

void DictionaryPageState::componentComplete() {
    try {
        // From here on, refresh runs on every change of the dictionary, including fire counts
        // raised by dictations elsewhere; the refresh below builds the first rows.
        connect(&dictionary(), &PersonalDictionary::changed, this, &DictionaryPageState::refresh);
    } catch (const std::exception& error) {
        // The store did not open at start-up: the screen says so and offers nothing.
        m_unavailable = QStringLiteral("个人词典无法打开：") + textOf(error);
        Q_EMIT changed();
        return;
    }
    refresh();
}

PersonalDictionary& DictionaryPageState::dictionary() const {
    return registry().personalDictionaryProvider();
}

void DictionaryPageState::setQuery(const QString& query) {
    // An unchanged query is ignored, so no rebuild is needed. While the store is unavailable the
    // query is not even stored, because refresh would call dictionary() again.
    if (query == m_query || !m_unavailable.isEmpty()) {
        return;
    }
    m_query = query;
    refresh();
}

// An empty query, after trimming, keeps every entry; otherwise the term or the heard forms must
// contain it case-insensitively. Joining the forms with tabs lets one contains() test all of them.
// For example, the label reads "张三，常被识别为 章三、张山，已替换 2 次".
void DictionaryPageState::refresh() {
    const QString needle = m_query.trimmed();
    const QList<DictionaryEntry>& entries = dictionary().entries();
    m_rows.clear();
    for (const DictionaryEntry& entry : entries) {
        const bool matches = needle.isEmpty() || entry.term.contains(needle, Qt::CaseInsensitive) ||
                             entry.heard.join(QLatin1Char('\t')).contains(needle, Qt::CaseInsensitive);
        if (!matches) {
            continue;
        }
        const QString heard = entry.heard.join(QStringLiteral("、"));
        QString label = entry.term;
        if (!heard.isEmpty()) {
            label += QStringLiteral("，常被识别为 ") + heard;
        }
        if (entry.exactOnly) {
            label += QStringLiteral("，仅精确替换");
        }
        label += QStringLiteral("，已替换 %1 次").arg(entry.fired);
        m_rows.append(QVariantMap{{QStringLiteral("term"), entry.term},
                                  {QStringLiteral("heard"), heard},
                                  {QStringLiteral("heardText"), entry.heard.join(QStringLiteral("，"))},
                                  {QStringLiteral("exactOnly"), entry.exactOnly},
                                  {QStringLiteral("fired"), entry.fired},
                                  {QStringLiteral("label"), label}});
    }
    // The total counts every entry, not only the rows that match the search.
    m_total = int(entries.size());
    Q_EMIT changed();
}

void DictionaryPageState::startAdd(const QString& term, const QString& heard) {
    if (!m_unavailable.isEmpty()) {
        return;
    }
    m_editorOpen = true;
    // An empty editingTerm marks the editor as adding; runSave compares the saved term against it.
    m_editingTerm.clear();
    m_draftTerm = term;
    m_draftHeard = heard;
    m_draftExactOnly = false;
    m_editorError.clear();
    Q_EMIT changed();
}

void DictionaryPageState::startEdit(const QString& term) {
    if (!m_unavailable.isEmpty()) {
        return;
    }
    const std::optional<DictionaryEntry> entry = dictionary().find(term);
    // An unknown term leaves the editor as it was and emits nothing.
    if (!entry) {
        return;
    }
    m_editorOpen = true;
    m_editingTerm = entry->term;
    m_draftTerm = entry->term;
    // The forms are joined with "，" so that formsOf splits them back into the same list on save.
    m_draftHeard = entry->heard.join(QStringLiteral("，"));
    m_draftExactOnly = entry->exactOnly;
    m_editorError.clear();
    Q_EMIT changed();
}

void DictionaryPageState::cancelEdit() {
    // The draft fields are kept, but startAdd and startEdit overwrite all of them on the next
    // opening.
    m_editorOpen = false;
    m_editorError.clear();
    Q_EMIT changed();
}

void DictionaryPageState::save(const QString& term, const QString& heard, bool exactOnly) {
    // m_busy refuses a second action while one is running; the same guard repeats for remove,
    // import and export.
    if (!m_busy && m_unavailable.isEmpty()) {
        runSave(term, heard, exactOnly);
    }
}

void DictionaryPageState::remove(const QString& term) {
    if (!m_busy && m_unavailable.isEmpty()) {
        runRemove(term);
    }
}

void DictionaryPageState::importFrom(const QUrl& file) {
    if (!m_busy && m_unavailable.isEmpty()) {
        runImport(file);
    }
}

void DictionaryPageState::exportTo(const QUrl& file) {
    if (!m_busy && m_unavailable.isEmpty()) {
        runExport(file);
    }
}

void DictionaryPageState::setBusy(bool busy) {
    m_busy = busy;
    Q_EMIT changed();
}

QCoro::Task<> DictionaryPageState::runSave(QString term, QString heard, bool exactOnly) {
    const QPointer<DictionaryPageState> self(this);
    PersonalDictionary& words = dictionary();
    DictionaryEntry entry;
    entry.term = term;
    entry.heard = formsOf(heard);
    entry.exactOnly = exactOnly;
    // Neither a new entry nor a renamed one may silently overwrite another of the same term.
    if (DictionaryEntry::keyOf(term) != DictionaryEntry::keyOf(m_editingTerm) && words.find(term)) {
        m_editorError = QStringLiteral("词典里已有“%1”，请编辑那一条").arg(term.trimmed());
        Q_EMIT changed();
        co_return;
    }
    // Carries the edited entry's fire count and last use over, so that editing an entry does not
    // reset them.
    if (const std::optional<DictionaryEntry> known = words.find(m_editingTerm)) {
        entry.fired = known->fired;
        entry.usedMs = known->usedMs;
    }
    setBusy(true);
    QString failure;
    try {
        // The old term goes with the entry, so the store can replace it even under a new name.
        co_await words.put(entry, m_editingTerm);
    } catch (const std::exception& error) {
        failure = textOf(error);
    }
    // The page may have been destroyed during the await; after that, no member may be touched.
    if (!self) {
        co_return;
    }
    // m_busy is set directly rather than through setBusy, so one changed() covers busy, error and
    // editor state. A failure keeps the editor open with its text; success closes it.
    m_busy = false;
    m_editorError = failure;
    m_editorOpen = !failure.isEmpty();
    Q_EMIT changed();
    if (failure.isEmpty()) {
        Q_EMIT message(QStringLiteral("已保存“%1”").arg(entry.term.trimmed()));
    }
}

// A failed delete is reported only through message(), not editorError.
QCoro::Task<> DictionaryPageState::runRemove(QString term) {
    const QPointer<DictionaryPageState> self(this);
    setBusy(true);
    QString failure;
    try {
        co_await dictionary().remove(term);
    } catch (const std::exception& error) {
        failure = textOf(error);
    }
    if (!self) {
        co_return;
    }
    setBusy(false);
    Q_EMIT message(failure.isEmpty() ? QStringLiteral("已删除“%1”").arg(term)
                                     : QStringLiteral("删除失败：") + failure);
}

QCoro::Task<> DictionaryPageState::runImport(QUrl file) {
    const QPointer<DictionaryPageState> self(this);
    setBusy(true);
    QString summary;
    QStringList problems;
    try {
        // toLocalFile gives an empty path for a non-local URL, and the open then fails with a
        // message.
        const ReadFile read = co_await QtConcurrent::run(&readFile, file.toLocalFile());
        if (!self) {
            co_return;
        }
        if (!read.failure.isEmpty()) {
            // Turning the worker's failure into an exception sends it down the same "导入失败：" path
            // as a store failure.
            throw std::runtime_error(read.failure.toStdString());
        }
        const DictionaryTextFile::Parsed parsed = DictionaryTextFile::parse(read.bytes);
        for (const DictionaryTextFile::Problem& problem : parsed.problems) {
            problems << DictionaryTextFile::describe(problem);
        }
        // Only the parsed entries reach the store; the skipped lines are counted in the summary,
        // e.g. "已导入：新增 3 条，更新 1 条，2 行有误已跳过".
        const PersonalDictionary::Imported imported = co_await dictionary().import(parsed.entries);
        if (!self) {
            co_return;
        }
        summary = QStringLiteral("已导入：新增 %1 条，更新 %2 条").arg(imported.added).arg(imported.updated);
        if (imported.refused > 0) {
            summary += QStringLiteral("，%1 条因词典已满未导入").arg(imported.refused);
        }
        if (!problems.isEmpty()) {
            summary += QStringLiteral("，%1 行有误已跳过").arg(problems.size());
        }
    } catch (const std::exception& error) {
        // This check is needed because import can throw after resuming on a page that is already
        // gone.
        if (!self) {
            co_return;
        }
        summary = QStringLiteral("导入失败：") + textOf(error);
    }
    m_busy = false;
    // The report is replaced on every import; after a read failure, problems is empty and the old
    // report is cleared.
    m_importReport = problems.join(QLatin1Char('\n'));
    Q_EMIT changed();
    Q_EMIT message(summary);
}

QCoro::Task<> DictionaryPageState::runExport(QUrl file) {
    const QPointer<DictionaryPageState> self(this);
    setBusy(true);
    // The bytes and the count are taken together on the UI thread before the await, so the file
    // and "已导出 N 条" describe the same entries even if the dictionary changes while the worker
    // writes.
    const QByteArray bytes = DictionaryTextFile::write(dictionary().entries());
    const qsizetype count = dictionary().entries().size();
    const QString failure = co_await QtConcurrent::run(&writeFile, file.toLocalFile(), bytes);
    const QString summary = failure.isEmpty() ? QStringLiteral("已导出 %1 条").arg(count)
                                              : QStringLiteral("导出失败：") + failure;
    if (!self) {
        co_return;
    }
    setBusy(false);
    Q_EMIT message(summary);
}

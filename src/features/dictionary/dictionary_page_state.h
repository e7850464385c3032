#pragma once

#include "app/page_state.h"

#include <QCoroTask>
#include <QUrl>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

class PersonalDictionary;

/// The personal dictionary screen (设置 → 个人词典): the entries, searched by
/// term or heard form; one editor for adding and editing an entry; delete;
/// import from and export to a UTF-8 text file (one term per line, heard
/// forms after tabs). The list follows every change of the dictionary, fire
/// counts made by a dictation included.
class DictionaryPageState : public PageState {
    Q_OBJECT
    QML_ELEMENT

    /// The entries that match the search, by term: maps with "term",
    /// "heard" (the forms joined by "、"), "heardText" (joined by "，", as the
    /// editor shows them), "exactOnly", "fired" and "label" (the row as a
    /// screen reader says it).
    Q_PROPERTY(QVariantList rows READ rows NOTIFY changed)
    /// How many entries there are in all.
    Q_PROPERTY(int total READ total NOTIFY changed)
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY changed)

    /// The editor is open: for a new entry (editingTerm empty) or for one.
    Q_PROPERTY(bool editorOpen READ editorOpen NOTIFY changed)
    Q_PROPERTY(QString editingTerm READ editingTerm NOTIFY changed)
    /// What the editor starts with.
    Q_PROPERTY(QString draftTerm READ draftTerm NOTIFY changed)
    Q_PROPERTY(QString draftHeard READ draftHeard NOTIFY changed)
    Q_PROPERTY(bool draftExactOnly READ draftExactOnly NOTIFY changed)
    /// Why the editor's entry was not saved; empty when nothing is wrong.
    Q_PROPERTY(QString editorError READ editorError NOTIFY changed)
    /// A save, delete, import or export is under way.
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    /// The last import's bad lines, one per line ("第 3 行：…"); empty when none.
    Q_PROPERTY(QString importReport READ importReport NOTIFY changed)
    /// Why the dictionary cannot be shown (its store did not open); empty normally.
    Q_PROPERTY(QString unavailable READ unavailable NOTIFY changed)

public:
    explicit DictionaryPageState(QObject* parent = nullptr);

    [[nodiscard]] QVariantList rows() const { return m_rows; }
    [[nodiscard]] int total() const { return m_total; }
    [[nodiscard]] QString query() const { return m_query; }
    void setQuery(const QString& query);
    [[nodiscard]] bool editorOpen() const { return m_editorOpen; }
    [[nodiscard]] QString editingTerm() const { return m_editingTerm; }
    [[nodiscard]] QString draftTerm() const { return m_draftTerm; }
    [[nodiscard]] QString draftHeard() const { return m_draftHeard; }
    [[nodiscard]] bool draftExactOnly() const { return m_draftExactOnly; }
    [[nodiscard]] QString editorError() const { return m_editorError; }
    [[nodiscard]] bool busy() const { return m_busy; }
    [[nodiscard]] QString importReport() const { return m_importReport; }
    [[nodiscard]] QString unavailable() const { return m_unavailable; }

    /// Opens the editor for a new entry, with @p term and @p heard filled in
    /// (both may be empty).
    Q_INVOKABLE void startAdd(const QString& term = {}, const QString& heard = {});
    /// Opens the editor for the entry of @p term.
    Q_INVOKABLE void startEdit(const QString& term);
    Q_INVOKABLE void cancelEdit();
    /// Saves the editor's entry: @p heard holds the forms separated by
    /// commas (，or ,), "、" or line breaks.
    Q_INVOKABLE void save(const QString& term, const QString& heard, bool exactOnly);
    Q_INVOKABLE void remove(const QString& term);
    /// Adds the entries of the text file at @p file.
    Q_INVOKABLE void importFrom(const QUrl& file);
    /// Writes every entry to the text file at @p file.
    Q_INVOKABLE void exportTo(const QUrl& file);

    void componentComplete() override;

Q_SIGNALS:
    void changed();
    /// A short confirmation or failure for the transient message.
    void message(const QString& text);

private:
    QCoro::Task<> runSave(QString term, QString heard, bool exactOnly);
    QCoro::Task<> runRemove(QString term);
    QCoro::Task<> runImport(QUrl file);
    QCoro::Task<> runExport(QUrl file);
    /// Rebuilds the rows from the dictionary and the search.
    void refresh();
    [[nodiscard]] PersonalDictionary& dictionary() const;
    void setBusy(bool busy);

    QVariantList m_rows;
    int m_total = 0;
    QString m_query;
    bool m_editorOpen = false;
    QString m_editingTerm;
    QString m_draftTerm;
    QString m_draftHeard;
    bool m_draftExactOnly = false;
    QString m_editorError;
    bool m_busy = false;
    QString m_importReport;
    QString m_unavailable;
};

#pragma once

#include "box_store/box.h"
#include "dictionary/dictionary_entry.h"
#include "dictionary/dictionary_matcher.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QStringList>
#include <optional>
#include <stdexcept>

/// An entry that cannot be stored; the message is for the user.
class DictionaryEntryError : public std::runtime_error {
public:
    explicit DictionaryEntryError(const QString& message)
        : std::runtime_error(message.toStdString()) {}
};

/// The user's personal dictionary: its entries, each a record in the box
/// "dictionary_v1" under its term's key, and the matcher built from them.
///
/// The entries are read from the box once; every change goes to the box and
/// rebuilds the matcher. Records this version cannot read (written by a
/// newer one) are left in the box untouched. Lives on the UI loop.
class PersonalDictionary : public QObject {
    Q_OBJECT

public:
    /// Most entries kept.
    static constexpr qsizetype kMaxEntries = 5000;

    explicit PersonalDictionary(Box& box, QObject* parent = nullptr);

    /// Every entry, by term.
    [[nodiscard]] const QList<DictionaryEntry>& entries() const { return m_matcher.entries(); }
    [[nodiscard]] std::optional<DictionaryEntry> find(const QString& term) const;

    /// Stores @p entry (normalised), replacing the entry of its term; when
    /// @p previousTerm names another entry (an edit that renamed the term),
    /// that one is removed. Throws DictionaryEntryError for an entry with a
    /// problem or one too many.
    QCoro::Task<> put(DictionaryEntry entry, QString previousTerm = {});
    /// Removes the entry of @p term; writes nothing when there is none.
    QCoro::Task<> remove(QString term);

    /// How an import went.
    struct Imported {
        int added = 0;
        int updated = 0; ///< terms already there: their heard forms were added
        int refused = 0; ///< over the entry limit
    };
    /// Adds @p entries; for a term already there, its heard forms join the
    /// stored ones (counts and switches stay). One write.
    QCoro::Task<Imported> import(QList<DictionaryEntry> entries);

    /// @p text with the dictionary's replacements. Each entry that fired has
    /// its count and time of use updated in the box (written in the background).
    CorrectedText apply(const QString& text);

    /// The terms for recognisers and polishers, most recently used first
    /// (entries never used last, in term order), at most @p limit of them.
    [[nodiscard]] QStringList glossary(qsizetype limit = 200) const;

Q_SIGNALS:
    /// The entries changed (also a fire count).
    void changed();

private:
    /// Reads the entries from the box.
    void reload();
    void rebuild(QList<DictionaryEntry> entries);
    /// Removes @p removals, then stores @p puts; on a failure the entries are
    /// read again from the box (which undid the failed write) and it is rethrown.
    QCoro::Task<> write(Box::Entries puts, QList<QString> removals);
    QCoro::Task<> saveFired(Box::Entries writes);

    Box& m_box;
    DictionaryMatcher m_matcher;
};

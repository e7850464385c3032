/*
 * Keeps the dictionary's entries in a DictionaryMatcher, rebuilt in key order after every change,
 * and mirrors each change into the box. A change updates the in-memory list first and then writes;
 * when a write fails, write reloads from the box and rethrows, so the list follows what the box
 * holds. apply records each firing in the matcher and saves the touched records in the background,
 * where a failure is only logged. Every entry that put and import store passes through storable
 * first.
 */
#include "dictionary/personal_dictionary.h"

#include "box_store/box.h"
#include "box_store/box_format.h"

#include <QDateTime>
#include <QHash>
#include <algorithm>

namespace {

// Key order gives entries() its term order, and glossary relies on it for ties because its sort is
// stable.
void sortByTerm(QList<DictionaryEntry>& entries) {
    std::sort(entries.begin(), entries.end(),
              [](const DictionaryEntry& a, const DictionaryEntry& b) { return a.key() < b.key(); });
}

/// @p entry ready to store: normalised, without a problem, with a key the box takes.
DictionaryEntry storable(DictionaryEntry entry) {
    entry = entry.normalized();
    if (const QString problem = entry.problem(); !problem.isEmpty()) {
        throw DictionaryEntryError(problem);
    }
    // A key the box rejects becomes a DictionaryEntryError, so callers handle one error type.
    try {
        BoxFormat::checkKey(entry.key());
    } catch (const BoxError&) {
        throw DictionaryEntryError(QStringLiteral("词条过长"));
    }
    return entry;
}

} // namespace

PersonalDictionary::PersonalDictionary(Box& box, QObject* parent)
    : QObject(parent)
    , m_box(box) {
    // The box is read before the constructor returns, so entries() is filled from the start.
    reload();
}

std::optional<DictionaryEntry> PersonalDictionary::find(const QString& term) const {
    const QString key = DictionaryEntry::keyOf(term);
    for (const DictionaryEntry& entry : entries()) {
        if (entry.key() == key) {
            return entry;
        }
    }
    return std::nullopt;
}

QCoro::Task<> PersonalDictionary::put(DictionaryEntry entry, QString previousTerm) {
    entry = storable(std::move(entry));
    const std::optional<DictionaryEntry> existing = find(entry.term);
    // The limit applies only to a term not yet stored; replacing an existing entry works even when
    // the dictionary is full.
    if (!existing && entries().size() >= kMaxEntries) {
        throw DictionaryEntryError(QStringLiteral("词典已满（最多 %1 条）").arg(kMaxEntries));
    }
    if (existing) {
        // On replacement the count and last use never go backwards; a new entry without a use time
        // gets the current time, so glossary ranks it as just used.
        entry.fired = std::max(entry.fired, existing->fired);
        entry.usedMs = std::max(entry.usedMs, existing->usedMs);
    } else if (entry.usedMs == 0) {
        entry.usedMs = QDateTime::currentMSecsSinceEpoch();
    }
    const QString previousKey = DictionaryEntry::keyOf(previousTerm);
    // A blank previousTerm, or one with the same key as the new term, is no rename and removes
    // nothing.
    const bool renamed = !previousTerm.trimmed().isEmpty() && previousKey != entry.key();

    QList<DictionaryEntry> next;
    for (const DictionaryEntry& kept : entries()) {
        // Dropping the old entry of this key and, on a rename, the previous one keeps each key
        // once in the list.
        if (kept.key() != entry.key() && !(renamed && kept.key() == previousKey)) {
            next.append(kept);
        }
    }
    next.append(entry);
    // The matcher is rebuilt before the write, so the change shows at once; if the box fails,
    // write's reload takes it back.
    rebuild(std::move(next));
    Box::Entries puts;
    puts.emplace_back(entry.key(), entry.toRecord());
    QList<QString> removals;
    if (renamed) {
        removals.append(previousKey);
    }
    co_await write(std::move(puts), std::move(removals));
}

QCoro::Task<> PersonalDictionary::remove(QString term) {
    const QString key = DictionaryEntry::keyOf(term);
    QList<DictionaryEntry> next = entries();
    const auto removed = next.removeIf([&](const DictionaryEntry& entry) { return entry.key() == key; });
    // An unknown term neither rebuilds the matcher nor emits changed.
    if (removed == 0) {
        co_return;
    }
    rebuild(std::move(next));
    QList<QString> removals;
    removals.append(key);
    co_await write(Box::Entries(), std::move(removals));
}

QCoro::Task<PersonalDictionary::Imported> PersonalDictionary::import(QList<DictionaryEntry> incoming) {
    Imported imported;
    QList<DictionaryEntry> next = entries();
    QHash<QString, qsizetype> index;
    for (qsizetype i = 0; i < next.size(); ++i) {
        index.insert(next[i].key(), i);
    }
    Box::Entries writes;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    for (DictionaryEntry entry : incoming) {
        try {
            entry = storable(std::move(entry));
        } catch (const DictionaryEntryError&) {
            ++imported.refused;
            continue;
        }
        if (const auto known = index.constFind(entry.key()); known != index.cend()) {
            DictionaryEntry merged = next[*known];
            merged.heard += entry.heard;
            merged = merged.normalized();
            // A merge with a problem is refused, and the stored entry stays as it was.
            if (!merged.problem().isEmpty()) {
                ++imported.refused;
                continue;
            }
            next[*known] = merged;
            writes.emplace_back(merged.key(), merged.toRecord());
            ++imported.updated;
        } else if (next.size() < kMaxEntries) {
            // Imported entries count as used now, which puts them ahead of older entries in
            // glossary.
            entry.usedMs = now;
            // The index grows with each addition, so a term repeated within the incoming list
            // merges into the copy added earlier instead of being added twice.
            index.insert(entry.key(), next.size());
            next.append(entry);
            writes.emplace_back(entry.key(), entry.toRecord());
            ++imported.added;
        } else {
            ++imported.refused;
        }
    }
    // With nothing to write, the matcher is not rebuilt and changed is not emitted.
    if (!writes.empty()) {
        rebuild(std::move(next));
        co_await write(std::move(writes), QList<QString>());
    }
    co_return imported;
}

CorrectedText PersonalDictionary::apply(const QString& text) {
    CorrectedText corrected = m_matcher.apply(text);
    if (corrected.corrections.isEmpty()) {
        return corrected;
    }
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    QList<int> firedIndexes;
    for (const DictionaryCorrection& correction : corrected.corrections) {
        // A term that fires twice in one text is counted twice but written once.
        m_matcher.recordFired(correction.entry, now);
        if (!firedIndexes.contains(correction.entry)) {
            firedIndexes.append(correction.entry);
        }
    }
    Box::Entries writes;
    for (int index : firedIndexes) {
        const DictionaryEntry& entry = entries()[index];
        writes.emplace_back(entry.key(), entry.toRecord());
    }
    // The returned task is not awaited, so the corrected text comes back without waiting for the
    // box.
    saveFired(std::move(writes));
    Q_EMIT changed();
    return corrected;
}

QStringList PersonalDictionary::glossary(qsizetype limit) const {
    QList<DictionaryEntry> byUse = entries();
    std::stable_sort(byUse.begin(), byUse.end(),
                     [](const DictionaryEntry& a, const DictionaryEntry& b) { return a.usedMs > b.usedMs; });
    QStringList terms;
    // A limit of zero or less gives an empty list.
    for (qsizetype i = 0; i < byUse.size() && i < limit; ++i) {
        terms.append(byUse[i].term);
    }
    return terms;
}

void PersonalDictionary::rebuild(QList<DictionaryEntry> entries) {
    sortByTerm(entries);
    m_matcher = DictionaryMatcher(std::move(entries));
    Q_EMIT changed();
}

QCoro::Task<> PersonalDictionary::saveFired(Box::Entries writes) {
    try {
        co_await m_box.putEntries(std::move(writes));
    } catch (const std::exception& error) {
        // Only the counts are lost; the text was corrected all the same.
        qCWarning(lcBox).noquote() << "Could not save the dictionary's counts:" << error.what();
    }
}

void PersonalDictionary::reload() {
    QList<DictionaryEntry> entries;
    for (const auto& [key, record] : m_box.entries()) {
        // Records that fromRecord cannot read are skipped here, not removed from the box.
        if (std::optional<DictionaryEntry> entry = DictionaryEntry::fromRecord(record)) {
            entries.append(std::move(*entry));
        }
    }
    rebuild(std::move(entries));
}

QCoro::Task<> PersonalDictionary::write(Box::Entries puts, QList<QString> removals) {
    try {
        // Removals go first, so on a rename the old key is gone before the new record is put.
        for (const QString& key : removals) {
            co_await m_box.remove(key);
        }
        if (!puts.empty()) {
            co_await m_box.putEntries(std::move(puts));
        }
    } catch (...) {
        // The box undid what it could not write: show what it holds.
        reload();
        throw;
    }
}

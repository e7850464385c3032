#include "dictionary/edit_substitution.h"

#include "dictionary/dictionary_entry.h"

#include <algorithm>

namespace {

bool isLatinWordChar(QChar ch) {
    return ch.isLetterOrNumber() && ch.script() != QChar::Script_Han;
}

/// Text the dictionary can hold as one term: letters and digits only (a Latin
/// word may also hold its inner hyphens and apostrophes).
bool isOneWord(QStringView text) {
    return !text.isEmpty() && text.size() <= DictionaryEntry::kMaxLength &&
           std::all_of(text.begin(), text.end(), [](QChar ch) {
               return ch.isLetterOrNumber() || ch == QLatin1Char('-') || ch == QLatin1Char('\'');
           });
}

/// Chinese is written without spaces: a changed stretch that keeps one of its
/// characters on both sides ("丁丁和佩尔科拉" → "钉钉和Pelkora"), or that is
/// longer than a word, holds more than one substitution.
bool isOneChineseChange(QStringView heard, QStringView term) {
    constexpr qsizetype kLongestWord = 8;
    const auto isHan = [](QChar ch) { return ch.script() == QChar::Script_Han; };
    if (std::none_of(heard.begin(), heard.end(), isHan) && std::none_of(term.begin(), term.end(), isHan)) {
        return true;
    }
    if (heard.size() > kLongestWord || term.size() > kLongestWord) {
        return false;
    }
    return std::none_of(heard.begin(), heard.end(), [&](QChar ch) { return isHan(ch) && term.contains(ch); });
}

} // namespace

std::optional<EditSubstitution> singleSubstitution(const QString& before, const QString& after) {
    if (before == after) {
        return std::nullopt;
    }
    const qsizetype shorter = std::min(before.size(), after.size());
    qsizetype prefix = 0;
    while (prefix < shorter && before[prefix] == after[prefix]) {
        ++prefix;
    }
    qsizetype suffix = 0;
    while (suffix < shorter - prefix &&
           before[before.size() - 1 - suffix] == after[after.size() - 1 - suffix]) {
        ++suffix;
    }
    // A change inside a Latin word is a change of the whole word.
    const auto changedStartsWord = [&](qsizetype at) {
        return (at < before.size() - suffix && isLatinWordChar(before[at])) ||
               (at < after.size() - suffix && isLatinWordChar(after[at]));
    };
    while (prefix > 0 && isLatinWordChar(before[prefix - 1]) && changedStartsWord(prefix)) {
        --prefix;
    }
    const auto changedEndsWord = [&](qsizetype fromEnd) {
        return (before.size() - fromEnd - 1 >= prefix &&
                isLatinWordChar(before[before.size() - fromEnd - 1])) ||
               (after.size() - fromEnd - 1 >= prefix && isLatinWordChar(after[after.size() - fromEnd - 1]));
    };
    while (suffix > 0 && isLatinWordChar(before[before.size() - suffix]) && changedEndsWord(suffix)) {
        --suffix;
    }
    const QStringView heard = QStringView(before).sliced(prefix, before.size() - prefix - suffix);
    const QStringView term = QStringView(after).sliced(prefix, after.size() - prefix - suffix);
    if (!isOneWord(heard) || !isOneWord(term) || term.size() < 2 || !isOneChineseChange(heard, term)) {
        return std::nullopt;
    }
    return EditSubstitution{heard.toString(), term.toString()};
}

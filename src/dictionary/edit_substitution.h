#pragma once

#include <QString>
#include <optional>

/// What a user's edit of a dictated text suggests for the personal
/// dictionary: the edit replaced one word (@p heard) by another (@p term) and
/// changed nothing else.
struct EditSubstitution {
    QString heard;
    QString term;

    friend bool operator==(const EditSubstitution&, const EditSubstitution&) = default;
};

/// The substitution that turns @p before into @p after, when that is a single
/// word-level one: one span replaced, both sides non-empty, without blanks or
/// punctuation, the new one at least two characters long; a change inside a
/// Latin word takes the whole word. Nothing for any other edit (an insertion,
/// a deletion, changes in two places, a sentence rewritten).
[[nodiscard]] std::optional<EditSubstitution> singleSubstitution(const QString& before, const QString& after);

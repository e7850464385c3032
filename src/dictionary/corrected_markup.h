#pragma once

#include "dictionary/dictionary_matcher.h"

#include <QString>
#include <QVariantList>

/// How a corrected text is shown: the views draw these, they compute nothing.
namespace CorrectedMarkup {

/// @p text as styled text (HTML-escaped) in which each corrected span is a
/// link "fix:N" (N its index in @p corrections), drawn underlined.
[[nodiscard]] QString styled(const QString& text, const QList<DictionaryCorrection>& corrections);

/// One map per correction, for a list of them: "term", "heard" and "note"
/// (the sentence a tooltip or a screen reader says).
[[nodiscard]] QVariantList list(const QList<DictionaryCorrection>& corrections);

/// The note of the correction that @p link ("fix:N") points at; empty for any other link.
[[nodiscard]] QString noteFor(const QList<DictionaryCorrection>& corrections, const QString& link);

} // namespace CorrectedMarkup

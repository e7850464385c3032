#pragma once

#include <QString>

/// Renders Markdown as rich text in the app's look: level-one headings large
/// and heavy, level-two headings and list bullets bold in the accent colour,
/// body text with a line height of 1.5. The result is for a rich-text view.
[[nodiscard]] QString styleMarkdown(const QString& markdown);

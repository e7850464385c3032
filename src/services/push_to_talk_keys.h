#pragma once

#include <QList>
#include <QString>

/// The keys the app offers as the push-to-talk key, named as the input-method
/// framework names them, with the labels the user sees.
namespace PushToTalkKeys {

struct Choice {
    QString name;
    QString label;
};

/// Keys that type nothing and are on most keyboards; the default first.
[[nodiscard]] const QList<Choice>& choices();

/// The row of @p name in choices(), or -1.
[[nodiscard]] int indexOf(const QString& name);

/// What to call the key @p name in a sentence: its choice's label, else the
/// name itself, else (no key known) a generic word.
[[nodiscard]] QString labelOf(const QString& name);

/// How to dictate with the key @p name, in the hold mode ("按住<key> 口述")
/// or, with @p toggles, the press-twice mode ("按一下<key> 开始口述，再按一下
/// 结束"); spaced as Chinese text spaces Latin words.
[[nodiscard]] QString howToDictate(const QString& name, bool toggles);

/// Whether @p text, from outside, looks like a key name: short, and only
/// letters, digits, "_" and "+".
[[nodiscard]] bool isKeyName(const QString& text);

} // namespace PushToTalkKeys

/*
 * Holds the fixed table of push-to-talk keys the app offers, and derives from a key name its row,
 * its label and the dictation hint. isKeyName checks a name's shape only, so a well-formed name
 * outside the table passes, and labelOf then shows the name itself.
 */
#include "services/push_to_talk_keys.h"

#include <QRegularExpression>

namespace PushToTalkKeys {

const QList<Choice>& choices() {
    static const QList<Choice> list{
        {QStringLiteral("Control_R"), QStringLiteral("右 Ctrl")},
        {QStringLiteral("Alt_R"), QStringLiteral("右 Alt")},
        {QStringLiteral("Shift_R"), QStringLiteral("右 Shift")},
        {QStringLiteral("Menu"), QStringLiteral("菜单键")},
        {QStringLiteral("F2"), QStringLiteral("F2")},
    };
    return list;
}

int indexOf(const QString& name) {
    const QList<Choice>& list = choices();
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (list[i].name == name) {
            return int(i);
        }
    }
    return -1;
}

QString labelOf(const QString& name) {
    if (name.isEmpty()) {
        return QStringLiteral("说话键");
    }
    const int index = indexOf(name);
    return index >= 0 ? choices()[index].label : name;
}

QString howToDictate(const QString& name, bool toggles) {
    const QString label = labelOf(name);
    // labelOf never returns an empty string: an empty name gives the generic word and any other
    // name gives at least itself. So label always has a last character.
    const QChar last = label.back();
    // A space follows only an ASCII letter or digit. "F2" ends in '2' and gets one, as does "右
    // Ctrl". "菜单键" ends in a CJK character and gets none.
    const QString space = last.unicode() < 0x80 && last.isLetterOrNumber() ? QStringLiteral(" ") : QString();
    return toggles ? QStringLiteral("按一下%1%2开始口述，再按一下结束").arg(label, space)
                   : QStringLiteral("按住%1%2口述").arg(label, space);
}

bool isKeyName(const QString& text) {
    // Anchored at both ends, so 1 to 64 characters from this set only. "Control_R" and
    // "Control+Alt" match; "", "Ctrl R" and a 65-character name do not.
    static const QRegularExpression kName(QStringLiteral("^[A-Za-z0-9_+]{1,64}$"));
    return kName.match(text).hasMatch();
}

} // namespace PushToTalkKeys

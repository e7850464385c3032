#pragma once

#include "ime_contract.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QVariant>

/// The native side's well-known name, object and interface, as the app calls them.
inline const QString kNativeSideService = QString::fromLatin1(pelkora::ime::kService);
inline const QString kNativeSidePath = QString::fromLatin1(pelkora::ime::kPath);
inline const QString kNativeSideInterface = QString::fromLatin1(pelkora::ime::kInterface);

/// Makes this test the app for the native side: it owns the app's bus name,
/// and it is a program of the build tree the native side runs from.
bool actAsTheApp();

/// The X key code of F2, the key the changed-key cases choose.
inline constexpr int kF2 = 68;

/// Calls @p method with @p arguments: the answer's first value, or the error's name.
QVariant call(const QString& method, const QVariantList& arguments = {});

/// The native side's answer to commitText(@p argument): "true", "false" or
/// the error's name.
QString callCommitText(const QVariant& argument);

/// The argument the app passes to commitText.
QVariantMap textMap(const QString& text);

/// The columns focus, argument, answer and typed of a commitText table, and
/// the rows every native side answers alike: a focused field, no focus at
/// all, an empty text and the invalid maps.
void addCommitTextRows();

class FieldWindowProcess;

/// Runs the current row of such a table against a fresh field_window: what
/// the native side answers, and what the field receives (exactly the text,
/// or nothing). A native side may hear of a focus a moment after its
/// framework gives it and answer false until then, typing nothing: where
/// true is due, a false answer is asked again.
void checkCommitTextRow();

/// Holds the push-to-talk key in @p window's focused field, with a press
/// repeated and the server's own auto-repeat on the way: the native side
/// reports one hold (true, then false), the key never reaches the field, and
/// the next key ("a") does.
void checkPushToTalkHold(FieldWindowProcess& window);

/// Holds the push-to-talk key in a fresh field_window's field holding "abc" and presses
/// "a" meanwhile: the native side reports the hold dropped, never released,
/// and the field gets Ctrl+A as without the native side (all selected, so
/// the "x" typed next replaces it).
void checkShortcutHold();

/// The columns and rows of where focus goes during a hold: a control of the
/// same window that takes no text, and no window at all.
void addFocusMovedRows();

/// Holds the push-to-talk key in a fresh field_window's field, moves the focus as the
/// row says and lets go later: the hold lasts until the release (X11: the
/// native side reads the key on the server), and the release ends it.
void checkFocusMovedDuringHold();

/// The columns focus, argument and answer of a showStatus table, and its
/// rows: shown in a focused field, nowhere without one, hidden anywhere, and
/// what is no status line.
void addShowStatusRows();

/// Runs the current row of such a table against a fresh field_window.
void checkShowStatusRow();

/// The columns method, argument (as this test sends it), gvariant (the same
/// as GVariant text, for another program) and caller of a table of calls
/// from anyone but the app, with a row for each method of @p served that
/// only the app may call and each caller: another program, another program
/// holding the app's name, and this build without that name.
void addForeignCallerRows(std::initializer_list<std::string_view> served);

/// Runs the current row of such a table with a field focused: the call is
/// refused, nothing is typed, the push-to-talk key stays and no settings
/// window opens.
void checkForeignCallerRow();

/// Asks for the input-method settings ten times: one window opens (the
/// test sessions' stand-in, tests/ime/settings-tool); once it is closed,
/// the next request opens one again.
void checkSettingsOpenOnce();

/// Makes F2 the push-to-talk key over D-Bus: it counts at once and is
/// announced; in a fresh field_window F2 is held as the key, while Right
/// Control is an ordinary key again (Right Ctrl+A reaches the field).
void checkChangedKey();

/// Collects the native side's pushToTalkKeyChanged signals.
class KeyChangedSignals : public QObject {
    Q_OBJECT

public:
    KeyChangedSignals();
    QStringList received;

private Q_SLOTS:
    void onKeyChanged(const QString& key) { received << key; }
};

/// Collects the native side's pushToTalk and pushToTalkDropped signals.
class PushToTalkSignals : public QObject {
    Q_OBJECT

public:
    PushToTalkSignals();
    QList<bool> received;
    int dropped = 0;

private Q_SLOTS:
    void onPushToTalk(bool held) { received << held; }
    void onDropped() { ++dropped; }
};

/// Checks the running native side against the contract (ime_contract.h): its
/// introspection declares exactly the members @p served with the contract's
/// types, and each served method answers a call made with the contract's
/// argument type with the contract's answer type (openImeSettings is only
/// introspected: calling it would open a settings window).
void checkContract(std::initializer_list<std::string_view> served);

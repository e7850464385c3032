#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QVariant>

/// The native side's well-known name, object and interface, as the app calls them.
inline const QString kNativeSideService = u"com.pelkora.pelkorakey.ime"_qs;
inline const QString kNativeSidePath = u"/ime"_qs;
inline const QString kNativeSideInterface = u"com.pelkora.pelkorakey.ime"_qs;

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

/// Holds the push-to-talk key in @p window's focused field, with a repeat and
/// a release at once followed by a press on the way: the native side reports
/// one hold (true, then false), the key never reaches the field, and the
/// next key ("a") does.
void checkPushToTalkHold(FieldWindowProcess& window);

/// Collects the native side's pushToTalk signals.
class PushToTalkSignals : public QObject {
    Q_OBJECT

public:
    PushToTalkSignals();
    QList<bool> received;

private Q_SLOTS:
    void onPushToTalk(bool held) { received << held; }
};

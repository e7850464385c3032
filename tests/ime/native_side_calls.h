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

/// Collects the native side's pushToTalk signals.
class PushToTalkSignals : public QObject {
    Q_OBJECT

public:
    PushToTalkSignals();
    QList<bool> received;

private Q_SLOTS:
    void onPushToTalk(bool held) { received << held; }
};

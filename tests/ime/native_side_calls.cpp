#include "native_side_calls.h"

#include <QDBusConnection>
#include <QDBusMessage>

QString callCommitText(const QVariant& argument) {
    QDBusMessage call = QDBusMessage::createMethodCall(kNativeSideService, kNativeSidePath,
                                                       kNativeSideInterface, u"commitText"_qs);
    call.setArguments({argument});
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 5000);
    if (reply.type() == QDBusMessage::ErrorMessage) {
        return reply.errorName();
    }
    return reply.arguments().value(0).toBool() ? u"true"_qs : u"false"_qs;
}

QVariantMap textMap(const QString& text) {
    return {{u"text"_qs, text}};
}

PushToTalkSignals::PushToTalkSignals() {
    QDBusConnection::sessionBus().connect(kNativeSideService, kNativeSidePath, kNativeSideInterface,
                                          u"pushToTalk"_qs, this, SLOT(onPushToTalk(bool)));
}

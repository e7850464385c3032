#include "services/ime_native_side.h"

#include "ime_contract.h"
#include "services/push_to_talk_keys.h"

#include <QDBusConnectionInterface>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>

ImeNativeSide::ImeNativeSide(QDBusConnection bus, QObject* parent)
    : QObject(parent)
    , m_bus(std::move(bus)) {
    if (!m_bus.isConnected()) {
        return;
    }
    const QString service = QString::fromLatin1(pelkora::ime::kService);
    m_watcher = new QDBusServiceWatcher(service, m_bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(
        m_watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
        [this](const QString&, const QString&, const QString& newOwner) { setPresent(!newOwner.isEmpty()); });
    // Naming the service makes Qt deliver only what its current owner sends.
    const QString path = QString::fromLatin1(pelkora::ime::kPath);
    const QString interface = QString::fromLatin1(pelkora::ime::kInterface);
    m_bus.connect(service, path, interface, QString::fromLatin1(pelkora::ime::kPushToTalk), this,
                  SLOT(onPushToTalk(bool)));
    m_bus.connect(service, path, interface, QString::fromLatin1(pelkora::ime::kPushToTalkDropped), this,
                  SIGNAL(dropped()));
    m_bus.connect(service, path, interface, QString::fromLatin1(pelkora::ime::kPushToTalkKeyChanged), this,
                  SLOT(onPushToTalkKeyChanged(QString)));

    // Whether it runs already: asked without blocking the UI loop.
    auto* call = new QDBusPendingCallWatcher(
        m_bus.interface()->asyncCall(QStringLiteral("NameHasOwner"), service), this);
    connect(call, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* finished) {
        const QDBusPendingReply<bool> reply = *finished;
        if (reply.isValid()) {
            setPresent(reply.value());
        }
        finished->deleteLater();
    });
}

void ImeNativeSide::showStatus(const QString& status, std::function<void(bool shown)> shown) {
    if (!m_present) {
        shown(false);
        return;
    }
    QDBusMessage ask = QDBusMessage::createMethodCall(
        QString::fromLatin1(pelkora::ime::kService), QString::fromLatin1(pelkora::ime::kPath),
        QString::fromLatin1(pelkora::ime::kInterface), QString::fromLatin1(pelkora::ime::kShowStatus));
    ask << status;
    auto* call = new QDBusPendingCallWatcher(m_bus.asyncCall(ask), this);
    connect(call, &QDBusPendingCallWatcher::finished, this,
            [shown = std::move(shown)](QDBusPendingCallWatcher* finished) {
                const QDBusPendingReply<bool> reply = *finished;
                shown(reply.isValid() && reply.value());
                finished->deleteLater();
            });
}

void ImeNativeSide::onPushToTalk(bool held) {
    if (held) {
        Q_EMIT pressed();
    } else {
        Q_EMIT released();
    }
}

void ImeNativeSide::setPresent(bool present) {
    if (m_present == present) {
        return;
    }
    m_present = present;
    if (present) {
        askPushToTalkKey();
    } else {
        onPushToTalkKeyChanged({});
    }
    Q_EMIT presentChanged(present);
}

void ImeNativeSide::askPushToTalkKey() {
    const QDBusMessage ask = QDBusMessage::createMethodCall(
        QString::fromLatin1(pelkora::ime::kService), QString::fromLatin1(pelkora::ime::kPath),
        QString::fromLatin1(pelkora::ime::kInterface), QString::fromLatin1(pelkora::ime::kPushToTalkKey));
    auto* call = new QDBusPendingCallWatcher(m_bus.asyncCall(ask), this);
    connect(call, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* finished) {
        const QDBusPendingReply<QString> reply = *finished;
        // A side that has gone meanwhile has no key; one without the method has none to tell.
        if (m_present && reply.isValid()) {
            onPushToTalkKeyChanged(reply.value());
        }
        finished->deleteLater();
    });
}

void ImeNativeSide::onPushToTalkKeyChanged(const QString& name) {
    const QString key = PushToTalkKeys::isKeyName(name) ? name : QString();
    if (key == m_pushToTalkKey) {
        return;
    }
    m_pushToTalkKey = key;
    Q_EMIT pushToTalkKeyChanged();
}

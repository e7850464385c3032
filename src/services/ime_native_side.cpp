/*
 * Follows which connection owns the native input-method D-Bus name, and lets it count only after
 * its process has been checked through busPeers(); until then, and for a foreign owner, present
 * stays false. The constructor watches the name's owner, subscribes to the side's pushToTalk,
 * dropped and key signals, and asks GetNameOwner without blocking; both paths end in
 * ownerChanged(). ownerChanged() resets the state, awaits isNativeSide() and drops the answer if
 * the owner moved on meanwhile. setPresent() asks the side for its key when it appears and clears
 * the key when it goes. Incoming signals pass fromNativeSide(), which compares the D-Bus sender
 * with the checked m_owner, and outgoing calls go to that unique owner name rather than the
 * well-known one.
 */
#include "services/ime_native_side.h"

#include "bus_peer.h"
#include "ime_contract.h"
#include "services/ime_channel.h"
#include "services/push_to_talk_keys.h"

#include <QCoroDBus>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QPointer>
#include <QSet>

namespace {

/// The programs the app trusts, told by where the app runs from (bus_peer.h).
const pelkora::ime::BusPeers& busPeers() {
    // A function-local static: built on first use and shared by every call in the process,
    // ImeChannel's checks included.
    static const pelkora::ime::BusPeers peers;
    return peers;
}

/// Logs @p line unless a line about @p sender was logged already: every
/// watcher of the name meets the same foreign program.
void logOnce(const QString& sender, const QString& line) {
    // One set for the whole process, shared by isNativeSide() and fromNativeSide(): a sender
    // logged by one is not logged again by the other, and the set only grows.
    static QSet<QString> logged;
    if (!logged.contains(sender)) {
        logged.insert(sender);
        qCWarning(lcIme).noquote() << line;
    }
}

// Addresses the owner's unique name, so a message cannot reach a program that took the well-known
// name after the check.
QDBusMessage callOn(const QString& owner, const char* member) {
    return QDBusMessage::createMethodCall(owner, QString::fromLatin1(pelkora::ime::kPath),
                                          QString::fromLatin1(pelkora::ime::kInterface),
                                          QString::fromLatin1(member));
}

} // namespace

ImeNativeSide::ImeNativeSide(QDBusConnection bus, QObject* parent)
    : QObject(parent)
    , m_bus(std::move(bus)) {
    // With no bus there is no watcher, no signal subscription and no owner query: m_watcher stays
    // null and present stays false for the object's life.
    if (!m_bus.isConnected() || !m_bus.interface()) {
        return;
    }
    const QString service = QString::fromLatin1(pelkora::ime::kService);
    m_watcher = new QDBusServiceWatcher(service, m_bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(m_watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString&, const QString&, const QString& newOwner) { ownerChanged(newOwner); });
    // Naming the service makes Qt deliver only what its current owner sends.
    const QString path = QString::fromLatin1(pelkora::ime::kPath);
    const QString interface = QString::fromLatin1(pelkora::ime::kInterface);
    // SLOT() strings are matched at run time: a signature that differs from the slots in the
    // header makes the connect fail without a compile error.
    m_bus.connect(service, path, interface, QString::fromLatin1(pelkora::ime::kPushToTalk), this,
                  SLOT(onPushToTalk(bool)));
    m_bus.connect(service, path, interface, QString::fromLatin1(pelkora::ime::kPushToTalkDropped), this,
                  SLOT(onDropped()));
    m_bus.connect(service, path, interface, QString::fromLatin1(pelkora::ime::kPushToTalkKeyChanged), this,
                  SLOT(onPushToTalkKeyChanged(QString)));

    // Who owns it already: asked without blocking the UI loop. The bus daemon
    // answers and announces changes in order, so the later word counts.
    auto* call = new QDBusPendingCallWatcher(
        m_bus.interface()->asyncCall(QStringLiteral("GetNameOwner"), service), this);
    // A failed GetNameOwner, as when nobody owns the name, is reported as an empty owner, which
    // ownerChanged() treats as none.
    connect(call, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* finished) {
        const QDBusPendingReply<QString> reply = *finished;
        ownerChanged(reply.isValid() ? reply.value() : QString());
        finished->deleteLater();
    });
}

QCoro::Task<bool> ImeNativeSide::isNativeSide(QDBusConnection bus, QString owner) {
    QDBusMessage ask = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetConnectionUnixProcessID"));
    ask << owner;
    const QDBusMessage reply = co_await bus.asyncCall(ask);
    // A failed PID lookup yields 0, which goes to busPeers() like any other process number.
    const uint pid = reply.type() == QDBusMessage::ReplyMessage ? reply.arguments().value(0).toUInt() : 0;
    if (busPeers().isNativeSide(pid)) {
        co_return true;
    }
    logOnce(owner,
            QStringLiteral("%1 is held by %2 (process %3, %4), which is no input-method side: not trusted")
                .arg(QString::fromLatin1(pelkora::ime::kService), owner, QString::number(pid),
                     QString::fromStdString(pelkora::ime::BusPeers::executableOf(pid))));
    co_return false;
}

QCoro::Task<> ImeNativeSide::ownerChanged(QString owner) {
    // Skips only an owner already decided; an unchanged owner whose check is still pending (both
    // flags false) is checked again, as when the initial GetNameOwner answer arrives during the
    // watcher's check.
    if (owner == m_owner && (m_present || m_foreignOwner)) {
        co_return;
    }
    // Nothing counts from the new owner until its process has been checked.
    m_owner = owner;
    // Reset before awaiting, so signals arriving during the check fail fromNativeSide().
    setPresent(false, false);
    if (owner.isEmpty()) {
        co_return;
    }
    // The QPointer catches the object being destroyed during the await; the m_owner comparison
    // drops a stale result, e.g. a check of :1.5 finishing after the name moved to :1.7.
    const QPointer<ImeNativeSide> self(this);
    const bool trusted = co_await isNativeSide(m_bus, owner);
    if (!self || m_owner != owner) {
        co_return; // gone, or the name changed hands meanwhile
    }
    setPresent(trusted, !trusted);
}

void ImeNativeSide::showStatus(const QString& status, std::function<void(bool shown)> shown) {
    // With no present side, @p shown runs at once, before this returns.
    if (!m_present) {
        shown(false);
        return;
    }
    // To the checked owner itself: the name may change hands on the way.
    QDBusMessage ask = callOn(m_owner, pelkora::ime::kShowStatus);
    ask << status;
    // The watcher is a child of this object, so if the object goes first the callback never runs;
    // a reply that is not a boolean makes isValid() false and reports false.
    auto* call = new QDBusPendingCallWatcher(m_bus.asyncCall(ask), this);
    connect(call, &QDBusPendingCallWatcher::finished, this,
            [shown = std::move(shown)](QDBusPendingCallWatcher* finished) {
                const QDBusPendingReply<bool> reply = *finished;
                shown(reply.isValid() && reply.value());
                finished->deleteLater();
            });
}

void ImeNativeSide::offerPushToTalkKey(const QString& name) {
    if (!m_present) {
        return;
    }
    QDBusMessage ask = callOn(m_owner, pelkora::ime::kSetPushToTalkKey);
    ask << name;
    // The answer is not waited for: an accepted key is announced by the
    // side's pushToTalkKeyChanged.
    m_bus.asyncCall(ask);
}

bool ImeNativeSide::fromNativeSide() const {
    // Outside a D-Bus delivery the sender is empty, and a present side always has a non-empty
    // m_owner, so direct calls are rejected.
    const QString sender = calledFromDBus() ? message().service() : QString();
    if (m_present && sender == m_owner) {
        return true;
    }
    // Rejected senders, the empty one included, are logged once each.
    logOnce(sender,
            QStringLiteral("a signal from %1, which is no trusted input-method side: ignored").arg(sender));
    return false;
}

void ImeNativeSide::onPushToTalk(bool held) {
    if (!fromNativeSide()) {
        return;
    }
    if (held) {
        Q_EMIT pressed();
    } else {
        Q_EMIT released();
    }
}

void ImeNativeSide::onDropped() {
    if (fromNativeSide()) {
        Q_EMIT dropped();
    }
}

void ImeNativeSide::onPushToTalkKeyChanged(const QString& name) {
    if (fromNativeSide()) {
        // The name still passes the key-name filter in setPushToTalkKey().
        setPushToTalkKey(name);
    }
}

void ImeNativeSide::setPresent(bool present, bool foreignOwner) {
    // Unchanged flags emit nothing.
    if (m_present == present && m_foreignOwner == foreignOwner) {
        return;
    }
    const bool wasPresent = m_present;
    m_present = present;
    m_foreignOwner = foreignOwner;
    // The key is asked for only on the step from absent to present, not when only foreignOwner
    // changes.
    if (present && !wasPresent) {
        askPushToTalkKey();
    } else if (!present) {
        m_wantsAppKey = false;
        setPushToTalkKey({});
    }
    // Emitted for either flag, since foreignOwner shares this notify signal.
    Q_EMIT presentChanged(present);
}

void ImeNativeSide::askPushToTalkKey() {
    // Captured so the answer is matched against the owner asked, not whoever owns the name when it
    // arrives.
    const QString owner = m_owner;
    auto* call =
        new QDBusPendingCallWatcher(m_bus.asyncCall(callOn(owner, pelkora::ime::kPushToTalkKey)), this);
    connect(call, &QDBusPendingCallWatcher::finished, this, [this, owner](QDBusPendingCallWatcher* finished) {
        const QDBusPendingReply<QString> reply = *finished;
        // A side that has gone meanwhile has no key; one without the method has none to tell.
        if (m_present && m_owner == owner && reply.isValid()) {
            // An answer of "" sets wantsAppKey and leaves the key empty; "Control_R" clears
            // wantsAppKey and sets the key if isKeyName() accepts it.
            const bool wantsAppKey = reply.value().isEmpty();
            if (wantsAppKey != m_wantsAppKey) {
                m_wantsAppKey = wantsAppKey;
                Q_EMIT pushToTalkKeyChanged();
            }
            setPushToTalkKey(reply.value());
        }
        finished->deleteLater();
    });
}

void ImeNativeSide::setPushToTalkKey(const QString& name) {
    // Any name that isKeyName() rejects is stored as empty, so it reads as no key.
    const QString key = PushToTalkKeys::isKeyName(name) ? name : QString();
    if (key == m_pushToTalkKey) {
        return;
    }
    m_pushToTalkKey = key;
    Q_EMIT pushToTalkKeyChanged();
}

/*
 * Keeps one app per session through the session bus. claim() tries to own the name without
 * queueing; on success it exports ApplicationAdaptor at kObjectPath, so a later start's Activate
 * call reaches activated(), which emits activationRequested with the launcher token. When the name
 * is taken, the holder's process id tells the app's own process from a foreign program. A later
 * start calls activateRunning(); heldByOther() repeats the ownership check without blocking. The
 * destructor gives up name and object only when claim() exported the object.
 */
#include "platform/single_instance.h"

#include "bus_peer.h"

#include <QCoroDBus>
#include <QDBusAbstractAdaptor>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>
#include <QStringList>
#include <QVariantList>

namespace {

constexpr auto kApplicationInterface = "org.freedesktop.Application";
/// A running instance that is alive answers at once; a hung one is not waited on.
constexpr int kActivateTimeoutMs = 5000;

/// Whether the process @p pid runs the app (bus_peer.h); a foreign one is logged.
bool runsTheApp(uint pid) {
    // Built once on the first call and reused for every later check.
    static const pelkora::ime::BusPeers peers;
    if (peers.isApp(pid)) {
        return true;
    }
    qWarning("%s is held by process %u (%s), which is not Pelkora输入法", SingleInstance::kBusName, pid,
             pelkora::ime::BusPeers::executableOf(pid).c_str());
    return false;
}

} // namespace

/// org.freedesktop.Application, the interface a desktop uses to start or
/// raise a single-instance app by its desktop entry's name. Opening files
/// and named actions are not offered: both just show the window.
class ApplicationAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")

public:
    explicit ApplicationAdaptor(SingleInstance* owner)
        : QDBusAbstractAdaptor(owner)
        , m_owner(owner) {}

public Q_SLOTS:
    // All three methods only forward the platform data; file lists, action names and parameters
    // are ignored.
    void Activate(const QVariantMap& platformData) { m_owner->activated(platformData); }
    void Open(const QStringList&, const QVariantMap& platformData) { m_owner->activated(platformData); }
    void ActivateAction(const QString&, const QVariantList&, const QVariantMap& platformData) {
        m_owner->activated(platformData);
    }

private:
    SingleInstance* m_owner;
};

SingleInstance::SingleInstance(QDBusConnection bus, QObject* parent)
    : QObject(parent)
    , m_bus(std::move(bus)) {
    // Parented to this object; registerObject() with ExportAdaptors exports it in claim().
    new ApplicationAdaptor(this);
}

SingleInstance::~SingleInstance() {
    // m_owned holds only what registerObject() in claim() returned, so a process that never
    // claimed releases nothing.
    if (m_owned) {
        m_bus.unregisterObject(QString::fromLatin1(kObjectPath));
        m_bus.unregisterService(QString::fromLatin1(kBusName));
    }
}

SingleInstance::Claim SingleInstance::claim() {
    if (!m_bus.isConnected() || !m_bus.interface()) {
        return Claim::NoBus;
    }
    const QString name = QString::fromLatin1(kBusName);
    // DontQueueService makes a taken name fail at once instead of waiting in line;
    // DontAllowReplacement keeps a later process from taking it over.
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply =
        m_bus.interface()->registerService(name, QDBusConnectionInterface::DontQueueService,
                                           QDBusConnectionInterface::DontAllowReplacement);
    // A bus that does not answer the request is treated like no bus.
    if (!reply.isValid()) {
        return Claim::NoBus;
    }
    if (reply.value() != QDBusConnectionInterface::ServiceRegistered) {
        const QDBusReply<uint> pid = m_bus.interface()->servicePid(name);
        // A failed process id lookup passes 0 to runsTheApp().
        return runsTheApp(pid.isValid() ? pid.value() : 0) ? Claim::AlreadyRunning : Claim::HeldByOther;
    }
    m_owned = m_bus.registerObject(QString::fromLatin1(kObjectPath), this, QDBusConnection::ExportAdaptors);
    return Claim::First;
}

bool SingleInstance::activateRunning(const QString& startupToken) {
    QVariantMap platformData;
    // Without a token the call carries an empty map.
    if (!startupToken.isEmpty()) {
        // Both keys: X11 desktops read the first, Wayland ones the second.
        platformData.insert(QStringLiteral("desktop-startup-id"), startupToken);
        platformData.insert(QStringLiteral("activation-token"), startupToken);
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QString::fromLatin1(kBusName), QString::fromLatin1(kObjectPath),
        QString::fromLatin1(kApplicationInterface), QStringLiteral("Activate"));
    call << platformData;
    // Blocks for at most five seconds; an error reply or a timeout is not a ReplyMessage, so it
    // gives false.
    const QDBusMessage answer = m_bus.call(call, QDBus::Block, kActivateTimeoutMs);
    return answer.type() == QDBusMessage::ReplyMessage;
}

QCoro::Task<bool> SingleInstance::heldByOther(QDBusConnection bus) {
    if (!bus.isConnected() || !bus.interface()) {
        co_return false;
    }
    const QString name = QString::fromLatin1(kBusName);
    // No owner gives an error reply, and an owner that is this very connection is not another
    // program: both give false.
    const QDBusMessage owner = co_await bus.interface()->asyncCall(QStringLiteral("GetNameOwner"), name);
    if (owner.type() != QDBusMessage::ReplyMessage ||
        owner.arguments().value(0).toString() == bus.baseService()) {
        co_return false;
    }
    const QDBusMessage pid =
        co_await bus.interface()->asyncCall(QStringLiteral("GetConnectionUnixProcessID"), name);
    // A failed lookup passes 0, as claim() does.
    co_return !runsTheApp(pid.type() == QDBusMessage::ReplyMessage ? pid.arguments().value(0).toUInt() : 0);
}

QString SingleInstance::heldByOtherNotice() {
    return QStringLiteral(
        "另一个程序占用了 Pelkora输入法的名称（com.pelkora.pelkorakey）。它不是 Pelkora输入法，"
        "所以本应用照常打开；但输入法模块只听从这个名称的持有者，在其他应用中口述的文字会复制到"
        "剪贴板，不会直接输入。请关闭那个程序，再重新打开 Pelkora输入法。");
}

QString SingleInstance::startupTokenFromEnvironment() {
    const QString wayland = qEnvironmentVariable("XDG_ACTIVATION_TOKEN");
    // The Wayland token wins when both are set.
    return wayland.isEmpty() ? qEnvironmentVariable("DESKTOP_STARTUP_ID") : wayland;
}

void SingleInstance::activated(const QVariantMap& platformData) {
    // Reads the keys in the reverse order of activateRunning(): the Wayland key first, then the
    // X11 one.
    QString token = platformData.value(QStringLiteral("activation-token")).toString();
    if (token.isEmpty()) {
        token = platformData.value(QStringLiteral("desktop-startup-id")).toString();
    }
    Q_EMIT activationRequested(token);
}

#include "single_instance.moc"

#include "platform/single_instance.h"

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
    new ApplicationAdaptor(this);
}

SingleInstance::~SingleInstance() {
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
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply =
        m_bus.interface()->registerService(name, QDBusConnectionInterface::DontQueueService,
                                           QDBusConnectionInterface::DontAllowReplacement);
    if (!reply.isValid()) {
        return Claim::NoBus;
    }
    if (reply.value() != QDBusConnectionInterface::ServiceRegistered) {
        return Claim::AlreadyRunning;
    }
    m_owned = m_bus.registerObject(QString::fromLatin1(kObjectPath), this, QDBusConnection::ExportAdaptors);
    return Claim::First;
}

bool SingleInstance::activateRunning(const QString& startupToken) {
    QVariantMap platformData;
    if (!startupToken.isEmpty()) {
        // Both keys: X11 desktops read the first, Wayland ones the second.
        platformData.insert(QStringLiteral("desktop-startup-id"), startupToken);
        platformData.insert(QStringLiteral("activation-token"), startupToken);
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QString::fromLatin1(kBusName), QString::fromLatin1(kObjectPath),
        QString::fromLatin1(kApplicationInterface), QStringLiteral("Activate"));
    call << platformData;
    const QDBusMessage answer = m_bus.call(call, QDBus::Block, kActivateTimeoutMs);
    return answer.type() == QDBusMessage::ReplyMessage;
}

QString SingleInstance::startupTokenFromEnvironment() {
    const QString wayland = qEnvironmentVariable("XDG_ACTIVATION_TOKEN");
    return wayland.isEmpty() ? qEnvironmentVariable("DESKTOP_STARTUP_ID") : wayland;
}

void SingleInstance::activated(const QVariantMap& platformData) {
    QString token = platformData.value(QStringLiteral("activation-token")).toString();
    if (token.isEmpty()) {
        token = platformData.value(QStringLiteral("desktop-startup-id")).toString();
    }
    Q_EMIT activationRequested(token);
}

#include "single_instance.moc"

#include "support/foreign_bus_peer.h"

namespace {

/// The system's Python: the one python3-gi is installed for.
const QString kPython = QStringLiteral("/usr/bin/python3");

} // namespace

ForeignBusPeer::~ForeignBusPeer() {
    if (m_process.state() != QProcess::NotRunning) {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(3000)) {
            m_process.kill();
            m_process.waitForFinished(3000);
        }
    }
}

bool ForeignBusPeer::hold(const QString& name, bool pushToTalk) {
    QStringList arguments{QStringLiteral(PELKORA_FOREIGN_BUS_PEER), QStringLiteral("hold"), name};
    if (pushToTalk) {
        arguments << QStringLiteral("--push-to-talk");
    }
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    if (!m_busAddress.isEmpty()) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_busAddress);
        m_process.setProcessEnvironment(environment);
    }
    m_process.start(kPython, arguments);
    return m_process.waitForReadyRead(10000) && m_process.readLine().trimmed() == "held";
}

QString ForeignBusPeer::call(const QString& own, const QString& method, const QString& arguments) {
    QStringList command{QStringLiteral(PELKORA_FOREIGN_BUS_PEER), QStringLiteral("call")};
    if (!own.isEmpty()) {
        command << QStringLiteral("--own") << own;
    }
    command << method;
    if (!arguments.isEmpty()) {
        command << arguments;
    }
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(kPython, command);
    if (!process.waitForFinished(15000)) {
        process.kill();
        process.waitForFinished(3000);
        return QStringLiteral("no answer");
    }
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

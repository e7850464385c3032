/*
 * Installs a Qt message handler that copies warning and critical messages into a mutex-guarded
 * global list, then passes every message on to the previous handler.
 */
#include "support/warning_guard.h"

#include <QMutex>

namespace {

QMutex g_mutex;
QStringList g_warnings;
QtMessageHandler g_previous = nullptr;

void collect(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtWarningMsg || type == QtCriticalMsg) {
        QMutexLocker lock(&g_mutex);
        g_warnings << message;
    }
    if (g_previous) {
        g_previous(type, context, message);
    }
}

} // namespace

WarningGuard::WarningGuard()
{
    QMutexLocker lock(&g_mutex);
    g_warnings.clear();
    m_previous = qInstallMessageHandler(collect);
    // The previous handler is kept in the guard so the destructor can restore it. It is also kept
    // in a global, because the plain function collect cannot reach the guard.
    g_previous = m_previous;
}

WarningGuard::~WarningGuard()
{
    qInstallMessageHandler(m_previous);
}

QStringList WarningGuard::warnings() const
{
    QMutexLocker lock(&g_mutex);
    return g_warnings;
}

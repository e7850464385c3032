/*
 * Starts, watches and stops a backend child process for an address on this machine. ensureFor()
 * first asks the address for /health; only when nothing answers and a program is known does
 * start() launch the process with --host and --port, then poll /health every 200 ms until it
 * answers or the limit passes. m_generation is bumped by every new ensureFor() and every stop(),
 * so a coroutine that resumes after either finds a different count and returns without touching
 * state. processEnded() restarts a backend that dies while Running once; any other end becomes
 * Failed with the last line the process printed.
 */
#include "services/local_backend_launcher.h"

#include "platform/child_process.h"
#include "services/api_client.h"
#include "services/http_transport.h"

#include <QCoreApplication>
#include <QCoro/QCoroTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QPointer>
#include <QUrl>

Q_LOGGING_CATEGORY(lcLauncher, "pelkora.backend")

namespace {

constexpr auto kProgramName = "pelkora-server";
constexpr std::chrono::milliseconds kPollInterval{200};
/// How long a backend asked to stop may take before it is killed.
constexpr int kStopLimitMs = 3000;
/// The tail of the backend's output kept for a failure text.
constexpr qsizetype kOutputKept = 2048;

} // namespace

LocalBackendLauncher::LocalBackendLauncher(QString program, int healthLimitMs, QObject* parent)
    : QObject(parent)
    , m_program(std::move(program))
    , m_healthLimitMs(healthLimitMs) {}

LocalBackendLauncher::~LocalBackendLauncher() {
    stop();
}

bool LocalBackendLauncher::isStartableAddress(const QString& baseUrl) {
    const QUrl url(baseUrl);
    return url.isValid() && url.scheme() == u"http" && isThisMachine(url.host()) &&
           (url.path().isEmpty() || url.path() == u"/");
}

QString LocalBackendLauncher::programBesideApp() {
    const QDir here(QCoreApplication::applicationDirPath());
    const QString name = QString::fromLatin1(kProgramName);
    // Installed: <prefix>/bin/ holds both. Built: build/src/host/pelkorakey and build/server/.
    for (const QString& candidate :
         {here.filePath(name), here.filePath(QStringLiteral("../../server/") + name)}) {
        const QFileInfo file(candidate);
        if (file.isFile() && file.isExecutable()) {
            return file.absoluteFilePath();
        }
    }
    return {};
}

qint64 LocalBackendLauncher::processId() const {
    return m_process ? m_process->processId() : 0;
}

QCoro::Task<> LocalBackendLauncher::ensureFor(QString baseUrl) {
    // Each co_await may resume after the launcher is destroyed; the QPointer lets the coroutine
    // see that and return without touching members.
    QPointer<LocalBackendLauncher> self(this);
    // A launcher with no process (Elsewhere, Failed, Idle) checks the address again even when it
    // is unchanged.
    if (m_process && baseUrl == m_baseUrl) {
        co_return;
    }
    // A backend for an address no longer in use is not needed.
    stop();
    m_baseUrl = baseUrl;
    m_restarted = false;
    // The count taken here lets a later ensureFor() or stop() overtake this call while it waits
    // for the health answer.
    const quint64 generation = ++m_generation;
    if (!isStartableAddress(baseUrl)) {
        setState(State::Idle);
        co_return;
    }
    // The client lives in this frame: the launcher may go while it waits.
    const auto client = std::make_shared<ApiClient>(baseUrl);
    const std::optional<Json::Value> answer = co_await client->health();
    if (!self || generation != m_generation) {
        co_return;
    }
    if (answer) {
        setState(State::Elsewhere);
        co_return;
    }
    if (m_program.isEmpty()) {
        setState(State::Failed,
                 QStringLiteral("本机识别服务没有运行，也找不到可启动的 %1（它应与本应用安装在同一目录）。")
                     .arg(QLatin1String(kProgramName)));
        co_return;
    }
    co_await start();
}

QCoro::Task<> LocalBackendLauncher::start() {
    QPointer<LocalBackendLauncher> self(this);
    const quint64 generation = m_generation;
    const QUrl url(m_baseUrl);
    // Cleared so that a failure text after a restart shows only this run's output.
    m_output.clear();
    m_process = std::make_unique<QProcess>();
    QProcess& process = *m_process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    // The reference to process holds only while connected; discardProcess() and stop() disconnect
    // before the process is let go.
    connect(&process, &QProcess::readyRead, this, [this, &process] {
        m_output += process.readAll();
        // Keeps the tail: after 2100 bytes, right(2048) drops the first 52.
        if (m_output.size() > kOutputKept) {
            m_output = m_output.right(kOutputKept);
        }
    });
    connect(&process, &QProcess::finished, this, &LocalBackendLauncher::processEnded);
    // Only a failure to start is handled here; a process that starts and then ends reaches
    // processEnded() through finished.
    connect(&process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) {
            const QString why = m_process->errorString();
            discardProcess();
            setState(State::Failed, QStringLiteral("无法启动本机识别服务 %1：%2").arg(m_program, why));
        }
    });
    Platform::tieToThisProcess(process);
    const QString host = url.host().compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0
                             ? QStringLiteral("127.0.0.1")
                             : url.host();
    qCInfo(lcLauncher).noquote() << "starting" << m_program << "at" << m_baseUrl;
    setState(State::Starting);
    // With no port in the URL, url.port(80) gives 80.
    process.start(m_program,
                  {QStringLiteral("--host"), host, QStringLiteral("--port"), QString::number(url.port(80))});

    const auto client = std::make_shared<ApiClient>(m_baseUrl);
    QElapsedTimer waited;
    waited.start();
    while (true) {
        co_await QCoro::sleepFor(kPollInterval);
        // Stopped, replaced or ended meanwhile: whoever did that has set the state.
        if (!self || generation != m_generation || m_state != State::Starting) {
            co_return;
        }
        const bool answers = (co_await client->health()).has_value();
        // Checked again because the health request is itself a co_await, during which the process
        // may end or be stopped.
        if (!self || generation != m_generation || m_state != State::Starting) {
            co_return;
        }
        if (answers) {
            setState(State::Running);
            co_return;
        }
        // Checked only after an unanswered poll, so the failure comes slightly after the limit;
        // the message divides by 1000, so 15000 shows as 15 and 2500 as 2.
        if (waited.elapsed() > m_healthLimitMs) {
            const QString output = lastOutput();
            stop();
            setState(State::Failed, QStringLiteral("本机识别服务启动后 %1 秒内没有响应。%2")
                                        .arg(m_healthLimitMs / 1000)
                                        .arg(output));
            co_return;
        }
    }
}

void LocalBackendLauncher::processEnded() {
    const QString output = lastOutput();
    // Taken before discardProcess(), which does not change the state but the decision depends on
    // what it was when the process ended.
    const State was = m_state;
    discardProcess();
    if (was == State::Running && !m_restarted) {
        qCWarning(lcLauncher).noquote() << "the backend ended unexpectedly, starting it again:" << output;
        m_restarted = true;
        // Not awaited: the new start() runs on its own. m_restarted stays true until the next
        // ensureFor(), so a second death while Running falls through to Failed.
        start();
        return;
    }
    setState(State::Failed, was == State::Running
                                ? QStringLiteral("本机识别服务再次意外退出，已不再自动重启。%1").arg(output)
                                : QStringLiteral("本机识别服务没有启动起来。%1").arg(output));
}

void LocalBackendLauncher::discardProcess() {
    if (!m_process) {
        return;
    }
    m_process->disconnect(this);
    // Called from the process's own signals: it goes once they have returned.
    m_process.release()->deleteLater();
}

void LocalBackendLauncher::stop() {
    if (!m_process) {
        return;
    }
    // Invalidates any pending start() loop or health wait before the process goes.
    ++m_generation;
    m_process->disconnect(this);
    if (m_process->state() != QProcess::NotRunning) {
        qCInfo(lcLauncher) << "stopping the backend it started";
        m_process->terminate();
        // Blocks the caller for up to 3 s, and up to 3 s more after kill(); the state is left as
        // it was.
        if (!m_process->waitForFinished(kStopLimitMs)) {
            m_process->kill();
            m_process->waitForFinished(kStopLimitMs);
        }
    }
    m_process.reset();
}

void LocalBackendLauncher::setState(State state, QString failure) {
    // An unchanged state and text emit nothing.
    if (state == m_state && failure == m_failure) {
        return;
    }
    if (state == State::Failed) {
        qCWarning(lcLauncher).noquote() << failure;
    }
    m_state = state;
    m_failure = std::move(failure);
    Q_EMIT stateChanged();
}

QString LocalBackendLauncher::lastOutput() const {
    // The last line that says something: the backend's reason, as it gave it.
    const QList<QByteArray> lines = m_output.trimmed().split('\n');
    // For output "ready\nerror: port in use\n", this gives "error: port in use", returned as
    // "（error: port in use）"; empty output gives an empty string.
    const QString last = QString::fromUtf8(lines.isEmpty() ? QByteArray() : lines.last().trimmed());
    return last.isEmpty() ? QString() : QStringLiteral("（%1）").arg(last);
}

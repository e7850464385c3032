#pragma once

#include <QCoroTask>
#include <QObject>
#include <QProcess>
#include <QString>
#include <memory>

class ApiClient;

/// Brings the backend when the app is its own: when the address in use is on
/// this machine and nothing answers there, starts the backend program
/// (installed beside the app or built beside it) at that address, waits until
/// it answers /health, and stops it again when the app ends. One it started
/// that dies is started once more; a second death is reported, not retried.
/// A backend something else runs is left alone, as is any remote address.
class LocalBackendLauncher : public QObject {
    Q_OBJECT
    Q_PROPERTY(State state READ state NOTIFY stateChanged)

public:
    enum class State {
        /// Nothing done (yet), or the address is not one to start a backend for.
        Idle,
        /// Something already answers at the address: not ours.
        Elsewhere,
        /// Started, not answering yet.
        Starting,
        /// Started by the app and answering.
        Running,
        /// Could not be started, or died twice: failure() says why.
        Failed,
    };
    Q_ENUM(State)

    /// @p program: the backend program; empty when there is none to start.
    /// @p healthLimitMs: how long a started backend may take to answer.
    explicit LocalBackendLauncher(QString program, int healthLimitMs = 15000, QObject* parent = nullptr);
    /// Stops a backend this launcher started.
    ~LocalBackendLauncher() override;

    /// Starts the backend for @p baseUrl when that address is on this machine
    /// and nothing answers there; a backend started before for another
    /// address is stopped first. Returns once the backend answers, or the
    /// attempt failed, or there was nothing to do.
    QCoro::Task<> ensureFor(QString baseUrl);

    [[nodiscard]] State state() const { return m_state; }
    /// Why the backend is not running, in a sentence for the user; empty unless Failed.
    [[nodiscard]] QString failure() const { return m_failure; }
    /// The process id of the backend this launcher runs; 0 when none.
    [[nodiscard]] qint64 processId() const;

    /// Whether a backend may be started for @p baseUrl: http on a loopback
    /// address with no path (the backend serves at its root).
    [[nodiscard]] static bool isStartableAddress(const QString& baseUrl);

    /// The backend program beside the running program: installed in the same
    /// directory, or in a build tree's server directory. Empty when neither exists.
    [[nodiscard]] static QString programBesideApp();

Q_SIGNALS:
    void stateChanged();

private:
    QCoro::Task<> start();
    void stop();
    void processEnded();
    /// Lets go of an ended process without waiting for it.
    void discardProcess();
    void setState(State state, QString failure = {});
    /// The last lines the backend printed, for a failure text.
    [[nodiscard]] QString lastOutput() const;

    QString m_program;
    int m_healthLimitMs;
    QString m_baseUrl;
    std::unique_ptr<ApiClient> m_client;
    std::unique_ptr<QProcess> m_process;
    /// The backend has been started again after dying once.
    bool m_restarted = false;
    /// Counts starts and stops: a wait that finds another count has been overtaken.
    quint64 m_generation = 0;
    QByteArray m_output;
    State m_state = State::Idle;
    QString m_failure;
};

#pragma once

#include "ime_contract.h"

#include <QCoroTask>
#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QVariantMap>

/// One running app per user session. The first process owns the app's
/// well-known name on the session bus (the same name as its desktop entry)
/// and answers the desktop's activation interface there; a later start
/// asks that process to show its window instead of opening a second one.
/// A name held by another program than the app (any program of the session
/// may claim it) is no running app: the start goes on without the name.
class SingleInstance : public QObject {
    Q_OBJECT

public:
    /// The app's bus name, equal to its desktop entry's name.
    static constexpr auto kBusName = pelkora::ime::kAppService;
    /// The object path that name implies (dots become slashes).
    static constexpr auto kObjectPath = "/com/pelkora/pelkorakey";

    enum class Claim {
        First,          ///< this process owns the name and answers activation
        AlreadyRunning, ///< another process of the app owns it
        HeldByOther,    ///< a program that is not the app owns it
        NoBus,          ///< no session bus: nothing to coordinate with
    };

    explicit SingleInstance(QDBusConnection bus = QDBusConnection::sessionBus(), QObject* parent = nullptr);
    ~SingleInstance() override;

    /// Takes the name, or finds out that another process has it.
    Claim claim();

    /// Asks the running process to show and focus its window; @p startupToken
    /// (from the launcher, may be empty) lets the desktop hand it the focus.
    /// False when it did not answer.
    bool activateRunning(const QString& startupToken);

    /// Whether a program that is not the app holds the name on @p bus, as
    /// claim() finds it, without blocking the UI loop.
    static QCoro::Task<bool> heldByOther(QDBusConnection bus);
    /// What the user is told when another program holds the name.
    [[nodiscard]] static QString heldByOtherNotice();

    /// The desktop's launcher token this process was started with, if any.
    [[nodiscard]] static QString startupTokenFromEnvironment();

Q_SIGNALS:
    /// Another start (or the desktop) asked for the window, with the
    /// launcher's token when it passed one.
    void activationRequested(const QString& startupToken);

private:
    friend class ApplicationAdaptor;
    void activated(const QVariantMap& platformData);

    QDBusConnection m_bus;
    bool m_owned = false;
};

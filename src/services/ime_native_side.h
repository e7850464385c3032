#pragma once

#include <QCoroTask>
#include <QDBusConnection>
#include <QDBusContext>
#include <QObject>
#include <functional>

class QDBusServiceWatcher;

/// Watches the native input-method side (the owner of the text output
/// channel's D-Bus name): whether it runs, which key is its push-to-talk key,
/// and that key going down and up. Only the name's current owner counts, and
/// only when its process is a native side (Fcitx5 or the IBus engine, see
/// bus_peer.h): any other program could claim the name and start the
/// microphone with a pushToTalk of its own.
///
/// With no session bus it reports absent and never a key.
class ImeNativeSide : public QObject, protected QDBusContext {
    Q_OBJECT
    /// The native side runs (its name's owner is a native side).
    Q_PROPERTY(bool present READ present NOTIFY presentChanged)
    /// Another program holds the native side's name: it is not trusted, and
    /// push-to-talk through an input method is off until it lets go.
    Q_PROPERTY(bool foreignOwner READ foreignOwner NOTIFY presentChanged)
    /// The push-to-talk key's name ("Control_R"); empty while the native side
    /// is absent or has not said (an answer that is no key name counts as none).
    Q_PROPERTY(QString pushToTalkKey READ pushToTalkKey NOTIFY pushToTalkKeyChanged)

public:
    explicit ImeNativeSide(QDBusConnection bus = QDBusConnection::sessionBus(), QObject* parent = nullptr);

    [[nodiscard]] bool present() const { return m_present; }
    [[nodiscard]] bool foreignOwner() const { return m_foreignOwner; }
    [[nodiscard]] QString pushToTalkKey() const { return m_pushToTalkKey; }
    /// The native side keeps no key of its own and has asked for the app's
    /// (it answered "" for its key); it stays so while it runs.
    [[nodiscard]] bool wantsAppKey() const { return m_wantsAppKey; }

    /// Asks the native side to show @p status at the text cursor ("" hides
    /// it), without blocking the UI loop; @p shown gets whether it did (false
    /// too when the side is absent or fails). Answers come in the order asked.
    void showStatus(const QString& status, std::function<void(bool shown)> shown);
    /// Asks the native side to take the key named @p name, without blocking
    /// the UI loop; a refusal shows as pushToTalkKey() staying as it was.
    void offerPushToTalkKey(const QString& name);

    /// Whether the connection @p owner on @p bus belongs to a native side's
    /// process; a foreign one is logged (once per connection).
    static QCoro::Task<bool> isNativeSide(QDBusConnection bus, QString owner);

Q_SIGNALS:
    void presentChanged(bool present);
    /// The key, or wantsAppKey(), changed.
    void pushToTalkKeyChanged();
    /// The push-to-talk key went down in some application.
    void pressed();
    /// The push-to-talk key was let go.
    void released();
    /// The hold was a shortcut (another key went down during it).
    void dropped();

private Q_SLOTS:
    void onPushToTalk(bool held);
    void onDropped();
    void onPushToTalkKeyChanged(const QString& name);

private:
    /// The name's owner is @p owner now ("" for none): checked before it counts.
    QCoro::Task<> ownerChanged(QString owner);
    void setPresent(bool present, bool foreignOwner);
    void setPushToTalkKey(const QString& name);
    /// Whether the signal being delivered comes from the trusted owner.
    [[nodiscard]] bool fromNativeSide() const;
    /// Asks the native side for its key, without blocking the UI loop.
    void askPushToTalkKey();

    QDBusConnection m_bus;
    QDBusServiceWatcher* m_watcher = nullptr;
    /// The current owner's unique name; empty when nobody owns the name.
    QString m_owner;
    bool m_present = false;
    bool m_foreignOwner = false;
    QString m_pushToTalkKey;
    bool m_wantsAppKey = false;
};

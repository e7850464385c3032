#pragma once

#include <QDBusConnection>
#include <QObject>
#include <functional>

class QDBusServiceWatcher;

/// Watches the native input-method side (the owner of the text output
/// channel's D-Bus name): whether it runs, which key is its push-to-talk key,
/// and that key going down and up. Only signals from the name's current
/// owner count.
///
/// With no session bus it reports absent and never a key.
class ImeNativeSide : public QObject {
    Q_OBJECT
    /// The native side runs (someone owns the name).
    Q_PROPERTY(bool present READ present NOTIFY presentChanged)
    /// The push-to-talk key's name ("Control_R"); empty while the native side
    /// is absent or has not said (an answer that is no key name counts as none).
    Q_PROPERTY(QString pushToTalkKey READ pushToTalkKey NOTIFY pushToTalkKeyChanged)

public:
    explicit ImeNativeSide(QDBusConnection bus = QDBusConnection::sessionBus(), QObject* parent = nullptr);

    [[nodiscard]] bool present() const { return m_present; }
    [[nodiscard]] QString pushToTalkKey() const { return m_pushToTalkKey; }

    /// Asks the native side to show @p status at the text cursor ("" hides
    /// it), without blocking the UI loop; @p shown gets whether it did (false
    /// too when the side is absent or fails). Answers come in the order asked.
    void showStatus(const QString& status, std::function<void(bool shown)> shown);

Q_SIGNALS:
    void presentChanged(bool present);
    void pushToTalkKeyChanged();
    /// The push-to-talk key went down in some application.
    void pressed();
    /// The push-to-talk key was let go.
    void released();
    /// The hold was a shortcut (another key went down during it).
    void dropped();

private Q_SLOTS:
    void onPushToTalk(bool held);
    void onPushToTalkKeyChanged(const QString& name);

private:
    void setPresent(bool present);
    /// Asks the native side for its key, without blocking the UI loop.
    void askPushToTalkKey();

    QDBusConnection m_bus;
    QDBusServiceWatcher* m_watcher = nullptr;
    bool m_present = false;
    QString m_pushToTalkKey;
};

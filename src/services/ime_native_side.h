#pragma once

#include <QDBusConnection>
#include <QObject>

class QDBusServiceWatcher;

/// Watches the native input-method side (the owner of the text output
/// channel's D-Bus name): whether it runs, and its push-to-talk key. Only
/// signals from the name's current owner count.
///
/// With no session bus it reports absent and never a key.
class ImeNativeSide : public QObject {
    Q_OBJECT
    /// The native side runs (someone owns the name).
    Q_PROPERTY(bool present READ present NOTIFY presentChanged)

public:
    explicit ImeNativeSide(QDBusConnection bus = QDBusConnection::sessionBus(), QObject* parent = nullptr);

    [[nodiscard]] bool present() const { return m_present; }

Q_SIGNALS:
    void presentChanged(bool present);
    /// The push-to-talk key went down in some application.
    void pressed();
    /// The push-to-talk key was let go.
    void released();

private Q_SLOTS:
    void onPushToTalk(bool held);

private:
    void setPresent(bool present);

    QDBusConnection m_bus;
    QDBusServiceWatcher* m_watcher = nullptr;
    bool m_present = false;
};

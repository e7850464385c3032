#pragma once

#include "platform/global_key.h"
#include "push_to_talk_hold.h"
#include "services/ime_native_side.h"

#include <QObject>
#include <QTimer>
#include <functional>
#include <memory>

class SettingsStore;

/// The app's own push-to-talk key, for desktops where no input-method side
/// runs: while the user's setting has it on and no native side is present,
/// the push-to-talk key the user chose is taken on the whole desktop (GlobalKey) and
/// its holds are reported as the native sides report theirs, repeats ignored
/// and releases debounced; a hold during which another key goes down is a
/// shortcut, dropped, and its keys reach the focused window. A native side
/// that appears takes over: the key is given back; one that keeps no key of
/// its own (the IBus engine) is given the user's choice.
class OwnPushToTalkKey : public QObject {
    Q_OBJECT

public:
    /// Follows @p settings; @p key null means the platform has no global key.
    OwnPushToTalkKey(SettingsStore& settings, std::unique_ptr<GlobalKey> key, QObject* parent = nullptr);

    /// Whether the platform can watch a key on the whole desktop.
    [[nodiscard]] bool available() const { return m_key != nullptr; }
    /// The key is taken now: holding it anywhere dictates.
    [[nodiscard]] bool active() const { return !m_grabbed.isEmpty(); }
    /// The key it takes, or would take (see PushToTalkKeys).
    [[nodiscard]] QString keyName() const;
    /// Moves the key taken now to @p name, ahead of the setting that will
    /// name it: a key the desktop or another application holds is refused,
    /// the old key stays, and the answer says why (empty when taken, or when
    /// no key is taken now and so nothing can be tried).
    [[nodiscard]] QString tryKey(const QString& name);

Q_SIGNALS:
    void activeChanged();
    /// The key went down (once per hold).
    void pressed();
    /// The key was let go, or given back while held.
    void released();
    /// Another key went down during the hold: it was a shortcut.
    void dropped();

private:
    /// Takes or gives back the key as the setting and the native side say.
    void update();
    /// Gives a native side that keeps no key the user's choice.
    void offerKey();

    SettingsStore& m_settings;
    std::unique_ptr<GlobalKey> m_key;
    ImeNativeSide m_nativeSide;
    pelkora::PushToTalkHold m_hold;
    QTimer m_debounce;
    std::function<void()> m_debounced;
    /// The key taken now; empty when none is.
    QString m_grabbed;
};

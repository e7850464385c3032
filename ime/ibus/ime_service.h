#pragma once

#include "bus_peer.h"
#include "push_to_talk_hold.h"
#include "single_program.h"
#include "x11_key_state.h"

#include <gio/gio.h>
#include <ibus.h>
#include <memory>
#include <string>
#include <vector>

namespace pelkora {

/// The app's native side inside an IBus engine process: serves the contract
/// (ime_contract.h) on the session bus, and
/// owns the contract's name while an engine exists — that is, while IBus uses
/// this engine — so that the app falls back to the clipboard when the user
/// types with another one. showStatus puts the status in the focused field's
/// auxiliary text.
///
/// The push-to-talk key is the app's choice: IBus gives an engine no setting
/// of its own, so the key is not kept here. Until the app names one with
/// setPushToTalkKey, pushToTalkKey answers "" (the default key listens
/// meanwhile).
///
/// IBus moves its one global engine from field to field; with no field
/// focused it parks it on a context of its own ("fake"), where commits go
/// nowhere. So only the engine focused in a real field can type, and only
/// while IBus still has that field focused: the engine hears of focus changes
/// a moment after IBus makes them, so a commit asks IBus first.
class ImeService {
public:
    /// Exports /ime on @p session; @p ibus is the engines' connection to IBus
    /// (both borrowed: they must outlive the service).
    ImeService(GDBusConnection* session, IBusBus* ibus);
    ~ImeService();
    ImeService(const ImeService&) = delete;
    ImeService& operator=(const ImeService&) = delete;

    /// An engine was made or destroyed.
    void engineCreated(IBusEngine* engine);
    void engineDestroyed(IBusEngine* engine);
    /// The engine's context @p path got focus; @p client is IBus's name for it.
    void focusIn(IBusEngine* engine, const char* path, const char* client);
    void focusOut(IBusEngine* engine);
    /// A key reached @p engine; true when it is to be swallowed (the
    /// push-to-talk key, while it holds; see PushToTalkHold).
    bool key(IBusEngine* engine, guint keyval, guint keycode, guint state);

private:
    static void onMethodCall(GDBusConnection* connection, const gchar* sender, const gchar* path,
                             const gchar* interface, const gchar* method, GVariant* parameters,
                             GDBusMethodInvocation* invocation, gpointer self);
    /// Whether @p sender may call @p method (ime::AppCallers).
    bool admits(const gchar* sender, const gchar* method);
    /// Opens the input-method settings, unless the window opened last is still open.
    bool openSettings();
    /// Types @p text where the focused field is; false when there is none.
    bool commit(const std::string& text);
    /// Shows @p text as the focused field's auxiliary text, hiding the last
    /// one shown elsewhere; "" only hides. False when no field can show it.
    bool showStatus(const std::string& text);
    /// Makes the key named @p name the push-to-talk key; false, changing
    /// nothing, when it cannot serve (see keyFromName) or the desktop holds it.
    bool setKey(const std::string& name);
    void sendPushToTalk(PushToTalkHold::Event event);
    void schedule(PushToTalkHold::Timer timer, uint64_t delayUs, std::function<void()> action);
    void cancelTimer(PushToTalkHold::Timer timer);
    gboolean fireTimer(size_t slot);

    GDBusConnection* m_session;
    IBusBus* m_ibus;
    guint m_registration = 0;
    guint m_nameOwner = 0;
    std::vector<IBusEngine*> m_engines;
    IBusEngine* m_focused = nullptr;
    /// The engine whose auxiliary text shows the status, while it exists.
    IBusEngine* m_statusShownBy = nullptr;
    std::string m_focusedPath;
    guint m_timers[2] = {};
    std::function<void()> m_timerActions[2];
    /// The push-to-talk press that started the hold (key code and state), so
    /// that a shortcut's field gets it after all.
    guint m_pressedCode = 0;
    guint m_pressedState = 0;
    /// The push-to-talk key (an IBus key value), and whether the app chose it.
    guint m_key;
    bool m_keyChosen = false;
    std::unique_ptr<X11KeyState> m_keyState;
    PushToTalkHold m_hold;
    ime::AppCallers m_callers;
    ime::SingleProgram m_settingsTool;
};

} // namespace pelkora

/*
 * Serves the contract's object on the session bus from inside IBus, and owns the service name only
 * while at least one engine exists. The engines report creation, focus and keys; the focused
 * engine is remembered, along with its context path, and that is where commits and status go. Keys
 * pass through PushToTalkHold, whose timers run on the GLib main loop through schedule, fireTimer
 * and cancelTimer. Every method call first goes through admits and only then is dispatched.
 */
#include "ime_service.h"

#include "commit_request.h"
#include "ime_contract.h"

#include <cstring>

namespace pelkora {

namespace {

/// The name IBus gives the context that holds the engine while no field of
/// any application has focus.
constexpr auto kNoFieldClient = "fake";

/// Right Control: the same default as the Fcitx5 module, for the same reasons
/// (on nearly every keyboard, types nothing, rarely part of a shortcut).
constexpr guint kDefaultPushToTalkKey = IBUS_KEY_Control_R;

/// The key named @p name when it can be the push-to-talk key: swallowed in
/// every field, it must type and edit nothing, so only a modifier, a function
/// key or the menu key; IBUS_KEY_VoidSymbol otherwise.
guint keyFromName(const std::string& name) {
    // Names over 64 bytes are not looked up at all.
    const guint key = name.size() <= 64 ? ibus_keyval_from_name(name.c_str()) : IBUS_KEY_VoidSymbol;
    // Both ranges rely on the keysym values being contiguous, from Shift_L to Hyper_R and from F1
    // to F35.
    const bool modifier = key >= IBUS_KEY_Shift_L && key <= IBUS_KEY_Hyper_R;
    const bool function = key >= IBUS_KEY_F1 && key <= IBUS_KEY_F35;
    return modifier || function || key == IBUS_KEY_Menu ? key : IBUS_KEY_VoidSymbol;
}

/// How long the bus daemon may take to tell a caller's name and process.
constexpr gint kBusDaemonTimeoutMs = 1000;

/// The bus daemon's answer to @p method(@p name) of type @p type; null when it has none.
GVariant* askBusDaemon(GDBusConnection* session, const char* method, const gchar* name, const char* type) {
    // Blocks for up to kBusDaemonTimeoutMs; errors and timeouts are discarded and yield null.
    return g_dbus_connection_call_sync(session, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                       "org.freedesktop.DBus", method, g_variant_new("(s)", name),
                                       G_VARIANT_TYPE(type), G_DBUS_CALL_FLAGS_NONE, kBusDaemonTimeoutMs,
                                       nullptr, nullptr);
}

} // namespace

// The hold's focus check is only whether an engine has a field; the key-down query needs no
// pressed key, since the key is watched from the start.
ImeService::ImeService(GDBusConnection* session, IBusBus* ibus)
    : m_session(session)
    , m_ibus(ibus)
    , m_key(kDefaultPushToTalkKey)
    , m_keyState(X11KeyState::connect())
    , m_hold([this](PushToTalkHold::Event event) { sendPushToTalk(event); },
             [this](PushToTalkHold::Timer timer, uint64_t delayUs, std::function<void()> action) {
                 schedule(timer, delayUs, std::move(action));
             },
             [this] { return m_focused != nullptr; },
             [this]() -> std::optional<bool> { return m_keyState ? m_keyState->down() : std::nullopt; }) {
    // The default key is watched at once, so a hold can be ended by the server's key state from
    // the first press.
    if (m_keyState) {
        m_keyState->watch(m_key);
    }
    const std::string introspection =
        "<node>" +
        ime::introspectionXml({ime::kCommitText, ime::kOpenImeSettings, ime::kShowStatus, ime::kPushToTalkKey,
                               ime::kSetPushToTalkKey, ime::kPushToTalk, ime::kPushToTalkDropped,
                               ime::kPushToTalkKeyChanged}) +
        "</node>";
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(introspection.c_str(), nullptr);
    static const GDBusInterfaceVTable vtable = {&ImeService::onMethodCall, nullptr, nullptr, {}};
    GError* error = nullptr;
    m_registration = g_dbus_connection_register_object(m_session, ime::kPath, node->interfaces[0], &vtable,
                                                       this, nullptr, &error);
    // When export fails, m_registration stays 0 and engineCreated never takes the name.
    if (!m_registration) {
        g_warning("cannot export %s: %s", ime::kPath, error->message);
        g_error_free(error);
    }
    g_dbus_node_info_unref(node);
}

// Pending timers are removed first so that none fires into a destroyed service.
ImeService::~ImeService() {
    cancelTimer(PushToTalkHold::Timer::Release);
    cancelTimer(PushToTalkHold::Timer::KeyWatch);
    if (m_nameOwner) {
        g_bus_unown_name(m_nameOwner);
    }
    if (m_registration) {
        g_dbus_connection_unregister_object(m_session, m_registration);
    }
}

void ImeService::engineCreated(IBusEngine* engine) {
    m_engines.push_back(engine);
    // The name is taken when the first engine appears, and only once the object has been exported.
    if (!m_nameOwner && m_registration) {
        m_nameOwner = g_bus_own_name_on_connection(m_session, ime::kService, G_BUS_NAME_OWNER_FLAGS_NONE,
                                                   nullptr, nullptr, nullptr, nullptr);
    }
}

void ImeService::engineDestroyed(IBusEngine* engine) {
    std::erase(m_engines, engine);
    // A destroyed engine is forgotten so that showStatus never hides text on it.
    if (m_statusShownBy == engine) {
        m_statusShownBy = nullptr;
    }
    if (m_focused == engine) {
        m_focused = nullptr;
        m_hold.fieldLeft();
    }
    // The last engine's departure gives up the name; the next engineCreated takes it again.
    if (m_engines.empty() && m_nameOwner) {
        g_bus_unown_name(m_nameOwner);
        m_nameOwner = 0;
    }
}

void ImeService::focusIn(IBusEngine* engine, const char* path, const char* client) {
    // The "fake" client means no field has focus, which counts as this engine losing it.
    if (g_strcmp0(client, kNoFieldClient) != 0) {
        m_focused = engine;
        m_focusedPath = path ? path : "";
    } else {
        focusOut(engine);
    }
}

void ImeService::focusOut(IBusEngine* engine) {
    // A focus-out from an engine that is not the focused one is ignored.
    if (m_focused == engine) {
        m_focused = nullptr;
        m_hold.fieldLeft();
    }
}

bool ImeService::key(IBusEngine* engine, guint keyval, guint keycode, guint state) {
    const bool release = state & IBUS_RELEASE_MASK;
    // Any other key only matters as a possible shortcut during a hold, and is never swallowed.
    if (keyval != m_key) {
        if (!release && m_hold.otherKeyPressed()) {
            // A shortcut: the field gets the press it was kept from ahead of
            // this key, which goes on its way untouched.
            ibus_engine_forward_key_event(engine, m_key, m_pressedCode, m_pressedState);
        }
        return false;
    }
    if (release) {
        return m_hold.released();
    }
    // Keycode and state come from the first press, for replaying it if the hold turns into a
    // shortcut.
    if (!m_hold.held()) {
        m_pressedCode = keycode;
        m_pressedState = state;
    }
    // True swallows the key; the hold decides for both the press and the release.
    return m_hold.pressed();
}

bool ImeService::admits(const gchar* sender, const gchar* method) {
    // Methods open to any caller skip the bus-daemon queries.
    if (!ime::onlyForApp(method)) {
        return true;
    }
    const std::string caller = sender ? sender : "";
    std::string owner;
    // The owner stays empty when nobody holds the app's name or the daemon does not answer.
    if (GVariant* answer = askBusDaemon(m_session, "GetNameOwner", ime::kAppService, "(s)")) {
        const gchar* name = nullptr;
        g_variant_get(answer, "(&s)", &name);
        owner = name;
        g_variant_unref(answer);
    }
    // The pid stays 0 when the daemon cannot tell it.
    guint32 pid = 0;
    if (GVariant* answer = askBusDaemon(m_session, "GetConnectionUnixProcessID", caller.c_str(), "(u)")) {
        g_variant_get(answer, "(u)", &pid);
        g_variant_unref(answer);
    }
    std::string logLine;
    // m_callers decides; a non-empty logLine is logged whatever the verdict.
    const bool admitted = m_callers.admits(method, caller, owner, pid, logLine);
    if (!logLine.empty()) {
        g_warning("%s", logLine.c_str());
    }
    return admitted;
}

/// The input-method settings: GNOME's keyboard panel where it runs (IBus
/// takes its engines from there), else IBus's own preferences. One window at a
/// time: a second request while it is open opens no other.
bool ImeService::openSettings() {
    const char* desktop = g_getenv("XDG_CURRENT_DESKTOP");
    // A substring match, so a list such as "ubuntu:GNOME" counts as GNOME.
    const bool gnome = desktop && std::strstr(desktop, "GNOME");
    // Outside GNOME the first candidate has no program and is skipped.
    const char* const candidates[][2] = {
        {gnome ? "gnome-control-center" : nullptr, "keyboard"},
        {"ibus-setup", nullptr},
    };
    for (const auto& [program, argument] : candidates) {
        gchar* path = program ? g_find_program_in_path(program) : nullptr;
        if (!path) {
            continue;
        }
        std::vector<std::string> argv{path};
        if (argument) {
            argv.emplace_back(argument);
        }
        g_free(path);
        // When the start fails, the next candidate is tried; false only after all have failed.
        if (m_settingsTool.start(argv)) {
            return true;
        }
    }
    return false;
}

bool ImeService::commit(const std::string& text) {
    if (!m_focused || text.empty()) {
        return false;
    }
    // The text goes wherever IBus has the engine when it gets there: make sure
    // that is still the field this engine last heard of (a short round trip;
    // IBus answers it without calling back into engines).
    gchar* current = ibus_bus_current_input_context(m_ibus);
    // Compares the context path IBus reports now with the one from this engine's last focusIn.
    const bool sameField = current && m_focusedPath == current;
    g_free(current);
    if (!sameField) {
        return false;
    }
    ibus_engine_commit_text(m_focused, ibus_text_new_from_string(text.c_str()));
    return true;
}

bool ImeService::showStatus(const std::string& text) {
    // Empty text hides the status and shows nothing new.
    IBusEngine* engine = text.empty() ? nullptr : m_focused;
    // The status is hidden from the engine that last showed it when it is going elsewhere.
    if (m_statusShownBy && m_statusShownBy != engine) {
        ibus_engine_hide_auxiliary_text(m_statusShownBy);
    }
    m_statusShownBy = engine;
    if (!engine) {
        // True only for the hiding case; a non-empty text with no focused field fails.
        return text.empty();
    }
    ibus_engine_update_auxiliary_text(engine, ibus_text_new_from_string(text.c_str()), TRUE);
    return true;
}

bool ImeService::setKey(const std::string& name) {
    const guint key = keyFromName(name);
    // Rejects names keyFromName refuses, and a different key for which the key state reports
    // takenByAnother; the current key passes even if taken.
    if (key == IBUS_KEY_VoidSymbol || (key != m_key && m_keyState && m_keyState->takenByAnother(key))) {
        return false;
    }
    if (key != m_key) {
        // A hold of the old key would wait for a release no longer recognised.
        m_hold.end();
        m_key = key;
        if (m_keyState) {
            m_keyState->watch(m_key);
        }
    }
    // From now on pushToTalkKey reports the key; the signal goes out even when the key did not
    // change.
    m_keyChosen = true;
    g_dbus_connection_emit_signal(m_session, nullptr, ime::kPath, ime::kInterface, ime::kPushToTalkKeyChanged,
                                  g_variant_new("(s)", ibus_keyval_name(m_key)), nullptr);
    return true;
}

void ImeService::onMethodCall(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                              const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                              gpointer self) {
    auto* service = static_cast<ImeService*>(self);
    // Access is checked before the arguments are read, so a refused caller learns nothing about
    // their validity.
    if (!service->admits(sender, method)) {
        g_dbus_method_invocation_return_dbus_error(invocation, ime::kAccessDeniedError, ime::kNotTheApp);
    } else if (g_strcmp0(method, ime::kCommitText) == 0) {
        const std::optional<std::string> text = readCommitText(parameters);
        if (!text) {
            g_dbus_method_invocation_return_dbus_error(invocation, ime::kInvalidArgsError,
                                                       ime::kInvalidCommitText);
            return;
        }
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", service->commit(*text)));
    } else if (g_strcmp0(method, ime::kShowStatus) == 0) {
        const gchar* text = nullptr;
        // Arguments of another type leave text null, which yields the invalid-arguments error.
        if (g_variant_is_of_type(parameters, G_VARIANT_TYPE("(s)"))) {
            g_variant_get(parameters, "(&s)", &text);
        }
        // The limit counts bytes, not characters.
        if (!text || std::strlen(text) > ime::kMaxStatusBytes) {
            g_dbus_method_invocation_return_dbus_error(invocation, ime::kInvalidArgsError,
                                                       ime::kInvalidStatus);
            return;
        }
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", service->showStatus(text)));
    } else if (g_strcmp0(method, ime::kPushToTalkKey) == 0) {
        // Until setKey succeeds the answer is "", although Right Control is active; a null name
        // from IBus becomes "" too.
        const char* name = service->m_keyChosen ? ibus_keyval_name(service->m_key) : "";
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(s)", name ? name : ""));
    } else if (g_strcmp0(method, ime::kSetPushToTalkKey) == 0) {
        const gchar* name = nullptr;
        if (g_variant_is_of_type(parameters, G_VARIANT_TYPE("(s)"))) {
            g_variant_get(parameters, "(&s)", &name);
        }
        if (!name) {
            g_dbus_method_invocation_return_dbus_error(invocation, ime::kInvalidArgsError,
                                                       "setPushToTalkKey takes a key name");
            return;
        }
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", service->setKey(name)));
    } else if (g_strcmp0(method, ime::kOpenImeSettings) == 0) {
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", service->openSettings()));
    } else {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod",
                                                   "no such method");
    }
}

void ImeService::sendPushToTalk(PushToTalkHold::Event event) {
    // The dropped signal carries no arguments; pushToTalk carries true for a press and false for
    // any other event.
    if (event == PushToTalkHold::Event::Dropped) {
        g_dbus_connection_emit_signal(m_session, nullptr, ime::kPath, ime::kInterface,
                                      ime::kPushToTalkDropped, nullptr, nullptr);
    } else {
        g_dbus_connection_emit_signal(m_session, nullptr, ime::kPath, ime::kInterface, ime::kPushToTalk,
                                      g_variant_new("(b)", event == PushToTalkHold::Event::Pressed), nullptr);
    }
    // Flushed so that the app hears at once, without waiting for the main loop.
    g_dbus_connection_flush(m_session, nullptr, nullptr, nullptr);
}

void ImeService::schedule(PushToTalkHold::Timer timer, uint64_t delayUs, std::function<void()> action) {
    // Cancelling first keeps at most one timer per slot; an empty action only cancels.
    cancelTimer(timer);
    if (!action) {
        return;
    }
    const auto slot = size_t(timer);
    m_timerActions[slot] = std::move(action);
    // Captureless lambdas convert to GSourceFunc; there is one per slot, since the callback
    // carries only the service pointer.
    static constexpr GSourceFunc kFire[] = {
        [](gpointer self) { return static_cast<ImeService*>(self)->fireTimer(0); },
        [](gpointer self) { return static_cast<ImeService*>(self)->fireTimer(1); },
    };
    // Microseconds are rounded up to milliseconds: 1500 µs gives 2 ms, 1000 µs gives 1 ms, and 0
    // gives 0.
    m_timers[slot] = g_timeout_add(guint((delayUs + 999) / 1000), kFire[slot], this);
}

gboolean ImeService::fireTimer(size_t slot) {
    // The id is zeroed because returning G_SOURCE_REMOVE ends the source, so cancelTimer must not
    // remove it again.
    m_timers[slot] = 0;
    // The action may schedule again: take it out first.
    const std::function<void()> action = std::move(m_timerActions[slot]);
    action();
    return G_SOURCE_REMOVE;
}

void ImeService::cancelTimer(PushToTalkHold::Timer timer) {
    const auto slot = size_t(timer);
    if (m_timers[slot]) {
        g_source_remove(m_timers[slot]);
        m_timers[slot] = 0;
    }
    // The action is dropped even when no timer was pending.
    m_timerActions[slot] = nullptr;
}

} // namespace pelkora

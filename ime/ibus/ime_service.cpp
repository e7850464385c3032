#include "ime_service.h"

#include "commit_request.h"

#include <cstring>

namespace pelkora {

namespace {

constexpr auto kIntrospection = R"(<node>
  <interface name="com.pelkora.pelkorakey.ime">
    <method name="commitText"><arg type="a{sv}" direction="in"/><arg type="b" direction="out"/></method>
    <method name="openImeSettings"><arg type="b" direction="out"/></method>
    <signal name="pushToTalk"><arg type="b"/></signal>
  </interface>
</node>)";

/// The name IBus gives the context that holds the engine while no field of
/// any application has focus.
constexpr auto kNoFieldClient = "fake";

/// Right Control: the same default as the Fcitx5 module, for the same reasons
/// (on nearly every keyboard, types nothing, rarely part of a shortcut).
constexpr guint kPushToTalkKey = IBUS_KEY_Control_R;

/// The input-method settings: GNOME's keyboard panel where it runs (IBus
/// takes its engines from there), else IBus's own preferences.
bool openSettings() {
    const char* desktop = g_getenv("XDG_CURRENT_DESKTOP");
    const bool gnome = desktop && std::strstr(desktop, "GNOME");
    const char* const candidates[][2] = {
        {gnome ? "gnome-control-center" : nullptr, "keyboard"},
        {"ibus-setup", nullptr},
    };
    for (const auto& [program, argument] : candidates) {
        gchar* path = program ? g_find_program_in_path(program) : nullptr;
        if (!path) {
            continue;
        }
        gchar* argv[] = {path, const_cast<gchar*>(argument), nullptr};
        const gboolean started =
            g_spawn_async(nullptr, argv, nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, nullptr);
        g_free(path);
        if (started) {
            return true;
        }
    }
    return false;
}

} // namespace

ImeService::ImeService(GDBusConnection* session, IBusBus* ibus)
    : m_session(session)
    , m_ibus(ibus)
    , m_hold([this](bool held) { sendPushToTalk(held); },
             [this](uint64_t delayUs, std::function<void()> action) { schedule(delayUs, std::move(action)); },
             [this] { return m_focused != nullptr; }) {
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    static const GDBusInterfaceVTable vtable = {&ImeService::onMethodCall, nullptr, nullptr, {}};
    GError* error = nullptr;
    m_registration = g_dbus_connection_register_object(m_session, kPath, node->interfaces[0], &vtable, this,
                                                       nullptr, &error);
    if (!m_registration) {
        g_warning("cannot export %s: %s", kPath, error->message);
        g_error_free(error);
    }
    g_dbus_node_info_unref(node);
}

ImeService::~ImeService() {
    cancelTimer();
    if (m_nameOwner) {
        g_bus_unown_name(m_nameOwner);
    }
    if (m_registration) {
        g_dbus_connection_unregister_object(m_session, m_registration);
    }
}

void ImeService::engineCreated(IBusEngine* engine) {
    m_engines.push_back(engine);
    if (!m_nameOwner && m_registration) {
        m_nameOwner = g_bus_own_name_on_connection(m_session, kService, G_BUS_NAME_OWNER_FLAGS_NONE, nullptr,
                                                   nullptr, nullptr, nullptr);
    }
}

void ImeService::engineDestroyed(IBusEngine* engine) {
    std::erase(m_engines, engine);
    if (m_focused == engine) {
        m_focused = nullptr;
        m_hold.fieldLeft();
    }
    if (m_engines.empty() && m_nameOwner) {
        g_bus_unown_name(m_nameOwner);
        m_nameOwner = 0;
    }
}

void ImeService::focusIn(IBusEngine* engine, const char* path, const char* client) {
    if (g_strcmp0(client, kNoFieldClient) != 0) {
        m_focused = engine;
        m_focusedPath = path ? path : "";
    } else {
        focusOut(engine);
    }
}

void ImeService::focusOut(IBusEngine* engine) {
    if (m_focused == engine) {
        m_focused = nullptr;
        m_hold.fieldLeft();
    }
}

bool ImeService::key(guint keyval, guint state) {
    if (keyval != kPushToTalkKey) {
        return false;
    }
    if (state & IBUS_RELEASE_MASK) {
        m_hold.released();
    } else {
        m_hold.pressed();
    }
    return true;
}

bool ImeService::commit(const std::string& text) {
    if (!m_focused || text.empty()) {
        return false;
    }
    // The text goes wherever IBus has the engine when it gets there: make sure
    // that is still the field this engine last heard of (a short round trip;
    // IBus answers it without calling back into engines).
    gchar* current = ibus_bus_current_input_context(m_ibus);
    const bool sameField = current && m_focusedPath == current;
    g_free(current);
    if (!sameField) {
        return false;
    }
    ibus_engine_commit_text(m_focused, ibus_text_new_from_string(text.c_str()));
    return true;
}

void ImeService::onMethodCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                              GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
    auto* service = static_cast<ImeService*>(self);
    if (g_strcmp0(method, "commitText") == 0) {
        const std::optional<std::string> text = readCommitText(parameters);
        if (!text) {
            g_dbus_method_invocation_return_dbus_error(
                invocation, "org.freedesktop.DBus.Error.InvalidArgs",
                "commitText takes a{sv} with a string \"text\" of at most 256 KiB");
            return;
        }
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", service->commit(*text)));
    } else if (g_strcmp0(method, "openImeSettings") == 0) {
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", openSettings()));
    } else {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod",
                                                   "no such method");
    }
}

void ImeService::sendPushToTalk(bool held) {
    g_dbus_connection_emit_signal(m_session, nullptr, kPath, kInterface, "pushToTalk",
                                  g_variant_new("(b)", held), nullptr);
    g_dbus_connection_flush(m_session, nullptr, nullptr, nullptr);
}

void ImeService::schedule(uint64_t delayUs, std::function<void()> action) {
    cancelTimer();
    if (!action) {
        return;
    }
    m_timerAction = std::move(action);
    m_timer = g_timeout_add(
        guint((delayUs + 999) / 1000),
        [](gpointer self) -> gboolean {
            auto* service = static_cast<ImeService*>(self);
            service->m_timer = 0;
            // The action may schedule again: take it out first.
            std::function<void()> action = std::move(service->m_timerAction);
            action();
            return G_SOURCE_REMOVE;
        },
        this);
}

void ImeService::cancelTimer() {
    if (m_timer) {
        g_source_remove(m_timer);
        m_timer = 0;
    }
    m_timerAction = nullptr;
}

} // namespace pelkora

/*
 * Defines a GObject subclass of IBusEngine whose key and focus virtuals forward to the ImeService
 * held in g_service, and registers it with an IBus factory. addPelkoraEngine has to run before any
 * engine exists: it stores the service, registers the type and hooks "create-engine", so that each
 * new engine gets its own object path and focus ids before the service hears of it. Destruction is
 * reported to the service before the parent class tears the engine down.
 */
#include "pelkora_engine.h"

#include "ime_service.h"

namespace pelkora {

namespace {

struct PelkoraEngine {
    IBusEngine parent;
};

struct PelkoraEngineClass {
    IBusEngineClass parent;
};

/// The service every engine of this process reports to.
ImeService* g_service = nullptr;

GType pelkoraEngineType();

// The service's answer becomes IBus's: true swallows the key, false lets it reach the client.
gboolean processKeyEvent(IBusEngine* engine, guint keyval, guint keycode, guint state) {
    return g_service->key(engine, keyval, keycode, state);
}

void focusInId(IBusEngine* engine, const gchar* path, const gchar* client) {
    g_service->focusIn(engine, path, client);
}

// The context path is dropped here; the service only needs to know which engine lost focus.
void focusOutId(IBusEngine* engine, const gchar*) {
    g_service->focusOut(engine);
}

void destroy(IBusObject* object) {
    g_service->engineDestroyed(IBUS_ENGINE(object));
    // The service forgets the engine first, then IBusEngine's own destroy runs, so the service
    // drops its pointer before the object is torn down.
    IBUS_OBJECT_CLASS(g_type_class_peek_parent(G_OBJECT_GET_CLASS(object)))->destroy(object);
}

void classInit(gpointer klass, gpointer) {
    auto* engine = IBUS_ENGINE_CLASS(klass);
    engine->process_key_event = processKeyEvent;
    engine->focus_in_id = focusInId;
    engine->focus_out_id = focusOutId;
    IBUS_OBJECT_CLASS(klass)->destroy = destroy;
}

GType pelkoraEngineType() {
    static GType type = 0;
    // The static id makes the first call register the type and every later call return that same
    // type.
    if (!type) {
        static const GTypeInfo info = {
            sizeof(PelkoraEngineClass), nullptr, nullptr, classInit, nullptr, nullptr,
            sizeof(PelkoraEngine),      0,       nullptr, nullptr,
        };
        type = g_type_register_static(IBUS_TYPE_ENGINE, "PelkoraEngine", &info, GTypeFlags(0));
    }
    return type;
}

/// Makes the engines with focus ids, so that focus on IBus's own context
/// (no field anywhere) can be told from focus in a field.
IBusEngine* createEngine(IBusFactory* factory, const gchar* name, gpointer) {
    // Each engine gets a distinct object path: the first is ".../Pelkora/1", the next
    // ".../Pelkora/2".
    static guint serial = 0;
    gchar* path = g_strdup_printf("/org/freedesktop/IBus/Engine/Pelkora/%u", ++serial);
    GDBusConnection* connection = ibus_service_get_connection(IBUS_SERVICE(factory));
    // With "has-focus-id" set, IBus calls focus_in_id and focus_out_id (hooked in classInit) with
    // the context path instead of plain focus_in/focus_out.
    auto* engine = IBUS_ENGINE(g_object_new(pelkoraEngineType(), "engine-name", name, "object-path", path,
                                            "connection", connection, "has-focus-id", TRUE, nullptr));
    g_free(path);
    g_service->engineCreated(engine);
    return engine;
}

} // namespace

void addPelkoraEngine(IBusFactory* factory, const char* name, ImeService& service) {
    // Set before the factory can make any engine, because createEngine and every virtual above
    // dereference g_service.
    g_service = &service;
    ibus_factory_add_engine(factory, name, pelkoraEngineType());
    g_signal_connect(factory, "create-engine", G_CALLBACK(createEngine), nullptr);
}

} // namespace pelkora

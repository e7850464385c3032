// pelkora-ibus: the IBus engine "Pelkora 语音". IBus starts it (the "exec" of
// its component, with --ibus) when the engine is chosen; it serves the
// engine on IBus's bus and the app's native side on the session bus.

#include "ime_service.h"
#include "pelkora_engine.h"

#include <cstdio>
#include <cstring>
#include <ibus.h>

namespace {

/// The component's and the engine's names in pelkora.xml.
constexpr auto kComponent = "com.pelkora.pelkorakey.IBus";
constexpr auto kEngine = "pelkora";

void quit(IBusBus*, gpointer loop) {
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
}

} // namespace

int main(int argc, char* argv[]) {
    if (argc != 2 || std::strcmp(argv[1], "--ibus") != 0) {
        std::fputs("usage: pelkora-ibus --ibus\n"
                   "IBus starts this engine when \"Pelkora 语音\" is chosen as an input source.\n",
                   stderr);
        return 2;
    }
    ibus_init();
    IBusBus* bus = ibus_bus_new();
    if (!ibus_bus_is_connected(bus)) {
        std::fputs("pelkora-ibus: IBus is not running\n", stderr);
        return 1;
    }
    GError* error = nullptr;
    GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!session) {
        std::fprintf(stderr, "pelkora-ibus: no session bus: %s\n", error->message);
        g_error_free(error);
        return 1;
    }
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    g_signal_connect(bus, "disconnected", G_CALLBACK(quit), loop);
    {
        pelkora::ImeService service(session, bus);
        IBusFactory* factory = ibus_factory_new(ibus_bus_get_connection(bus));
        pelkora::addPelkoraEngine(factory, kEngine, service);
        ibus_bus_request_name(bus, kComponent, 0);
        g_main_loop_run(loop);
        ibus_object_destroy(IBUS_OBJECT(factory));
    }
    g_main_loop_unref(loop);
    g_object_unref(session);
    g_object_unref(bus);
    return 0;
}

/*
 * Holds a second Wayland connection of its own, bound to the seat and the data-control manager,
 * and serves it on its own thread. setText() stores the UTF-8 text under the mutex and wakes that
 * thread through an eventfd; the thread then makes a source offering the text types, sets it as
 * the selection, and answers each read request by writing the bytes into the reader's pipe. The
 * destructor stops and joins the thread before it destroys the protocol objects and disconnects.
 */
#include "platform/wayland_clipboard.h"

#include "wlr-data-control-unstable-v1-client-protocol.h"

#include <QGuiApplication>
#include <QLoggingCategory>
#include <QPointer>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <wayland-client.h>

namespace {

Q_LOGGING_CATEGORY(lcClipboard, "pelkora.clipboard")

/// The names under which programs ask for plain text (X11 programs through
/// Xwayland use the last three).
constexpr const char* kTextTypes[] = {"text/plain;charset=utf-8", "text/plain", "UTF8_STRING", "TEXT",
                                      "STRING"};

/// How long a program that asked for the text may take to read it.
constexpr int kReadTimeoutMs = 5000;

/// Writes @p bytes into the pipe @p fd of a program that asked for the text,
/// and closes it.
void writeAndClose(int fd, const QByteArray& bytes) {
    // Each wait for a writable pipe lasts at most five seconds; a timeout, a poll error or any
    // write error other than EINTR or EAGAIN ends the write early, and the pipe is closed in every
    // case.
    qsizetype written = 0;
    while (written < bytes.size()) {
        pollfd ready{fd, POLLOUT, 0};
        if (poll(&ready, 1, kReadTimeoutMs) <= 0) {
            break;
        }
        // This blocks the serving thread while the reader is slow.
        const ssize_t chunk = write(fd, bytes.constData() + written, size_t(bytes.size() - written));
        if (chunk < 0 && errno != EINTR && errno != EAGAIN) {
            break;
        }
        written += chunk > 0 ? chunk : 0;
    }
    close(fd);
}

// The listener needs every slot filled; new offers need no handling here.
void onDataOffer(void*, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1*) {}

/// The offers of what others copied are never read: each goes once announced.
void onSelection(void*, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
    // The offer is null when the selection was cleared.
    if (offer) {
        zwlr_data_control_offer_v1_destroy(offer);
    }
}

void onFinished(void*, zwlr_data_control_device_v1*) {}

const zwlr_data_control_device_v1_listener kDeviceListener{onDataOffer, onSelection, onFinished};

void onGlobalRemoved(void*, wl_registry*, uint32_t) {}

} // namespace

WaylandClipboard* WaylandClipboard::instance() {
    static QPointer<WaylandClipboard> instance;
    // Set before connecting, so a failed attempt is never retried and later calls return null.
    static bool tried = false;
    if (!tried && qApp && QGuiApplication::platformName() == u"wayland") {
        tried = true;
        // Opens a connection apart from Qt's, to the display the environment names.
        if (wl_display* display = wl_display_connect(nullptr)) {
            auto* clipboard = new WaylandClipboard(display);
            if (clipboard->bind()) {
                instance = clipboard;
            } else {
                qCInfo(lcClipboard) << "the compositor has no data-control: Qt's clipboard is used";
                // No thread runs yet, so the destructor only releases what bind() made.
                delete clipboard;
            }
        }
    }
    return instance;
}

WaylandClipboard::WaylandClipboard(wl_display* display)
    : QObject(qApp)
    , m_display(display) {}

WaylandClipboard::~WaylandClipboard() {
    // Only bind() starts the thread; m_stopping is set under the mutex, so serve() sees it once
    // the eventfd wakes it.
    if (m_thread.joinable()) {
        {
            const std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        eventfd_write(m_wake, 1);
        m_thread.join();
    }
    if (m_wake >= 0) {
        close(m_wake);
    }
    // The source goes only after the join, so onSend() cannot run on it meanwhile.
    dropSource();
    if (m_device) {
        zwlr_data_control_device_v1_destroy(m_device);
    }
    if (m_manager) {
        zwlr_data_control_manager_v1_destroy(m_manager);
    }
    if (m_seat) {
        wl_seat_destroy(m_seat);
    }
    if (m_registry) {
        wl_registry_destroy(m_registry);
    }
    wl_display_disconnect(m_display);
}

bool WaylandClipboard::bind() {
    static const wl_registry_listener listener{onGlobal, onGlobalRemoved};
    m_registry = wl_display_get_registry(m_display);
    wl_registry_add_listener(m_registry, &listener, this);
    // The roundtrip lets the compositor announce its globals to onGlobal(); a missing seat or
    // manager gives false.
    if (wl_display_roundtrip(m_display) < 0 || !m_seat || !m_manager) {
        return false;
    }
    m_device = zwlr_data_control_manager_v1_get_data_device(m_manager, m_seat);
    zwlr_data_control_device_v1_add_listener(m_device, &kDeviceListener, this);
    m_wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // The second roundtrip dispatches the new device's first events before the thread takes the
    // connection over.
    if (m_wake < 0 || wl_display_roundtrip(m_display) < 0) {
        return false;
    }
    m_thread = std::thread([this] { serve(); });
    return true;
}

void WaylandClipboard::onGlobal(void* data, wl_registry* registry, uint32_t name, const char* interface,
                                uint32_t) {
    auto* self = static_cast<WaylandClipboard*>(data);
    // Only the first seat is bound, at version 1.
    if (std::strcmp(interface, wl_seat_interface.name) == 0 && !self->m_seat) {
        self->m_seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    } else if (std::strcmp(interface, zwlr_data_control_manager_v1_interface.name) == 0) {
        self->m_manager = static_cast<zwlr_data_control_manager_v1*>(
            wl_registry_bind(registry, name, &zwlr_data_control_manager_v1_interface, 1));
    }
}

bool WaylandClipboard::setText(const QString& text) {
    // False once serve() has left its loop; true means only that the text was handed over, not yet
    // offered.
    if (!m_connected) {
        return false;
    }
    {
        const std::lock_guard lock(m_mutex);
        // A second call before the thread wakes replaces the first text, so only the latest is
        // offered.
        m_pending = text.toUtf8();
    }
    eventfd_write(m_wake, 1);
    return true;
}

void WaylandClipboard::serve() {
    for (;;) {
        // prepare_read fails while events are queued; dispatching them until it succeeds is the
        // protocol's threading rule.
        while (wl_display_prepare_read(m_display) != 0) {
            wl_display_dispatch_pending(m_display);
        }
        // Sends requests such as set_selection before the thread sleeps.
        wl_display_flush(m_display);
        pollfd ready[2] = {{wl_display_get_fd(m_display), POLLIN, 0}, {m_wake, POLLIN, 0}};
        // An interrupted poll leaves both revents at zero, so the read is cancelled and the loop
        // runs again.
        if (poll(ready, 2, -1) < 0 && errno != EINTR) {
            wl_display_cancel_read(m_display);
            break;
        }
        bool broken = false;
        if (ready[0].revents & POLLIN) {
            broken = wl_display_read_events(m_display) < 0;
        } else {
            // Every prepare_read needs a read or a cancel.
            wl_display_cancel_read(m_display);
            broken = (ready[0].revents & (POLLERR | POLLHUP)) != 0;
        }
        if (broken) {
            qCWarning(lcClipboard) << "the clipboard's Wayland connection broke:" << std::strerror(errno);
            break;
        }
        wl_display_dispatch_pending(m_display);
        if (ready[1].revents & POLLIN) {
            eventfd_t count = 0;
            // Reading resets the counter, so several wakes are handled as one.
            eventfd_read(m_wake, &count);
            std::optional<QByteArray> text;
            {
                const std::lock_guard lock(m_mutex);
                // Checked before taking a text, so stopping wins over a pending one.
                if (m_stopping) {
                    break;
                }
                // The swap leaves m_pending empty.
                text.swap(m_pending);
            }
            if (text) {
                offer(std::move(*text));
            }
        }
    }
    // From here on setText() returns false.
    m_connected = false;
}

void WaylandClipboard::offer(QByteArray text) {
    // The old source is destroyed first, so its requests stop and m_offered can be replaced.
    dropSource();
    m_offered = std::move(text);
    m_source = zwlr_data_control_manager_v1_create_data_source(m_manager);
    static const zwlr_data_control_source_v1_listener listener{onSend, onCancelled};
    zwlr_data_control_source_v1_add_listener(m_source, &listener, this);
    for (const char* type : kTextTypes) {
        zwlr_data_control_source_v1_offer(m_source, type);
    }
    zwlr_data_control_device_v1_set_selection(m_device, m_source);
}

void WaylandClipboard::onSend(void* data, zwlr_data_control_source_v1*, const char*, int32_t fd) {
    // The same UTF-8 bytes go out whichever of the five types was asked for.
    writeAndClose(fd, static_cast<WaylandClipboard*>(data)->m_offered);
}

void WaylandClipboard::onCancelled(void* data, zwlr_data_control_source_v1*) {
    // Something else was copied.
    static_cast<WaylandClipboard*>(data)->dropSource();
}

void WaylandClipboard::dropSource() {
    if (m_source) {
        zwlr_data_control_source_v1_destroy(m_source);
        // Null after destroy, so onCancelled() and the destructor may both call this.
        m_source = nullptr;
    }
}

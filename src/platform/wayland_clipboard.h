#pragma once

#include <QByteArray>
#include <QObject>
#include <atomic>
#include <mutex>
#include <optional>
#include <thread>

struct wl_display;
struct wl_registry;
struct wl_seat;
struct zwlr_data_control_manager_v1;
struct zwlr_data_control_device_v1;
struct zwlr_data_control_source_v1;

/// The clipboard of a Wayland desktop through the data-control protocol: it
/// works without a focused window. Its connection is served on a thread of
/// its own, so a program reading the text is answered even while the UI loop
/// waits, as Qt's does when the app pastes into its own field. The app's one
/// instance lives as long as the application object.
class WaylandClipboard : public QObject {
public:
    /// The instance; null when the app does not run on Wayland or the
    /// compositor has no data-control (GNOME).
    [[nodiscard]] static WaylandClipboard* instance();
    ~WaylandClipboard() override;

    /// Offers @p text as the selection until something else is copied.
    /// False when the connection is gone.
    bool setText(const QString& text);

private:
    explicit WaylandClipboard(wl_display* display);
    /// Binds the seat and the data-control manager; false when one is missing.
    bool bind();
    /// The connection's thread: events, and the texts setText() hands over.
    void serve();
    /// Offers @p text on the serving thread.
    void offer(QByteArray text);
    void dropSource();

    static void onGlobal(void* data, wl_registry* registry, uint32_t name, const char* interface,
                         uint32_t version);
    static void onSend(void* data, zwlr_data_control_source_v1* source, const char* mimeType, int32_t fd);
    static void onCancelled(void* data, zwlr_data_control_source_v1* source);

    wl_display* m_display;
    wl_registry* m_registry = nullptr;
    wl_seat* m_seat = nullptr;
    zwlr_data_control_manager_v1* m_manager = nullptr;
    zwlr_data_control_device_v1* m_device = nullptr;
    zwlr_data_control_source_v1* m_source = nullptr;
    /// What m_source offers, as UTF-8 (serving thread only).
    QByteArray m_offered;
    /// Wakes the serving thread: a text to offer, or the end.
    int m_wake = -1;
    std::mutex m_mutex;
    /// The text setText() handed over, not yet offered (under m_mutex).
    std::optional<QByteArray> m_pending;
    bool m_stopping = false;
    std::atomic<bool> m_connected{true};
    std::thread m_thread;
};

#pragma once

#include "platform/text_paster.h"

#include <QAbstractNativeEventFilter>
#include <QObject>
#include <chrono>
#include <cstdint>
#include <xcb/xcb.h>

/// TextPaster on X11: the app owns the clipboard with the text, sends
/// Control+V to the focused window through XTest on Qt's own X connection
/// (so the key arrives after the clipboard changed hands), and watches for
/// that window's client to ask for the text.
///
/// Typing CJK text key by key through XTest drops characters (spare key codes
/// are remapped under the receiver's feet); a paste carries it whole.
class X11TextPaster : public QObject, public TextPaster, private QAbstractNativeEventFilter {
    Q_OBJECT

public:
    /// How long the focused window has to ask for the text.
    static constexpr std::chrono::milliseconds kReadWait{1500};
    /// How long the clipboard keeps the text after the window asked for it:
    /// a client may ask for several formats one after the other.
    static constexpr std::chrono::milliseconds kRestoreDelay{200};
    /// The most of the previous clipboard content kept for restoring; larger
    /// formats (big images) are dropped.
    static constexpr qsizetype kKeptBytes = 32 * 1024 * 1024;

    /// Null unless the app runs on X11 and the server has XTest.
    [[nodiscard]] static std::unique_ptr<X11TextPaster> create();
    ~X11TextPaster() override;

    QCoro::Task<bool> paste(QString text) override;

Q_SIGNALS:
    /// The window the paste was sent to asked for the clipboard's content.
    void textRead();

private:
    explicit X11TextPaster(xcb_connection_t* connection);

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;
    /// The focused window when it belongs to another client, else XCB_NONE.
    [[nodiscard]] xcb_window_t foreignFocus() const;
    /// Presses and lets go of Control+V; false when the keyboard has no V.
    bool sendPasteKeys();
    [[nodiscard]] std::uint32_t clientOf(xcb_window_t window) const { return window & ~m_idMask; }

    xcb_connection_t* m_connection;
    std::uint32_t m_idMask = 0;
    xcb_atom_t m_clipboard = XCB_NONE;
    xcb_atom_t m_targets = XCB_NONE;
    xcb_atom_t m_timestamp = XCB_NONE;
    /// The client whose request for the text counts, while a paste waits.
    std::uint32_t m_awaitedClient = 0;
    bool m_waiting = false;
};

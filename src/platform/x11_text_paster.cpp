/*
 * Pastes text into another client's focused window by putting the text on the clipboard, faking
 * Control+V through XTest, and watching with a native event filter for that client's selection
 * request. paste() is a coroutine that waits for the request or a timeout. After a short delay it
 * puts back a snapshot of the earlier clipboard, but only if the clipboard still holds the pasted
 * text. m_waiting is set only while a paste waits: it gates the filter and stops a second paste
 * from sending keys meanwhile.
 */
#include "platform/x11_text_paster.h"

#include "platform/x11_support.h"

#include <QClipboard>
#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTimer>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QMimeData>
#include <QPointer>
#include <chrono>
#include <cstring>
#include <xcb/xtest.h>

namespace {

Q_LOGGING_CATEGORY(lcPaste, "pelkora.paste")

constexpr xcb_keysym_t kControlL = 0xffe3;
constexpr xcb_keysym_t kLowercaseV = 0x0076;

using X11::ReplyPtr;

xcb_atom_t atom(xcb_connection_t* connection, const char* name) {
    // Creates the atom if the server lacks it; a failed request gives XCB_NONE.
    const ReplyPtr reply{
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, std::strlen(name), name), nullptr)};
    return reply ? reply->atom : XCB_NONE;
}

/// A copy of every format of @p data that fits the budget; null when the
/// clipboard was empty. Qt's own image format is left out: it is made from
/// the image/* formats kept.
std::unique_ptr<QMimeData> snapshot(const QMimeData* data) {
    if (!data) {
        return nullptr;
    }
    auto copy = std::make_unique<QMimeData>();
    // One budget covers all formats together: with 32 MiB, a 40 MiB image is skipped, and a 1 KiB
    // text leaves the rest for the formats after it.
    qsizetype budget = X11TextPaster::kKeptBytes;
    for (const QString& format : data->formats()) {
        if (format == u"application/x-qt-image") {
            continue;
        }
        const QByteArray bytes = data->data(format);
        if (bytes.size() > budget) {
            qCInfo(lcPaste) << "not keeping the clipboard's" << format << "of" << bytes.size() << "bytes";
            continue;
        }
        budget -= bytes.size();
        copy->setData(format, bytes);
    }
    // When no format was kept, null, so the restore clears the clipboard instead of setting an
    // empty copy.
    return copy->formats().isEmpty() ? nullptr : std::move(copy);
}

} // namespace

std::unique_ptr<X11TextPaster> X11TextPaster::create() {
    xcb_connection_t* connection = X11::qtConnection();
    if (!connection) {
        return nullptr;
    }
    const xcb_query_extension_reply_t* xtest = xcb_get_extension_data(connection, &xcb_test_id);
    if (!xtest || !xtest->present) {
        qCInfo(lcPaste) << "the X server has no XTest: texts stay on the clipboard";
        return nullptr;
    }
    return std::unique_ptr<X11TextPaster>(new X11TextPaster(connection));
}

X11TextPaster::X11TextPaster(xcb_connection_t* connection)
    : m_connection(connection)
    , m_idMask(xcb_get_setup(connection)->resource_id_mask)
    , m_clipboard(atom(connection, "CLIPBOARD"))
    , m_targets(atom(connection, "TARGETS"))
    , m_timestamp(atom(connection, "TIMESTAMP")) {
    qGuiApp->installNativeEventFilter(this);
}

X11TextPaster::~X11TextPaster() {
    if (qGuiApp) {
        qGuiApp->removeNativeEventFilter(this);
    }
}

QCoro::Task<bool> X11TextPaster::paste(QString text) {
    // The paster may be destroyed while the coroutine is suspended; the guard is checked after
    // each await before members are touched.
    QPointer<X11TextPaster> self(this);
    QClipboard* clipboard = QGuiApplication::clipboard();
    std::unique_ptr<QMimeData> previous = snapshot(clipboard->mimeData());
    // The text is set before the focus is checked, so it stays on the clipboard even when no keys
    // can be sent.
    clipboard->setText(text);

    const xcb_window_t focus = foreignFocus();
    if (focus == XCB_NONE || m_waiting) {
        co_return false;
    }
    m_awaitedClient = clientOf(focus);
    m_waiting = true;
    if (!sendPasteKeys()) {
        m_waiting = false;
        co_return false;
    }
    auto readOrTimeout = qCoro(this, &X11TextPaster::textRead, kReadWait);
    const bool read = (co_await readOrTimeout).has_value();
    if (!self) {
        co_return false;
    }
    m_waiting = false;
    if (!read) {
        // Nothing took the text (the focus is on something without text):
        // it stays on the clipboard, where the user can paste it.
        qCInfo(lcPaste) << "the focused window did not ask for the text";
        co_return false;
    }
    // The text stays owned a little longer, so follow-up requests for other formats are still
    // answered.
    co_await QCoro::sleepFor(kRestoreDelay);
    if (!self) {
        co_return true;
    }
    // Whatever the user copied in the meantime stays.
    if (clipboard->ownsClipboard() && clipboard->text() == text) {
        if (previous) {
            clipboard->setMimeData(previous.release());
        } else {
            clipboard->clear();
        }
    }
    co_return true;
}

xcb_window_t X11TextPaster::foreignFocus() const {
    const ReplyPtr reply{xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr)};
    if (!reply || reply->focus == XCB_NONE || reply->focus == XCB_INPUT_FOCUS_POINTER_ROOT) {
        return XCB_NONE;
    }
    const xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(m_connection));
    // Windows made on this connection share its resource_id_base: with mask 0x1fffff and base
    // 0x4000000, window 0x4000012 maps to 0x4000000 and counts as ours.
    const bool ours = clientOf(reply->focus) == xcb_get_setup(m_connection)->resource_id_base;
    if (ours || reply->focus == screens.data->root) {
        return XCB_NONE;
    }
    return reply->focus;
}

bool X11TextPaster::sendPasteKeys() {
    // value(0) gives 0 for an empty list, and 0 is never a valid key code, so the check below
    // catches a missing key.
    const xcb_keycode_t control = X11::keyCodes(m_connection, kControlL).value(0);
    const xcb_keycode_t v = X11::keyCodes(m_connection, kLowercaseV).value(0);
    if (!control || !v) {
        qCInfo(lcPaste) << "the keyboard map has no Control or V key";
        return false;
    }
    for (const auto& [type, code] : {std::pair{XCB_KEY_PRESS, control}, std::pair{XCB_KEY_PRESS, v},
                                     std::pair{XCB_KEY_RELEASE, v}, std::pair{XCB_KEY_RELEASE, control}}) {
        xcb_test_fake_input(m_connection, type, code, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    }
    // The fake keys go out now, after the clipboard ownership requests sent earlier on the same
    // connection.
    xcb_flush(m_connection);
    return true;
}

bool X11TextPaster::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (!m_waiting || eventType != "xcb_generic_event_t") {
        return false;
    }
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // The top bit marks events sent by another client; it is cleared before the type is compared.
    if ((event->response_type & 0x7f) != XCB_SELECTION_REQUEST) {
        return false;
    }
    const auto* request = static_cast<const xcb_selection_request_event_t*>(message);
    // Asking which formats there are is not yet reading the text; other
    // clients (clipboard managers) read every new content on their own.
    if (request->selection == m_clipboard && request->target != m_targets && request->target != m_timestamp &&
        clientOf(request->requestor) == m_awaitedClient) {
        // Qt answers the request once this returns: resume the paste after that.
        QMetaObject::invokeMethod(this, &X11TextPaster::textRead, Qt::QueuedConnection);
    }
    // Returning false lets Qt go on to answer the request with the clipboard's content.
    return false;
}

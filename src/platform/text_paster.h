#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <memory>

/// Types a text into another application's focused window where no input
/// method can: the text goes on the clipboard, the window is sent the paste
/// shortcut, and once it has read the text the clipboard gets back what it
/// held before.
class TextPaster {
public:
    virtual ~TextPaster() = default;

    /// True when the focused window read the text. False when no window of
    /// another application has focus or none read it in time: the text then
    /// stays on the clipboard for the user to paste.
    virtual QCoro::Task<bool> paste(QString text) = 0;
};

namespace Platform {

/// The paster of the windowing system the app runs on: X11 through XTest.
/// Null where there is none (Wayland without an input method, macOS,
/// Windows): texts stay on the clipboard there.
[[nodiscard]] std::unique_ptr<TextPaster> makeTextPaster();

} // namespace Platform

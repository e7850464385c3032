#pragma once

#include <QObject>
#include <QString>
#include <memory>
#include <optional>

/// One key watched on the whole desktop, whichever window has focus: the
/// app's own push-to-talk key where no input method reports one. While it is
/// grabbed the key reaches no other application, and neither do the keys
/// pressed while it is held.
class GlobalKey : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    /// Takes the key named @p name (a key name such as "Control_R") from
    /// every other application, instead of any key taken before. False when
    /// the name is unknown, the keyboard has no such key or another
    /// application holds it.
    virtual bool grab(const QString& name) = 0;
    /// Gives the key back to the other applications.
    virtual void ungrab() = 0;
    /// The hold under way is a shortcut: its keys reach the focused window
    /// from now on, starting with the other key just pressed, and the key's
    /// own release goes there too.
    virtual void letThrough() = 0;
    /// Whether the key is down on the keyboard now; nullopt where that
    /// cannot be told.
    [[nodiscard]] virtual std::optional<bool> down() { return std::nullopt; }

Q_SIGNALS:
    /// The key went down; auto-repeat sends this again while it is held.
    void pressed();
    void released();
    /// Another key went down while the key is held (kept from the focused
    /// window until letThrough()).
    void otherKeyPressed();
};

namespace Platform {

/// The windowing system's global key: X11 only. Null elsewhere (Wayland
/// gives no application the keys of another one).
[[nodiscard]] std::unique_ptr<GlobalKey> makeGlobalKey();

} // namespace Platform

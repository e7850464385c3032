#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

/// The field_window program (the "other application" of the input-method
/// tests) run as a child process, with its event lines collected.
class FieldWindowProcess {
public:
    FieldWindowProcess();
    ~FieldWindowProcess();

    /// Starts it and waits for "ready". False when it did not start.
    bool start();
    void send(const QString& command);

    /// Gives it focus in @p target ("field", "button", "other" or "nothing")
    /// and waits until the input-method framework sees that focus (see
    /// imeFocus()). A context that Fcitx5 marked unfocused when the program
    /// started (a known race between the X group change and the focus over
    /// D-Bus) heals at the next focus change: so when the focus does not show,
    /// focus moves to the other window and back. False when it never showed.
    /// Where no input method runs, the program's own report of the focus is
    /// waited for instead.
    bool focus(const QString& target);

    /// Every line it has written so far.
    [[nodiscard]] QStringList lines();
    /// The widget that last reported taking focus.
    [[nodiscard]] QString lastFocused();
    /// The last text reported for the field @p name.
    [[nodiscard]] QString text(const QString& name);
    /// Waits until the field @p name holds @p text; false after @p timeoutMs.
    bool waitForText(const QString& name, const QString& text, int timeoutMs = 5000);
    /// The key lines ("key <name> press|release <code>") for the X key code @p code.
    [[nodiscard]] QStringList keyLines(int code);

private:
    QProcess m_process;
    QStringList m_lines;
    QByteArray m_partial;
    /// focus() has seen the framework report a focus in this program.
    bool m_frameworkSawFocus = false;
};

/// What Fcitx5 says its focused context is: in field_window, "field" (takes
/// text) or "control" (focused but takes no text); "another program"; or
/// "none" when no context of any program has focus.
QString fcitx5Focus();

/// What IBus says: "field" when a context of some program has focus, "none"
/// when IBus's own no-field context has it. (IBus cannot tell a Qt control
/// without text from a field: Qt keeps the context focused there.)
QString ibusFocus();

/// fcitx5Focus() or ibusFocus(), for the framework tests/ime/ime-session runs;
/// "unknown" where it runs none.
QString imeFocus();

/// Runs xdotool with @p arguments and waits for it.
bool xdotool(const QStringList& arguments);

/// The X key code of Right Control, the module's default push-to-talk key.
/// Sent as a code: xdotool's "Control_R" also presses the left one.
inline constexpr int kRightControl = 105;

#pragma once

#include "services/ime_native_side.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

class QDBusServiceWatcher;

/// How far push-to-talk in other applications is set up on this desktop:
/// whether a native side runs (the Fcitx5 module or the IBus engine), whether
/// another program holds its name instead, and otherwise whether the Fcitx5
/// module is installed and Fcitx5 runs.
class InputMethodSetup : public QObject {
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(State state READ state NOTIFY changed)
    /// One line on the state: "已启用 · 在任意输入框按住右 Ctrl 口述", "Fcitx5 未运行 …".
    Q_PROPERTY(QString statusText READ statusText NOTIFY changed)
    Q_PROPERTY(bool active READ active NOTIFY changed)
    /// How to dictate with the native side's key: "按住右 Ctrl 口述", "按住 F2 口述".
    Q_PROPERTY(QString pushToTalkHint READ pushToTalkHint NOTIFY changed)

public:
    enum class State {
        /// A native side runs: push-to-talk works in any application.
        Active,
        /// The module is installed, but Fcitx5 does not run.
        Fcitx5NotRunning,
        /// The module is installed and Fcitx5 runs without having loaded it.
        NotLoaded,
        /// Neither the module is installed nor another native side runs.
        NotInstalled,
        /// Another program holds the native side's name: nothing it sends counts.
        ForeignOwner,
    };
    Q_ENUM(State)

    explicit InputMethodSetup(QObject* parent = nullptr);
    InputMethodSetup(QDBusConnection bus, QString moduleDescription, QObject* parent = nullptr);

    [[nodiscard]] State state() const;
    [[nodiscard]] bool active() const { return state() == State::Active; }
    [[nodiscard]] QString statusText() const;
    [[nodiscard]] QString pushToTalkHint() const;
    [[nodiscard]] const ImeNativeSide& nativeSide() const { return m_nativeSide; }

    /// The state for these facts (the native side wins over the rest).
    [[nodiscard]] static State stateOf(bool nativeSideRuns, bool moduleInstalled, bool fcitx5Runs);
    /// The text for @p state; @p pushToTalkHint says how to dictate ("按住右 Ctrl 口述").
    [[nodiscard]] static QString textOf(State state, const QString& pushToTalkHint);
    /// Where Fcitx5 finds the module's description (the user's or the system's), or empty.
    [[nodiscard]] static QString installedModuleDescription();

    /// Looks at the installed files again (the user may have run the setup meanwhile).
    Q_INVOKABLE void refresh();

Q_SIGNALS:
    void changed();

private:
    void setFcitx5Runs(bool runs);

    ImeNativeSide m_nativeSide;
    /// The module's description file; empty to look it up where Fcitx5 does.
    QString m_moduleDescription;
    bool m_moduleInstalled = false;
    bool m_fcitx5Runs = false;
};

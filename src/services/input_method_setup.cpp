/*
 * Works out how far push-to-talk is set up from three facts: whether its own ImeNativeSide is
 * present or held by a foreign owner, whether the module's description file exists, and whether
 * org.fcitx.Fcitx5 has an owner. Each change of a fact emits changed(); state and statusText are
 * computed on each read. The constructor wires the native side's signals, checks the files once,
 * then watches the Fcitx5 name and asks NameHasOwner without blocking.
 */
#include "services/input_method_setup.h"

#include "services/push_to_talk_keys.h"

#include <QDBusConnectionInterface>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QFileInfo>
#include <QStandardPaths>

namespace {
constexpr auto kFcitx5Service = "org.fcitx.Fcitx5";
}

InputMethodSetup::InputMethodSetup(QObject* parent)
    : InputMethodSetup(QDBusConnection::sessionBus(), {}, parent) {}

InputMethodSetup::InputMethodSetup(QDBusConnection bus, QString moduleDescription, QObject* parent)
    : QObject(parent)
    , m_nativeSide(bus)
    , m_moduleDescription(std::move(moduleDescription)) {
    connect(&m_nativeSide, &ImeNativeSide::presentChanged, this, &InputMethodSetup::changed);
    connect(&m_nativeSide, &ImeNativeSide::pushToTalkKeyChanged, this, &InputMethodSetup::changed);
    // Runs before the bus check, so the file state is known even without a bus.
    refresh();
    // Without a bus m_fcitx5Runs stays false, so an installed module reads as Fcitx5NotRunning.
    if (!bus.isConnected() || !bus.interface()) {
        return;
    }
    const QString service = QString::fromLatin1(kFcitx5Service);
    auto* watcher = new QDBusServiceWatcher(service, bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(
        watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
        [this](const QString&, const QString&, const QString& owner) { setFcitx5Runs(!owner.isEmpty()); });
    // Asked without blocking the UI loop.
    auto* call = new QDBusPendingCallWatcher(
        bus.interface()->asyncCall(QStringLiteral("NameHasOwner"), service), this);
    connect(call, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* finished) {
        const QDBusPendingReply<bool> reply = *finished;
        // A failed call leaves the previous value, which the watcher may already have set.
        if (reply.isValid()) {
            setFcitx5Runs(reply.value());
        }
        finished->deleteLater();
    });
}

QString InputMethodSetup::installedModuleDescription() {
    return QStandardPaths::locate(QStandardPaths::GenericDataLocation,
                                  QStringLiteral("fcitx5/addon/pelkora.conf"));
}

void InputMethodSetup::refresh() {
    // An empty m_moduleDescription means the standard lookup; otherwise only the given path is
    // checked.
    const bool installed = m_moduleDescription.isEmpty() ? !installedModuleDescription().isEmpty()
                                                         : QFileInfo::exists(m_moduleDescription);
    if (installed != m_moduleInstalled) {
        m_moduleInstalled = installed;
        Q_EMIT changed();
    }
}

void InputMethodSetup::setFcitx5Runs(bool runs) {
    if (runs != m_fcitx5Runs) {
        m_fcitx5Runs = runs;
        Q_EMIT changed();
    }
}

InputMethodSetup::State InputMethodSetup::state() const {
    // A foreign owner overrides every other fact, even an installed module with Fcitx5 running.
    if (m_nativeSide.foreignOwner()) {
        return State::ForeignOwner;
    }
    return stateOf(m_nativeSide.present(), m_moduleInstalled, m_fcitx5Runs);
}

QString InputMethodSetup::statusText() const {
    return textOf(state(), pushToTalkHint());
}

QString InputMethodSetup::pushToTalkHint() const {
    return PushToTalkKeys::howToDictate(m_nativeSide.pushToTalkKey(), false);
}

InputMethodSetup::State InputMethodSetup::stateOf(bool nativeSideRuns, bool moduleInstalled,
                                                  bool fcitx5Runs) {
    // Examples: (false, true, true) gives NotLoaded, (false, true, false) Fcitx5NotRunning,
    // (false, false, true) NotInstalled.
    if (nativeSideRuns) {
        return State::Active;
    }
    if (!moduleInstalled) {
        return State::NotInstalled;
    }
    return fcitx5Runs ? State::NotLoaded : State::Fcitx5NotRunning;
}

QString InputMethodSetup::textOf(State state, const QString& pushToTalkHint) {
    switch (state) {
    case State::Active:
        // Only the Active text carries the push-to-talk hint.
        return QStringLiteral("已启用 · 在任意输入框") + pushToTalkHint;
    case State::Fcitx5NotRunning:
        return QStringLiteral(
            "Fcitx5 未运行 · 语音模块已安装。在终端运行 fcitx5 -d（或重新登录）启动 Fcitx5 后即可使用。");
    case State::NotLoaded:
        return QStringLiteral(
            "语音模块已安装，Fcitx5 尚未加载它 · 在终端运行 pelkora ime install 让 Fcitx5 重新加载。");
    case State::ForeignOwner:
        return QStringLiteral("另一个程序占用了语音模块的名称（com.pelkora.pelkorakey.ime）· "
                              "为了安全，它发来的按键不会打开麦克风，"
                              "口述的文字也不会交给它。请关闭那个程序，输入法随即接管；"
                              "若未接管，再重新启动输入法（Fcitx5：fcitx5 -r；IBus：ibus restart）。");
    case State::NotInstalled:
        // NotInstalled falls through to the return after the switch, which also answers any value
        // outside the enum.
        break;
    }
    return QStringLiteral("未安装 · 在终端运行 pelkora ime install 安装 Fcitx5 语音模块。");
}

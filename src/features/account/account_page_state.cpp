/*
 * Shows the backend's health on the account screen. An ApiClient health call fills an optional
 * JSON answer, and every status text is read from that answer when QML asks for it. Each call
 * takes a new generation number, and only the latest call may write its result. A QPointer check
 * drops the result of a call that finishes after the screen is gone. componentComplete() makes the
 * first call and sets up the two repeat triggers: a changed address and the local backend's state.
 */
#include "features/account/account_page_state.h"

#include "app/service_registry.h"
#include "features/local_models/recognition_status.h"
#include "services/api_client.h"
#include "services/ime_channel.h"
#include "services/local_backend_launcher.h"

#include <QPointer>

AccountPageState::AccountPageState(QObject* parent)
    : PageState(parent) {}

void AccountPageState::componentComplete() {
    // This calls _refresh() directly rather than refresh(), so a new call starts even while one is
    // running; the new generation number makes the older call drop its answer.
    connect(&registry(), &ServiceRegistry::apiAddressChanged, this, [this] {
        // The answer of a call to the old address would describe the wrong backend.
        m_health.reset();
        _refresh();
    });
    // The backend the app starts itself: its progress shows, and once it
    // answers (or could not start) the card asks again.
    LocalBackendLauncher& launcher = registry().localBackendProvider();
    // The lambda keeps the launcher by reference, so the launcher must outlive this connection.
    // While it is starting, only the error text changes; any other state asks for health again.
    connect(&launcher, &LocalBackendLauncher::stateChanged, this, [this, &launcher] {
        if (launcher.state() == LocalBackendLauncher::State::Starting) {
            m_errorText = QStringLiteral("本机识别服务正在启动…");
            Q_EMIT changed();
        } else {
            _refresh();
        }
    });
    _refresh();
}

QString AccountPageState::apiBaseUrl() const {
    return registry().apiClientProvider().baseUrl();
}

QString AccountPageState::apiSource() const {
    return ApiAddresses::sourceLabel(registry().apiAddress().source);
}

// Gives "—" when there is no answer or @p key is missing. For example, {"asr_provider":"mock"}
// gives "mock" for asr_provider and "—" for llm_provider.
QString AccountPageState::providerText(std::string_view key) const {
    if (!m_health) {
        return QStringLiteral("—");
    }
    return Json::readAsText(*m_health, key).value_or(QStringLiteral("—"));
}

QString AccountPageState::providerLine() const {
    return QStringLiteral("ASR：") + providerText("asr_provider") + QStringLiteral(" · LLM：") +
           providerText("llm_provider");
}

QString AccountPageState::providerNote() const {
    const QString mock = QStringLiteral("mock");
    // The mock note shows as soon as either provider reads "mock". For example, asr "mock" with
    // llm "qwen" still gives the mock note.
    if (providerText("asr_provider") != mock && providerText("llm_provider") != mock) {
        return QStringLiteral("已接入真实识别 / 模型。");
    }
    return QStringLiteral(
               "当前为模拟识别：口述只会得到「（模拟识别）」文字。在 设置 → 离线识别模型 中下载一个模型后即"
               "为真实识别，或在 设置 中改用其他识别服务（详见 ") +
           apiBaseUrl() + QStringLiteral("/admin）。");
}

bool AccountPageState::simulatedRecognition() const {
    return m_health && RecognitionSummary::of(*m_health).simulated;
}

QString AccountPageState::modelLine() const {
    if (!m_health) {
        return {};
    }
    const RecognitionSummary summary = RecognitionSummary::of(*m_health);
    // The backend's notice wins over the model name.
    if (!summary.notice.isEmpty()) {
        return summary.notice;
    }
    return summary.model.isEmpty() ? QString() : QStringLiteral("离线识别模型：") + summary.model;
}

void AccountPageState::refresh() {
    // Here an existing call is not replaced; only an address change does that.
    if (!m_loading) {
        _refresh();
    }
}

QCoro::Task<> AccountPageState::_refresh() {
    QPointer<AccountPageState> self(this);
    const quint64 generation = ++m_generation;
    m_loading = true;
    m_errorText.clear();
    Q_EMIT changed();

    const ApiClient& api = registry().apiClientProvider();
    // The address is read before the await, so the error names the address that was asked even if
    // it changes while waiting.
    const QString baseUrl = api.baseUrl();
    std::optional<Json::Value> answer = co_await api.health();
    // A different generation means a newer call now owns m_loading and the texts, so this call
    // leaves them alone.
    if (!self || generation != m_generation) {
        co_return;
    }
    m_loading = false;
    // A failed call clears the earlier answer, so the provider texts fall back to "—".
    m_health = std::move(answer);
    if (!m_health) {
        m_errorText = unreachableText(baseUrl);
    }
    Q_EMIT changed();
}

QString AccountPageState::unreachableText(const QString& baseUrl) const {
    const LocalBackendLauncher& launcher = registry().localBackendProvider();
    switch (launcher.state()) {
    case LocalBackendLauncher::State::Starting:
        return QStringLiteral("本机识别服务正在启动…");
    case LocalBackendLauncher::State::Failed:
        return launcher.failure();
    default:
        break;
    }
    return QStringLiteral("无法连接 ") + baseUrl + QStringLiteral("/health");
}

void AccountPageState::openImeSettings() {
    _openImeSettings();
}

QCoro::Task<> AccountPageState::_openImeSettings() {
    QPointer<AccountPageState> self(this);
    bool opened = false;
    // An exception leaves opened false, so it gets the same message as a refusal.
    try {
        opened = co_await registry().imeChannelProvider().openImeSettings();
    } catch (const std::exception&) {
        // A native side that failed has not opened anything: same message.
    }
    // The object may have been destroyed while waiting; then no signal is sent.
    if (!self) {
        co_return;
    }
    if (!opened) {
        Q_EMIT message(QStringLiteral("无法打开 Fcitx5 设置：语音模块没有运行（按上面的步骤启用后再试）。"));
    }
}

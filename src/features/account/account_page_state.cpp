#include "features/account/account_page_state.h"

#include "app/service_registry.h"
#include "services/api_client.h"
#include "services/ime_channel.h"
#include "services/push_to_talk_keys.h"

#include <QPointer>
#include <QUrl>

AccountPageState::AccountPageState(QObject* parent)
    : PageState(parent) {
    connect(&m_nativeSide, &ImeNativeSide::presentChanged, this, &AccountPageState::changed);
    connect(&m_nativeSide, &ImeNativeSide::pushToTalkKeyChanged, this, &AccountPageState::changed);
}

QString AccountPageState::pushToTalkHint() const {
    return PushToTalkKeys::holdToDictate(m_nativeSide.pushToTalkKey());
}

void AccountPageState::componentComplete() {
    connect(&registry(), &ServiceRegistry::apiAddressChanged, this, [this] {
        // The answer of a call to the old address would describe the wrong backend.
        m_health.reset();
        _refresh();
    });
    _refresh();
}

QString AccountPageState::apiBaseUrl() const {
    return registry().apiClientProvider().baseUrl();
}

QString AccountPageState::apiSource() const {
    return ApiAddresses::sourceLabel(registry().apiAddress().source);
}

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
    if (providerText("asr_provider") != mock && providerText("llm_provider") != mock) {
        return QStringLiteral("已接入真实识别 / 模型。");
    }
    return QStringLiteral(
               "生产未配置 KEY：口述会提示「服务未配置」。在服务器 .env 配火山/豆包 KEY 并 systemctl "
               "restart 后即真识别（见 ") +
           QUrl(apiBaseUrl()).host() + QStringLiteral("/admin）。");
}

void AccountPageState::refresh() {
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
    const QString baseUrl = api.baseUrl();
    std::optional<Json::Value> answer = co_await api.health();
    if (!self || generation != m_generation) {
        co_return;
    }
    m_loading = false;
    m_health = std::move(answer);
    if (!m_health) {
        m_errorText = QStringLiteral("无法连接 ") + baseUrl + QStringLiteral("/health");
    }
    Q_EMIT changed();
}

void AccountPageState::openImeSettings() {
    _openImeSettings();
}

QCoro::Task<> AccountPageState::_openImeSettings() {
    QPointer<AccountPageState> self(this);
    bool opened = false;
    try {
        opened = co_await registry().imeChannelProvider().openImeSettings();
    } catch (const std::exception&) {
        // A native side that failed has not opened anything: same message.
    }
    if (!self) {
        co_return;
    }
    if (!opened) {
        Q_EMIT message(QStringLiteral("无法打开输入法设置（请手动到系统设置启用）"));
    }
}

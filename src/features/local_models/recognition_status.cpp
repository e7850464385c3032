#include "features/local_models/recognition_status.h"

#include "app/service_registry.h"
#include "services/api_client.h"
#include "services/local_backend_launcher.h"

#include <QPointer>

namespace {

// The backend's own texts are shown as they are, but no more of them than this.
constexpr qsizetype kMaxTextChars = 300;

QString stringMember(const Json::Value& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string()
               ? QString::fromStdString(it->get<std::string>()).left(kMaxTextChars)
               : QString();
}

} // namespace

RecognitionSummary RecognitionSummary::of(const Json::Value& health) {
    RecognitionSummary summary;
    if (!health.is_object())
        return summary;
    const auto simulated = health.find("asr_simulated");
    summary.simulated = simulated != health.end() && simulated->is_boolean()
                            ? simulated->get<bool>()
                            : stringMember(health, "asr_provider") == QLatin1String("mock");
    summary.model = stringMember(health, "asr_model");
    summary.notice = stringMember(health, "asr_notice");
    return summary;
}

RecognitionStatus::RecognitionStatus(QObject* parent)
    : PageState(parent) {}

void RecognitionStatus::componentComplete() {
    connect(&registry(), &ServiceRegistry::apiAddressChanged, this, &RecognitionStatus::refresh);
    connect(&registry().localBackendProvider(), &LocalBackendLauncher::stateChanged, this,
            &RecognitionStatus::refresh);
    refresh();
}

void RecognitionStatus::refresh() {
    _refresh();
}

QCoro::Task<> RecognitionStatus::_refresh() {
    QPointer<RecognitionStatus> self(this);
    const quint64 generation = ++m_generation;
    const std::optional<Json::Value> answer = co_await registry().apiClientProvider().health();
    if (!self || generation != m_generation)
        co_return;
    // No answer says nothing about recognition: the screen shows the failure
    // of the dictation itself, not a guess.
    const RecognitionSummary summary = answer ? RecognitionSummary::of(*answer) : RecognitionSummary{};
    if (summary.simulated == m_summary.simulated && summary.model == m_summary.model)
        co_return;
    m_summary = summary;
    Q_EMIT changed();
}

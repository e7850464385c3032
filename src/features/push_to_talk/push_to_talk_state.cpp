#include "features/push_to_talk/push_to_talk_state.h"

#include "app/service_registry.h"
#include "features/dictation/dictation_pipeline.h"
#include "services/audio_recorder_service.h"
#include "services/ime_channel.h"
#include "services/own_push_to_talk_key.h"

#include <QLoggingCategory>

namespace {

Q_LOGGING_CATEGORY(lcPushToTalk, "pelkora.pushtotalk")

} // namespace

PushToTalkState::PushToTalkState(QObject* parent)
    : PageState(parent) {
    m_hideTimer.setSingleShot(true);
    connect(&m_hideTimer, &QTimer::timeout, this, [this] {
        m_shown = false;
        Q_EMIT changed();
    });
    connect(&m_nativeSide, &ImeNativeSide::pressed, this, &PushToTalkState::press);
    connect(&m_nativeSide, &ImeNativeSide::released, this, &PushToTalkState::release);
}

PushToTalkState::~PushToTalkState() {
    // No microphone stays open once nobody will stop it.
    if (m_listening && m_recordingRegistry) {
        m_recordingRegistry->audioRecorderProvider().cancel();
    }
}

void PushToTalkState::componentComplete() {
    OwnPushToTalkKey& ownKey = registry().ownPushToTalkKeyProvider();
    connect(&ownKey, &OwnPushToTalkKey::pressed, this, &PushToTalkState::press);
    connect(&ownKey, &OwnPushToTalkKey::released, this, &PushToTalkState::release);
}

void PushToTalkState::press() {
    runPress();
}

void PushToTalkState::release() {
    if (m_processing || !m_holding) {
        return;
    }
    m_holding = false;
    m_releasePending = true;
    if (m_listening) {
        finish();
    }
}

QCoro::Task<> PushToTalkState::runPress() {
    if (m_holding || m_listening || m_processing) {
        co_return;
    }
    AudioRecorderService& recorder = registry().audioRecorderProvider();
    if (recorder.recording()) {
        qCInfo(lcPushToTalk) << "push-to-talk ignored: another recording runs";
        co_return;
    }
    QPointer<PushToTalkState> self(this);
    m_hideTimer.stop();
    m_holding = true;
    m_releasePending = false;
    m_failed = false;
    m_shown = true;
    m_status = QStringLiteral("聆听中…");
    Q_EMIT changed();

    m_recordingRegistry = &registry();
    std::exception_ptr failure;
    try {
        co_await recorder.start();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        co_return;
    }
    if (failure) {
        m_holding = false;
        m_releasePending = false;
        showOutcome(DictationPipeline::startFailure(failure).message, true);
        co_return;
    }
    m_listening = true;
    Q_EMIT changed();
    if (m_releasePending) {
        co_await finish();
    }
}

QCoro::Task<> PushToTalkState::finish() {
    if (m_processing) {
        co_return;
    }
    QPointer<PushToTalkState> self(this);
    m_processing = true;
    m_listening = false;
    m_releasePending = false;
    m_status = QStringLiteral("识别中…");
    Q_EMIT changed();

    std::exception_ptr failure;
    DictationPipeline::Outcome outcome = DictationPipeline::Outcome::Abandoned;
    try {
        DictationPipeline::Hooks hooks;
        hooks.deliver = [this](QString text) {
            return deliver(std::move(text));
        };
        const QPointer<const QObject> owner(this);
        outcome = co_await DictationPipeline::finish(owner, registry(), std::move(hooks));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        co_return;
    }
    m_processing = false;
    if (failure) {
        showOutcome(DictationPipeline::failure(failure).message, true);
    } else if (outcome == DictationPipeline::Outcome::Empty) {
        showOutcome(DictationPipeline::kEmptyMessage, true);
    } else {
        showOutcome(m_status, false);
    }
}

QCoro::Task<> PushToTalkState::deliver(QString text) {
    QPointer<PushToTalkState> self(this);
    // A channel failure must not cost the dictation: the text is still saved
    // to the history after this step.
    QString status;
    try {
        const bool typed = co_await registry().imeChannelProvider().typeText(std::move(text));
        status = typed ? QStringLiteral("已输入") : QStringLiteral("已复制，可粘贴");
    } catch (const std::exception& error) {
        qCWarning(lcPushToTalk) << "typing the text failed:" << error.what();
        status = QStringLiteral("无法输入文字，请在历史中查看");
    }
    if (!self) {
        co_return;
    }
    m_status = status;
    Q_EMIT changed();
}

void PushToTalkState::showOutcome(const QString& status, bool failed) {
    m_status = status;
    m_failed = failed;
    m_hideTimer.start(failed ? kFailureShownMs : kOutcomeShownMs);
    Q_EMIT changed();
}

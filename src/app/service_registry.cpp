#include "app/service_registry.h"

#include "app/app_settings.h"
#include "platform/audio_recorder.h"
#include "platform/microphone_permission.h"
#include "platform/open_file_dialog.h"
#include "services/api_client.h"
#include "services/audio_recorder_service.h"
#include "services/history_provider.h"
#include "services/ime_channel.h"
#include "services/local_store.h"

#include <QCoro/QCoroTask>
#include <QQmlEngine>

namespace {
constexpr auto kEngineProperty = "_pelkoraServiceRegistry";
}

ServiceRegistry::ServiceRegistry(Overrides overrides, QObject* parent)
    : QObject(parent)
    , m_overrides(std::move(overrides)) {}

ServiceRegistry::~ServiceRegistry() {
    for (auto hook = m_disposalHooks.rbegin(); hook != m_disposalHooks.rend(); ++hook) {
        (*hook)();
    }
}

void ServiceRegistry::attachTo(QQmlEngine& engine) {
    engine.setProperty(kEngineProperty, QVariant::fromValue(static_cast<QObject*>(this)));
}

ServiceRegistry* ServiceRegistry::of(const QObject* object) {
    const QQmlEngine* engine = object ? qmlEngine(object) : nullptr;
    if (!engine) {
        return nullptr;
    }
    return qobject_cast<ServiceRegistry*>(engine->property(kEngineProperty).value<QObject*>());
}

ApiClient& ServiceRegistry::apiClientProvider() {
    return entry(m_apiClient, [this] {
        return m_overrides.apiClient ? m_overrides.apiClient()
                                     : std::make_unique<ApiClient>(AppSettings::apiBaseUrl());
    });
}

AudioRecorderService& ServiceRegistry::audioRecorderProvider() {
    return entry(m_audioRecorder, [this] {
        auto service = m_overrides.audioRecorder
                           ? m_overrides.audioRecorder()
                           : std::make_unique<AudioRecorderService>(Platform::makeAudioRecorder(),
                                                                    Platform::makeMicrophonePermission());
        // Disposal never fails, so waiting for it here cannot leave the loop running forever.
        m_disposalHooks.push_back([this] { QCoro::waitFor(m_audioRecorder->dispose()); });
        return service;
    });
}

ImeChannel& ServiceRegistry::imeChannelProvider() {
    return entry(m_imeChannel, [this]() -> std::unique_ptr<ImeChannel> {
        return m_overrides.imeChannel ? m_overrides.imeChannel() : std::make_unique<PlatformImeChannel>();
    });
}

LocalStore& ServiceRegistry::localStoreProvider() {
    if (!m_localStore) {
        m_localStore = m_overrides.localStore ? &m_overrides.localStore() : &LocalStore::instance();
    }
    return *m_localStore;
}

HistoryProvider& ServiceRegistry::historyProvider() {
    return entry(m_history, [this] { return std::make_unique<HistoryProvider>(*this); });
}

OpenFileDialog& ServiceRegistry::openFileDialogProvider() {
    return entry(m_openFileDialog, [this] {
        return m_overrides.openFileDialog ? m_overrides.openFileDialog() : Platform::makeOpenFileDialog();
    });
}

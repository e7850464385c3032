/*
 * Makes each long-lived service on first request through entry(), using a test factory when one is
 * set, and then keeps it. Building one entry can build others: the API client reads the settings
 * store, and the history reaches the client through a getter. A change to the address settings
 * retires the current client to a side list, and the next request builds a new one. QML objects
 * find the registry through a property on their engine. The destructor runs the disposal hooks,
 * newest first, before any member goes.
 */
#include "app/service_registry.h"

#include "app/app_settings.h"
#include "dictionary/personal_dictionary.h"
#include "platform/app_identity.h"
#include "platform/audio_recorder.h"
#include "platform/cue_player.h"
#include "platform/global_key.h"
#include "platform/microphone_permission.h"
#include "platform/open_file_dialog.h"
#include "platform/save_file_dialog.h"
#include "platform/text_paster.h"
#include "services/api_client.h"
#include "services/api_errors.h"
#include "services/audio_recorder_service.h"
#include "services/history_provider.h"
#include "services/ime_channel.h"
#include "services/kept_recordings.h"
#include "services/local_backend_launcher.h"
#include "services/local_store.h"
#include "services/own_push_to_talk_key.h"
#include "services/settings_store.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QQmlEngine>

namespace {
// Dynamic property on the QQmlEngine that holds this registry as a QObject pointer; attachTo
// writes it and of() reads it.
constexpr auto kEngineProperty = "_pelkoraServiceRegistry";
}

ServiceRegistry::ServiceRegistry(Overrides overrides, QObject* parent)
    : QObject(parent)
    , m_overrides(std::move(overrides)) {}

ServiceRegistry::~ServiceRegistry() {
    // Runs before the members are destroyed, so a hook can still use the services; in this file
    // only the recorder registers a hook.
    for (auto hook = m_disposalHooks.rbegin(); hook != m_disposalHooks.rend(); ++hook) {
        (*hook)();
    }
}

void ServiceRegistry::attachTo(QQmlEngine& engine) {
    engine.setProperty(kEngineProperty, QVariant::fromValue(static_cast<QObject*>(this)));
}

ServiceRegistry* ServiceRegistry::of(const QObject* object) {
    // A null object, or one made outside a QML engine, has no engine and so no registry;
    // qobject_cast gives null when the property was never set.
    const QQmlEngine* engine = object ? qmlEngine(object) : nullptr;
    if (!engine) {
        return nullptr;
    }
    return qobject_cast<ServiceRegistry*>(engine->property(kEngineProperty).value<QObject*>());
}

ApiClient& ServiceRegistry::apiClientProvider() {
    // A test factory bypasses apiAddress(), so its client keeps whatever address it was built
    // with.
    return entry(m_apiClient, [this] {
        auto client =
            m_overrides.apiClient ? m_overrides.apiClient() : std::make_unique<ApiClient>(apiAddress().url);
        // Chinese text comes back in the script the user chose.
        client->setChineseScript(settingsProvider().chineseScript());
        return client;
    });
}

ApiAddress ServiceRegistry::apiAddress() {
    return ApiAddresses::resolve(ApiAddresses::fromEnvironment(), settingsProvider().apiBaseUrl(),
                                 AppSettings::apiBaseUrl(),
                                 settingsProvider().unencryptedConnectionAllowed());
}

SettingsStore& ServiceRegistry::settingsProvider() {
    return entry(m_settings, [this] {
        auto store = m_overrides.settings
                         ? m_overrides.settings()
                         : std::make_unique<SettingsStore>(SettingsStore::standardFilePath());
        connect(store.get(), &SettingsStore::apiBaseUrlChanged, this,
                &ServiceRegistry::addressSettingChanged);
        connect(store.get(), &SettingsStore::unencryptedConnectionAllowedChanged, this,
                &ServiceRegistry::addressSettingChanged);
        // From the next request on.
        connect(store.get(), &SettingsStore::chineseScriptChanged, this, [this] {
            // Only a client that already exists is updated; one made later reads the script when
            // apiClientProvider builds it.
            if (m_apiClient) {
                m_apiClient->setChineseScript(m_settings->chineseScript());
            }
        });
        return store;
    });
}

void ServiceRegistry::addressSettingChanged() {
    // A test's own client stays: it is aimed where the test wants it.
    if (m_apiClient && !m_overrides.apiClient && m_apiClient->baseUrl() != apiAddress().url) {
        // Moved, not destroyed, so references already handed out stay valid; the slot is now
        // empty, so the next apiClientProvider call builds a client for the new address.
        m_retiredApiClients.push_back(std::move(m_apiClient));
        // The backend's part of the history belongs to the old address.
        if (m_history) {
            m_history->invalidate();
        }
    }
    Q_EMIT apiAddressChanged();
}

AudioRecorderService& ServiceRegistry::audioRecorderProvider() {
    return entry(m_audioRecorder, [this] {
        auto service = m_overrides.audioRecorder
                           ? m_overrides.audioRecorder()
                           : std::make_unique<AudioRecorderService>(Platform::makeAudioRecorder(),
                                                                    Platform::makeMicrophonePermission());
        // Recordings use the microphone the user chose, from the next one on.
        service->setInputDevice(settingsProvider().microphone().id);
        connect(&settingsProvider(), &SettingsStore::microphoneChanged, this,
                [this] { m_audioRecorder->setInputDevice(settingsProvider().microphone().id); });
        // Disposal never fails, so waiting for it here cannot leave the loop running forever.
        m_disposalHooks.push_back([this] { QCoro::waitFor(m_audioRecorder->dispose()); });
        // The hook reads m_audioRecorder when it runs, and by then entry() has stored this service
        // in that slot.
        return service;
    });
}

ImeChannel& ServiceRegistry::imeChannelProvider() {
    return entry(m_imeChannel, [this]() -> std::unique_ptr<ImeChannel> {
        return m_overrides.imeChannel ? m_overrides.imeChannel()
                                      : std::make_unique<PlatformImeChannel>(QDBusConnection::sessionBus(),
                                                                             Platform::makeTextPaster());
    });
}

LocalStore& ServiceRegistry::localStoreProvider() {
    if (!m_localStore) {
        // Not owned: it points to the process-wide store or to the test's store, so the registry
        // never closes it.
        m_localStore = m_overrides.localStore ? &m_overrides.localStore() : &LocalStore::instance();
    }
    return *m_localStore;
}

HistoryProvider& ServiceRegistry::historyProvider() {
    return entry(m_history, [this] {
        // The history gets a getter, not a reference, so each call reaches whichever client is
        // current, even after an address change has retired the old one.
        return std::make_unique<HistoryProvider>(localStoreProvider(),
                                                 [this]() -> ApiClient& { return apiClientProvider(); });
    });
}

PersonalDictionary& ServiceRegistry::personalDictionaryProvider() {
    return entry(m_personalDictionary, [this] {
        return std::make_unique<PersonalDictionary>(localStoreProvider().dictionaryBox());
    });
}

OpenFileDialog& ServiceRegistry::openFileDialogProvider() {
    return entry(m_openFileDialog, [this] {
        return m_overrides.openFileDialog ? m_overrides.openFileDialog() : Platform::makeOpenFileDialog();
    });
}

SaveFileDialog& ServiceRegistry::saveFileDialogProvider() {
    return entry(m_saveFileDialog, [this] {
        return m_overrides.saveFileDialog ? m_overrides.saveFileDialog() : Platform::makeSaveFileDialog();
    });
}

KeptRecordings& ServiceRegistry::keptRecordingsProvider() {
    return entry(m_keptRecordings, [this] {
        return m_overrides.keptRecordings
                   ? m_overrides.keptRecordings()
                   : std::make_unique<KeptRecordings>(
                         QDir(Platform::appDataDirectory()).filePath(QStringLiteral("recordings")));
    });
}

OwnPushToTalkKey& ServiceRegistry::ownPushToTalkKeyProvider() {
    return entry(m_ownPushToTalkKey, [this] {
        // Only the key can be replaced; the wrapper around it, with the settings store, is always
        // the production class.
        return std::make_unique<OwnPushToTalkKey>(
            settingsProvider(), m_overrides.globalKey ? m_overrides.globalKey() : Platform::makeGlobalKey());
    });
}

CuePlayer& ServiceRegistry::cuePlayerProvider() {
    return entry(m_cuePlayer, [this] {
        return m_overrides.cuePlayer ? m_overrides.cuePlayer() : Platform::makeCuePlayer();
    });
}

LocalBackendLauncher& ServiceRegistry::localBackendProvider() {
    return entry(m_localBackend, [this] {
        auto launcher =
            m_overrides.localBackend
                ? m_overrides.localBackend()
                : std::make_unique<LocalBackendLauncher>(LocalBackendLauncher::programBesideApp());
        // A refused connection to the local backend says what the app is doing about it.
        connect(launcher.get(), &LocalBackendLauncher::stateChanged, this, [launcher = launcher.get()] {
            // Starting and Failed pass through to the app-wide local service state, and every
            // other launcher state reports NotManaged. The captured pointer is the signal's
            // sender, so it lives as long as the connection.
            switch (launcher->state()) {
            case LocalBackendLauncher::State::Starting:
                setLocalServiceState(LocalServiceState::Starting);
                break;
            case LocalBackendLauncher::State::Failed:
                setLocalServiceState(LocalServiceState::Failed);
                break;
            default:
                setLocalServiceState(LocalServiceState::NotManaged);
                break;
            }
        });
        return launcher;
    });
}

void ServiceRegistry::bringLocalBackend() {
    // Checks the address now and again after each apiAddressChanged. Each call adds another
    // connection, so start-up calls it only once.
    localBackendProvider().ensureFor(apiAddress().url);
    connect(this, &ServiceRegistry::apiAddressChanged, this,
            [this] { localBackendProvider().ensureFor(apiAddress().url); });
}

#pragma once

#include "app/api_address.h"

#include <QObject>
#include <functional>
#include <memory>
#include <vector>

class ApiClient;
class GlobalKey;
class AudioRecorderService;
class CuePlayer;
class HistoryProvider;
class ImeChannel;
class KeptRecordings;
class LocalBackendLauncher;
class LocalStore;
class OpenFileDialog;
class SaveFileDialog;
class OwnPushToTalkKey;
class PersonalDictionary;
class SettingsStore;
class QQmlEngine;

/// One per run: lazily makes and then keeps one instance of each long-lived
/// service, so every screen that asks for an entry gets the same object.
///
/// Tests build a registry with overrides (a fake recorder, a client aimed at a
/// test server, a store in a temporary directory); production passes none.
/// Destroying the registry runs the entries' disposal hooks, newest first.
class ServiceRegistry : public QObject {
    Q_OBJECT

public:
    /// Factories that replace an entry's production creation; unset = production.
    struct Overrides {
        std::function<std::unique_ptr<ApiClient>()> apiClient;
        std::function<std::unique_ptr<AudioRecorderService>()> audioRecorder;
        std::function<std::unique_ptr<ImeChannel>()> imeChannel;
        /// A store other than the one start-up opened (tests: one in a
        /// temporary directory, already initialised); the caller keeps it.
        std::function<LocalStore&()> localStore;
        std::function<std::unique_ptr<OpenFileDialog>()> openFileDialog;
        std::function<std::unique_ptr<SaveFileDialog>()> saveFileDialog;
        /// Settings kept elsewhere than the user's configuration directory.
        std::function<std::unique_ptr<SettingsStore>()> settings;
        std::function<std::unique_ptr<KeptRecordings>()> keptRecordings;
        /// The key the app's own push-to-talk key takes (tests: one they press).
        std::function<std::unique_ptr<GlobalKey>()> globalKey;
        /// What plays the push-to-talk sounds (tests: one that lists them).
        std::function<std::unique_ptr<CuePlayer>()> cuePlayer;
        /// What starts the backend on this machine (tests: one with their own program).
        std::function<std::unique_ptr<LocalBackendLauncher>()> localBackend;
    };

    explicit ServiceRegistry(Overrides overrides = {}, QObject* parent = nullptr);
    ~ServiceRegistry() override;

    /// Makes this registry the one that objects created by @p engine read.
    void attachTo(QQmlEngine& engine);

    /// The registry attached to the engine that created @p object, or null.
    [[nodiscard]] static ServiceRegistry* of(const QObject* object);

    /// The backend client, aimed at apiAddress(). When the address setting
    /// changes, the next read gets a new client; one already handed out stays
    /// valid (an operation under way finishes against the old address).
    [[nodiscard]] ApiClient& apiClientProvider();
    /// The backend address in use: the environment's, else the saved one, else
    /// the compiled-in default.
    [[nodiscard]] ApiAddress apiAddress();
    /// The user's settings.
    [[nodiscard]] SettingsStore& settingsProvider();
    /// The recorder service shared by dictation and the workbench. Its disposal
    /// (cancel any recording, then release the recorder) runs with the registry's.
    AudioRecorderService& audioRecorderProvider();
    /// Where finished texts go: the native input-method side, else the clipboard.
    [[nodiscard]] ImeChannel& imeChannelProvider();
    /// The platform's open-file dialog for audio files.
    OpenFileDialog& openFileDialogProvider();
    /// The platform's save dialog, for exports.
    SaveFileDialog& saveFileDialogProvider();
    /// Recordings kept until they are recognised, in the app's data directory.
    KeptRecordings& keptRecordingsProvider();
    /// The app's own push-to-talk key, for when no input method runs.
    OwnPushToTalkKey& ownPushToTalkKeyProvider();
    /// The sounds that say the microphone opened and closed.
    CuePlayer& cuePlayerProvider();

    /// Starts and stops the backend on this machine when the app is its own.
    LocalBackendLauncher& localBackendProvider();
    /// Has the backend at apiAddress() started when it is on this machine and
    /// nothing answers there, now and whenever the address changes. The
    /// app's start-up calls it; registries made for tests start nothing
    /// unless they call it too.
    void bringLocalBackend();

    /// The history store that start-up opened (never a second one).
    [[nodiscard]] LocalStore& localStoreProvider();

    /// The cached asynchronous history list.
    [[nodiscard]] HistoryProvider& historyProvider();

    /// The user's personal dictionary, kept in the store's dictionary box.
    [[nodiscard]] PersonalDictionary& personalDictionaryProvider();

Q_SIGNALS:
    /// apiAddress() may have changed: screens that show it read it again.
    void apiAddressChanged();

private:
    /// The saved address changed: clients made from now on use the new address.
    void addressSettingChanged();

    /// Creates the value of an entry on first use and keeps it.
    template <typename T, typename Make>
    T& entry(std::unique_ptr<T>& slot, Make&& make) {
        if (!slot) {
            slot = make();
        }
        return *slot;
    }

    Overrides m_overrides;
    std::unique_ptr<SettingsStore> m_settings;
    std::unique_ptr<ApiClient> m_apiClient;
    /// Clients replaced by an address change, kept while operations may still use them.
    std::vector<std::unique_ptr<ApiClient>> m_retiredApiClients;
    std::unique_ptr<ImeChannel> m_imeChannel;
    LocalStore* m_localStore = nullptr;
    std::unique_ptr<HistoryProvider> m_history;
    std::vector<std::function<void()>> m_disposalHooks;
    std::unique_ptr<AudioRecorderService> m_audioRecorder;
    std::unique_ptr<OpenFileDialog> m_openFileDialog;
    std::unique_ptr<SaveFileDialog> m_saveFileDialog;
    std::unique_ptr<KeptRecordings> m_keptRecordings;
    std::unique_ptr<OwnPushToTalkKey> m_ownPushToTalkKey;
    std::unique_ptr<CuePlayer> m_cuePlayer;
    std::unique_ptr<PersonalDictionary> m_personalDictionary;
    /// Declared last: destroyed first, so a backend the app started stops
    /// before the services that talk to it go.
    std::unique_ptr<LocalBackendLauncher> m_localBackend;
};

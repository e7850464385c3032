#pragma once

#include <QObject>
#include <functional>
#include <memory>
#include <vector>

class ApiClient;
class AudioRecorderService;
class HistoryProvider;
class ImeChannel;
class LocalStore;
class OpenFileDialog;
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
    };

    explicit ServiceRegistry(Overrides overrides = {}, QObject* parent = nullptr);
    ~ServiceRegistry() override;

    /// Makes this registry the one that objects created by @p engine read.
    void attachTo(QQmlEngine& engine);

    /// The registry attached to the engine that created @p object, or null.
    [[nodiscard]] static ServiceRegistry* of(const QObject* object);

    /// The backend client, aimed at the compiled-in API base URL.
    [[nodiscard]] ApiClient& apiClientProvider();
    /// The recorder service shared by dictation and the workbench. Its disposal
    /// (cancel any recording, then release the recorder) runs with the registry's.
    AudioRecorderService& audioRecorderProvider();
    /// Where finished texts go: the native input-method side, else the clipboard.
    [[nodiscard]] ImeChannel& imeChannelProvider();
    /// The platform's open-file dialog for audio files.
    OpenFileDialog& openFileDialogProvider();

    /// The history store that start-up opened (never a second one).
    [[nodiscard]] LocalStore& localStoreProvider();

    /// The cached asynchronous history list.
    [[nodiscard]] HistoryProvider& historyProvider();

private:
    /// Creates the value of an entry on first use and keeps it.
    template <typename T, typename Make>
    T& entry(std::unique_ptr<T>& slot, Make&& make) {
        if (!slot) {
            slot = make();
        }
        return *slot;
    }

    Overrides m_overrides;
    std::unique_ptr<ApiClient> m_apiClient;
    std::unique_ptr<ImeChannel> m_imeChannel;
    LocalStore* m_localStore = nullptr;
    std::unique_ptr<HistoryProvider> m_history;
    std::vector<std::function<void()>> m_disposalHooks;
    std::unique_ptr<AudioRecorderService> m_audioRecorder;
    std::unique_ptr<OpenFileDialog> m_openFileDialog;
};

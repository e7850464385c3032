/*
 * Builds the app's push-to-talk side for one test process: a temporary directory, the app's
 * single-instance bus name, a spoken phrase in a WAV file, a local backend process, a history
 * store in the directory, a service registry whose overrides point at those, and a QML engine that
 * loads the overlay and exposes its state. setUp() must succeed before playSpeech() or any
 * accessor is used. It returns an empty string on success, or a message naming the first step that
 * failed. The destructor takes the objects down so that each goes before what it was built on.
 */
#include "push_to_talk_rig.h"

#include "app/app_entry.h"
#include "features/push_to_talk/push_to_talk_state.h"
#include "services/api_client.h"
#include "services/settings_store.h"
#include "support/wait_for_task.h"

#include <QProcess>
#include <QQmlComponent>
#include <QTest>

PushToTalkRig::PushToTalkRig() = default;

// The resets release the overlay before the engine that created it, and the registry before the
// stores it hands out; the backend process, the bus name and the temporary directory then go as
// members, after all of these.
PushToTalkRig::~PushToTalkRig() {
    m_overlay.reset();
    m_engine.reset();
    m_registry.reset();
    m_store.reset();
    m_boxes.reset();
}

QString PushToTalkRig::setUp(bool ownKey, const QString& phrase) {
    if (!m_dir.isValid()) {
        return u"no temporary directory"_qs;
    }
    // A second claimant does not get the bus name, and the native side types only for the name's
    // owner.
    if (m_instance.claim() != SingleInstance::Claim::First) {
        return u"could not own the app's bus name"_qs;
    }
    if (!hasVirtualMicrophone()) {
        return u"No virtual microphone \"vmic\": run this through scripts/test-env."_qs;
    }
    m_speech = m_dir.filePath(u"speech.wav"_qs);
    // makeSpeech returns the audio's length in milliseconds; a length of up to 1000 is treated as
    // a failed synthesis, so a phrase must give more than a second of audio.
    m_speechMs = makeSpeech(m_speech, phrase);
    if (m_speechMs <= 1000) {
        return u"espeak-ng or soxi failed"_qs;
    }
    m_backend = std::make_unique<LocalBackend>(QStringLiteral(PELKORA_SERVER_BINARY));
    // An empty URL means the server never reported where it listens; its captured output is
    // appended to the message.
    m_baseUrl = m_backend->waitForBaseUrl();
    if (m_baseUrl.isEmpty()) {
        return u"pelkora-server did not start: "_qs + m_backend->output();
    }
    m_boxes = std::make_unique<BoxStore>(m_dir.filePath(u"data"_qs));
    m_store = std::make_unique<LocalStore>(*m_boxes);
    // The store is fully initialised before the registry can hand it out.
    waitForTask(m_store->init());

    ServiceRegistry::Overrides overrides;
    overrides.apiClient = [this] {
        return std::make_unique<ApiClient>(m_baseUrl);
    };
    // The registry gets a reference to the rig's own store, so store() in a test reads the same
    // history the app writes.
    overrides.localStore = [this]() -> LocalStore& {
        return *m_store;
    };
    overrides.settings = [this] {
        return std::make_unique<SettingsStore>(m_dir.filePath(u"settings.json"_qs));
    };
    m_registry = std::make_unique<ServiceRegistry>(std::move(overrides));
    // The key setting is written before the engine and the overlay exist.
    waitForTask(m_registry->settingsProvider().setOwnPushToTalkKey(ownKey));
    m_engine = std::make_unique<QQmlEngine>();
    AppEntry::prepareEngine(*m_engine, *m_registry);
    QQmlComponent overlay(m_engine.get(),
                          QUrl(u"qrc:/Pelkora/features/push_to_talk/PushToTalkOverlay.qml"_qs));
    // The unique_ptr owns the created root object; a null result carries the component's errors.
    m_overlay.reset(overlay.create());
    if (!m_overlay) {
        return u"the overlay did not load: "_qs + overlay.errorString();
    }
    m_state = m_overlay->property("pageState").value<PushToTalkState*>();
    if (!m_state) {
        return u"the overlay has no state"_qs;
    }
    // The native side's presses count once the app has checked who it is: a
    // caller that presses before its event loop ever ran would go unheard.
    if (!ownKey && !QTest::qWaitFor([this] { return m_state->nativeSide().present(); }, 10000)) {
        return u"the input-method side was not found on the bus"_qs;
    }
    return {};
}

// Plays the file on the virtual sink while the event loop keeps running for up to 20 seconds. It
// returns false on a timeout, a crash or a nonzero exit code.
bool PushToTalkRig::playSpeech() {
    QProcess speaker;
    speaker.start(u"paplay"_qs, {u"-d"_qs, u"vsink"_qs, m_speech});
    // The app's loop runs meanwhile, as it does while someone speaks (its
    // level meter reads what is heard).
    if (!QTest::qWaitFor([&] { return speaker.state() == QProcess::NotRunning; }, 20000) ||
        speaker.exitStatus() != QProcess::NormalExit || speaker.exitCode() != 0) {
        return false;
    }
    QTest::qWait(300); // the sound server's latency: the last words are still on their way
    return true;
}

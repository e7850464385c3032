/*
 * Test doubles and a rig for dictation tests. Gate holds a coroutine step: pass() counts itself
 * and suspends on the opened signal while the gate is closed, and open() clears the flag, emits,
 * then spins the event loop until that count is back to zero. FakeRecorder logs each call into a
 * list it shares with FakeCuePlayer, so recorder calls and cues land in one ordered list.
 * DictationRig builds a real store in a temporary directory and aims the client at a scripted
 * server. Its overrides() factories capture the rig by pointer, so the rig must outlive any
 * registry built from them.
 */
#include "dictation_rig.h"

#include "services/api_client.h"
#include "services/audio_recorder_service.h"
#include "services/kept_recordings.h"
#include "support/wait_for_task.h"

#include <QCoroSignal>
#include <QFile>
#include <QTest>
#include <stdexcept>

// Clearing the flag before emitting means a pass() that starts after this point completes at once
// instead of waiting for a signal that has already gone. A step still held after the qWaitFor
// timeout only produces a warning; the test does not fail.
void Gate::open() {
    closed = false;
    Q_EMIT opened();
    // Held steps resume from the event loop, not inside the signal.
    if (!QTest::qWaitFor([this] { return m_waiting == 0; })) {
        qWarning("a step held at the gate did not move on");
    }
}

// The count goes up before suspending so that open() knows to wait. For example, two steps held
// gives m_waiting 2, and open() returns only after both have resumed and brought it back to 0.
QCoro::Task<> Gate::pass() {
    if (closed) {
        ++m_waiting;
        co_await qCoro(this, &Gate::opened);
        --m_waiting;
    }
}

// "start" is logged before the gate, so a test sees the call while it is held. The scripted
// failure is thrown after the gate, so a test can hold a start and then fail it. The path and the
// recording flag are set only when the whole content was written.
QCoro::Task<> FakeRecorder::start(RecordConfig, QString path) {
    m_calls << QStringLiteral("start");
    co_await startGate.pass();
    if (!startFailure.isEmpty()) {
        throw std::runtime_error(startFailure.toStdString());
    }
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size()) {
        throw std::runtime_error("the fake recorder could not write its file");
    }
    m_path = path;
    m_recording = true;
}

// Logs the call and reports the flag that start and stop set.
QCoro::Task<bool> FakeRecorder::isRecording() {
    m_calls << QStringLiteral("isRecording");
    co_return m_recording;
}

// Returns the path of the last successful start, or an empty string wrapped in the optional if
// there was none. It never returns nullopt.
QCoro::Task<std::optional<QString>> FakeRecorder::stop() {
    m_calls << QStringLiteral("stop");
    co_await stopGate.pass();
    m_recording = false;
    co_return std::optional<QString>(m_path);
}

// Only logs; it does not clear the recording flag.
QCoro::Task<> FakeRecorder::dispose() {
    m_calls << QStringLiteral("dispose");
    co_return;
}

QCoro::Task<PermissionStatus> FakePermission::status() {
    co_return answer;
}

// Hands back the same scripted answer as status(), so a test sets answer before the request
// happens.
QCoro::Task<std::optional<PermissionStatus>> FakePermission::request() {
    co_return std::optional<PermissionStatus>(answer);
}

// Counts the calls for the test to check and always reports success.
QCoro::Task<bool> FakePermission::openSettings() {
    ++settingsOpened;
    co_return true;
}

QCoro::Task<> FakeImeChannel::commitText(QString text) {
    m_committed << text;
    co_return;
}

// The flag is read through a reference each time, so changing the rig's typesNatively affects
// channels that already exist.
QCoro::Task<bool> FakeImeChannel::typeText(QString text) {
    m_committed << text;
    co_return m_typesNatively;
}

QCoro::Task<bool> FakeImeChannel::openImeSettings() {
    co_return false;
}

// Members are built in declaration order: boxes needs dir, store needs boxes, and apiBaseUrl reads
// the server. The fakes are created with new, exposed as references, and adopted by the unique
// pointers.
DictationRig::DictationRig()
    : boxes(dir.path())
    , store(boxes)
    , apiBaseUrl(server.baseUrl())
    , recorder(*new FakeRecorder(recorderCalls))
    , permission(*new FakePermission)
    , m_recorder(&recorder)
    , m_permission(&permission) {
    // Blocks until the store is ready, so each test starts with an initialised store.
    waitForTask(store.init());
}

ServiceRegistry::Overrides DictationRig::overrides() {
    ServiceRegistry::Overrides overrides;
    overrides.apiClient = [this] {
        return std::make_unique<ApiClient>(apiBaseUrl);
    };
    overrides.audioRecorder = [this] {
        // Moves the rig's unique pointers into the service. After this the rig no longer owns the
        // fakes, but recorder and permission still refer to them.
        return std::make_unique<AudioRecorderService>(std::move(m_recorder), std::move(m_permission));
    };
    // Hands out the rig's own store rather than a new one.
    overrides.localStore = [this]() -> LocalStore& {
        return store;
    };
    overrides.keptRecordings = [this] {
        return std::make_unique<KeptRecordings>(keptDirectory());
    };
    overrides.imeChannel = [this]() -> std::unique_ptr<ImeChannel> {
        // Chosen when the channel is built, so useClipboard has to be set before that.
        if (useClipboard) {
            return std::make_unique<ClipboardImeChannel>();
        }
        return std::make_unique<FakeImeChannel>(committed, typesNatively);
    };
    overrides.cuePlayer = [this] {
        return std::make_unique<FakeCuePlayer>(recorderCalls);
    };
    return overrides;
}

void DictationRig::answerDictation(const QByteArray& recognition, const QByteArray& polish) {
    // Two JSON responses with status 200 are queued, recognition before polish.
    server.enqueue(ScriptedHttpServer::Response::json(200, recognition));
    server.enqueue(ScriptedHttpServer::Response::json(200, polish));
}

// A subfolder of the temporary directory; this call does not create it.
QString DictationRig::keptDirectory() const {
    return dir.filePath(QStringLiteral("kept"));
}

QStringList DictationRig::requestedPaths() const {
    QStringList paths;
    for (const ScriptedHttpServer::Request& request : server.requests()) {
        // Each request's target is decoded as UTF-8, in the order the server lists them.
        paths << QString::fromUtf8(request.target);
    }
    return paths;
}

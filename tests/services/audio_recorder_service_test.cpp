/*
 * Tests AudioRecorderService against a fake recorder and a fake microphone permission whose
 * answers each row scripts, plus a fake steady clock that the service reads through a lambda, so
 * durations are exact. The fake recorder appends each call's name to a shared RecorderLog, which
 * lets tests assert the order of calls the service makes. initTestCase points the cache and temp
 * directories into a temporary folder once. init builds a fresh service for every row and removes
 * the recordings left by earlier rows. describe flattens failures into a "kind: message" string,
 * so each row compares one QString.
 */
#include "app/service_registry.h"
#include "services/audio_file_io.h"
#include "services/audio_recorder_service.h"
#include "support/file_mode.h"
#include "support/wait_for_task.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace std::chrono_literals;

namespace {

// Starts at the clock's epoch; tests move now forward, and the service reads it through the lambda
// passed in makeService.
struct FakeClock {
    std::chrono::steady_clock::time_point now{};
};

/// What the fake recorder was asked, in order, and with what.
struct RecorderLog {
    // The names of recorder calls in the order they happened, compared whole in the cancel and
    // registry tests.
    QStringList calls;
    std::optional<RecordConfig> config;
    QString startPath;
};

/// A recorder that writes a scripted file and answers as told, so each step of
/// the service can be driven and watched.
class FakeRecorder final : public AudioRecorder {
public:
    // StartPath returns the path start was given, Nothing returns nullopt, Empty returns an empty
    // string, and OtherPath returns otherPath.
    enum class Answer { StartPath, Nothing, Empty, OtherPath };

    // Holds references, so the clock and the log must outlive the recorder; both are members of
    // the test object.
    FakeRecorder(FakeClock& clock, RecorderLog& log)
        : m_clock(clock)
        , m_log(log) {}

    // Script.
    std::optional<QByteArray> content = QByteArray("m4a-bytes"); ///< written on start; none = no file
    Answer answer = Answer::StartPath;
    QString otherPath;                      ///< the answer for OtherPath
    std::chrono::milliseconds stopTakes{0}; ///< clock advance while stopping
    QString startFailure;                   ///< start throws this when set
    QString stopFailure;                    ///< the next stop throws this when set

    // The call is logged before any failure, so a failed start still shows "start"; the start test
    // relies on this to tell recorder failures from permission refusals.
    QCoro::Task<> start(RecordConfig config, QString path) override {
        m_log.calls << QStringLiteral("start");
        if (!startFailure.isEmpty()) {
            throw std::runtime_error(startFailure.toStdString());
        }
        m_log.config = config;
        m_log.startPath = path;
        if (content) {
            QFile file(path);
            if (!file.open(QIODevice::WriteOnly) || file.write(*content) != content->size()) {
                throw std::runtime_error("fake recorder could not write its file");
            }
        } else {
            // Without content the path is removed, so the service finds no file there on stop.
            QFile::remove(path); // the recorder made nothing of the file it was given
        }
        m_recording = true;
        co_return;
    }

    // True from a successful start until a stop that does not throw.
    QCoro::Task<bool> isRecording() override {
        m_log.calls << QStringLiteral("isRecording");
        co_return m_recording;
    }

    QCoro::Task<std::optional<QString>> stop() override {
        m_log.calls << QStringLiteral("stop");
        if (!stopFailure.isEmpty()) {
            // std::exchange clears the failure, so only the next stop throws; it throws before the
            // clock moves or recording ends, so the recorder still reports that it is recording.
            throw std::runtime_error(std::exchange(stopFailure, {}).toStdString());
        }
        // The time spent stopping is added to the clock, so it counts toward the capture's
        // duration, as the 499 ms row shows.
        m_clock.now += stopTakes;
        m_recording = false;
        switch (answer) {
        case Answer::StartPath:
            // A copy: QCoro moves from a named value of another type than the task's.
            co_return std::optional<QString>(m_log.startPath);
        case Answer::Nothing:
            co_return std::nullopt;
        case Answer::Empty:
            co_return QString();
        case Answer::OtherPath:
            co_return std::optional<QString>(otherPath);
        }
        // Returns nothing for any Answer value outside the listed cases.
        co_return std::nullopt;
    }

    QCoro::Task<> dispose() override {
        m_log.calls << QStringLiteral("dispose");
        co_return;
    }

private:
    FakeClock& m_clock;
    RecorderLog& m_log;
    bool m_recording = false;
};

// status() returns current, and request() counts each call and returns answer; openSettings always
// reports false.
class FakePermission final : public MicrophonePermission {
public:
    PermissionStatus current = PermissionStatus::Granted;
    std::optional<PermissionStatus> answer = PermissionStatus::Granted;
    int requests = 0;

    QCoro::Task<PermissionStatus> status() override { co_return current; }
    QCoro::Task<std::optional<PermissionStatus>> request() override {
        ++requests;
        co_return answer;
    }
    QCoro::Task<bool> openSettings() override { co_return false; }
};

/// The error's kind and text: "capture: …", "permission(permanent): …",
/// "permission: …", "other: …", or "" when there was none.
QString describe(const std::exception_ptr& error) {
    // A null pointer gives an empty string, which rows use to mean that no error was expected.
    if (!error) {
        return {};
    }
    // The specific types are caught before std::exception, so capture and permission errors keep
    // their own prefixes.
    try {
        std::rethrow_exception(error);
    } catch (const AudioCaptureException& e) {
        return QStringLiteral("capture: ") + e.message();
    } catch (const AudioPermissionException& e) {
        return (e.permanent() ? QStringLiteral("permission(permanent): ") : QStringLiteral("permission: ")) +
               e.message();
    } catch (const std::exception& e) {
        return QStringLiteral("other: ") + QString::fromUtf8(e.what());
    }
}

/// describe() of what @p task threw, or "" when it completed.
template <typename T>
QString failureOf(QCoro::Task<T> task) {
    // waitForTask runs the task to its end on the event loop; a completed task gives an empty
    // string.
    try {
        waitForTask(std::move(task));
        return {};
    } catch (...) {
        return describe(std::current_exception());
    }
}

// Expected when stop has neither an answered path nor a remembered one; verifyIdle relies on it.
const QString kNoFile = QStringLiteral("capture: 录音失败：未得到音频文件。请重试。");

} // namespace

/// One row of the stop table: how the recording went, and what stop() must give.
struct StopCase {
    // When false, the row calls stop without a start.
    bool started = true;
    std::chrono::milliseconds recorded = 1000ms;
    std::chrono::milliseconds stopTakes = 0ms;
    // A cap on the reported duration: 180 s gives 120000 with the default cap and 180000 with a
    // cap of 1800000.
    qint64 maxDurationMs = 120000;
    FakeRecorder::Answer answer = FakeRecorder::Answer::StartPath;
    QString otherFile; ///< inside the temporary directory; made a folder when it ends in "/"
    std::optional<QByteArray> content = QByteArray("m4a-bytes");

    // Compared as a prefix of describe()'s result, so rows can omit a trailing system message.
    QString error; ///< describe() of the expected error; empty = success
    qint64 durationMs = 0;
    QString mimeType = QStringLiteral("audio/mp4");
    /// After the capture, if any, is let go.
    bool fileRemains = false;
};
// Lets QTest columns carry StopCase and the permission types.
Q_DECLARE_METATYPE(StopCase)
Q_DECLARE_METATYPE(PermissionStatus)
Q_DECLARE_METATYPE(std::optional<PermissionStatus>)

class AudioRecorderServiceTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_temp;
    FakeClock m_clock;
    RecorderLog m_log;
    // Non-owning pointers into objects that the current service owns; makeService reassigns them
    // each time it is called.
    FakeRecorder* m_recorder = nullptr;
    FakePermission* m_permission = nullptr;
    std::unique_ptr<AudioRecorderService> m_service;

    // Hands ownership of both fakes to the service and keeps raw pointers for scripting.
    std::unique_ptr<AudioRecorderService> makeService() {
        auto recorder = std::make_unique<FakeRecorder>(m_clock, m_log);
        auto permission = std::make_unique<FakePermission>();
        m_recorder = recorder.get();
        m_permission = permission.get();
        return std::make_unique<AudioRecorderService>(std::move(recorder), std::move(permission),
                                                      [this] { return m_clock.now; });
    }

    /// After stop or cancel the service must be idle: a stop with nothing
    /// answered by the recorder finds no remembered path either.
    void verifyIdle() {
        // When the recorder answers nothing, a service that still remembered a start path would
        // return that path, so getting kNoFile proves the state was cleared.
        m_recorder->answer = FakeRecorder::Answer::Nothing;
        QCOMPARE(failureOf(m_service->stop()), kNoFile);
    }

private Q_SLOTS:
    // The variables must be set before any service resolves its directories.
    void initTestCase() {
        QVERIFY(m_temp.isValid());
        // The recordings' folder is under the cache directory; stray files go to TMPDIR.
        qputenv("XDG_CACHE_HOME", QFile::encodeName(m_temp.filePath(u"cache"_qs)));
        qputenv("TMPDIR", QFile::encodeName(m_temp.path()));
    }

    // Runs before every row, so each row starts with an empty log, new fakes and no recordings
    // left over.
    void init() {
        m_log = {};
        m_service = makeService();
        removeLeftoverRecordings(); // of the rows before
    }

    // Columns: the current permission status, the answer to a request, the recorder's start
    // failure, the expected number of requests, and the expected error.
    void start_data() {
        QTest::addColumn<PermissionStatus>("status");
        QTest::addColumn<std::optional<PermissionStatus>>("answer");
        QTest::addColumn<QString>("startFailure");
        QTest::addColumn<int>("requests");
        QTest::addColumn<QString>("error");

        using S = PermissionStatus;
        const QString ask = QStringLiteral("permission: 需要麦克风权限才能口述。请允许后重试。");
        const QString forGood =
            QStringLiteral("permission(permanent): 麦克风权限被永久拒绝，请到系统设置中开启后重试。");
        // Granted and Limited start without asking, even though a request would be answered
        // Denied.
        QTest::newRow("granted") << S::Granted << std::optional(S::Denied) << QString() << 0 << QString();
        QTest::newRow("limited proceeds")
            << S::Limited << std::optional(S::Denied) << QString() << 0 << QString();
        // A Denied status asks exactly once and proceeds when the answer is Granted.
        QTest::newRow("denied, then granted")
            << S::Denied << std::optional(S::Granted) << QString() << 1 << QString();
        QTest::newRow("denied again") << S::Denied << std::optional(S::Denied) << QString() << 1 << ask;
        // Restricted and Provisional answers are refused with the non-permanent text.
        QTest::newRow("restricted") << S::Restricted << std::optional(S::Restricted) << QString() << 1 << ask;
        QTest::newRow("provisional") << S::Provisional << std::optional(S::Provisional) << QString() << 1
                                     << ask;
        // A request that answers nothing is treated as a refusal.
        QTest::newRow("no answer for the microphone")
            << S::Denied << std::optional<S>() << QString() << 1 << ask;
        // A permanent denial is still asked once; a permanent answer gives the permanent error.
        QTest::newRow("permanently denied is asked again")
            << S::PermanentlyDenied << std::optional(S::PermanentlyDenied) << QString() << 1 << forGood;
        // The recorder's runtime_error comes out unchanged, with the "other:" kind.
        QTest::newRow("recorder fails to start")
            << S::Granted << std::optional(S::Granted) << QStringLiteral("没有找到麦克风") << 0
            << QStringLiteral("other: 没有找到麦克风");
    }

    void start() {
        QFETCH(PermissionStatus, status);
        QFETCH(std::optional<PermissionStatus>, answer);
        QFETCH(QString, startFailure);
        QFETCH(int, requests);
        QFETCH(QString, error);
        m_permission->current = status;
        m_permission->answer = answer;
        m_recorder->startFailure = startFailure;

        QCOMPARE(failureOf(m_service->start()), error);
        QCOMPARE(m_permission->requests, requests);
        if (!error.isEmpty()) {
            // Recorder start is reached only when the failure came from the recorder, and nothing
            // is left in the recordings folder.
            QCOMPARE(m_log.calls.contains(u"start"_qs), !startFailure.isEmpty());
            QCOMPARE(QDir(temporaryRecordingDirectory()).entryList(QDir::Files), QStringList());
            verifyIdle();
            return;
        }
        QVERIFY(m_log.config);
        // Expected recorder settings: 128000 bit rate, 16000 Hz, one channel.
        QCOMPARE(m_log.config->bitRate, 128000);
        QCOMPARE(m_log.config->sampleRate, 16000);
        QCOMPARE(m_log.config->channelCount, 1);
        // The file name is a fixed prefix, thirteen digits and an .m4a suffix.
        const QRegularExpression name(u"^pelkora_dictation_\\d{13}\\.m4a$"_qs);
        const QFileInfo file(m_log.startPath);
        QCOMPARE(file.absolutePath(), temporaryRecordingDirectory());
        QVERIFY(file.absolutePath().startsWith(m_temp.filePath(u"cache/"_qs)));
        // Private: the folder to the user alone, the file too.
        QCOMPARE(unixMode(file.absolutePath()), 0700);
        QCOMPARE(unixMode(file.filePath()), 0600);
        QVERIFY2(name.match(QFileInfo(m_log.startPath).fileName()).hasMatch(), qPrintable(m_log.startPath));
        // Rules out a doubled separator when the folder and the file name are joined.
        QVERIFY(!m_log.startPath.contains(u"//"));
    }

    void stop_data() {
        QTest::addColumn<StopCase>("c");
        using A = FakeRecorder::Answer;
        // A 150 ms press is reported as 200 ms.
        QTest::newRow("150 ms press counts as 200") << StopCase{.recorded = 150ms, .durationMs = 200};
        // 180 s under the default 120000 ms cap is reported as 120000.
        QTest::newRow("3 minutes of dictation") << StopCase{.recorded = 180s, .durationMs = 120000};
        QTest::newRow("3 minutes in the workbench")
            << StopCase{.recorded = 180s, .maxDurationMs = 1800000, .durationMs = 180000};
        // 1000 ms recorded plus 499 ms while stopping gives 1499.
        QTest::newRow("time spent stopping counts")
            << StopCase{.recorded = 1000ms, .stopTakes = 499ms, .durationMs = 1499};
        // When the recorder answers nothing, the service falls back to the path it remembered from
        // start.
        QTest::newRow("recorder answers nothing: remembered path")
            << StopCase{.answer = A::Nothing, .durationMs = 1000};
        QTest::newRow("recorder answers empty: remembered path")
            << StopCase{.answer = A::Empty, .durationMs = 1000};
        QTest::newRow("nothing started, nothing answered")
            << StopCase{.started = false, .answer = A::Nothing, .error = kNoFile};
        // With no content the fake deletes the file, so stop reports that the file is missing.
        QTest::newRow("no file at the path") << StopCase{
            .content = std::nullopt, .error = QStringLiteral("capture: 录音文件不存在，请重试。")};
        // An empty file is rejected, and fileRemains being false checks that it was deleted.
        QTest::newRow("empty file is deleted, then refused") << StopCase{
            .content = QByteArray(), .error = QStringLiteral("capture: 录音为空，请按住说话至少 1 秒。")};
        QTest::newRow(".wav answer") << StopCase{.answer = A::OtherPath,
                                                 .otherFile = QStringLiteral("take.wav"),
                                                 .durationMs = 1000,
                                                 .mimeType = QStringLiteral("audio/wav")};
        // An upper-case WAV extension does not give audio/wav, so the check is case-sensitive.
        QTest::newRow("upper-case WAV is mp4")
            << StopCase{.answer = A::OtherPath, .otherFile = QStringLiteral("TAKE.WAV"), .durationMs = 1000};
        // "wav" appearing only in a folder name still gives audio/wav.
        QTest::newRow("wav in a folder name") << StopCase{.answer = A::OtherPath,
                                                          .otherFile = QStringLiteral("wavs/take.m4a"),
                                                          .durationMs = 1000,
                                                          .mimeType = QStringLiteral("audio/wav")};
        // A directory at the answered path fails to read and is left in place.
        QTest::newRow("not a file: refused, left alone")
            << StopCase{.answer = A::OtherPath,
                        .otherFile = QStringLiteral("folder.m4a/"),
                        .error = QStringLiteral("capture: 读取录音文件失败："),
                        .fileRemains = true};
    }

    void stop() {
        QFETCH(StopCase, c);
        m_recorder->answer = c.answer;
        m_recorder->stopTakes = c.stopTakes;
        // For OtherPath the fake writes nothing at start, so only the prepared file holds the
        // content.
        m_recorder->content = c.answer == FakeRecorder::Answer::OtherPath ? std::nullopt : c.content;
        if (c.answer == FakeRecorder::Answer::OtherPath) {
            const QString path = m_temp.filePath(c.otherFile);
            QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
            // A trailing slash makes the path a folder rather than a file.
            if (path.endsWith(u'/')) {
                QVERIFY(QDir().mkpath(path));
            } else {
                QFile file(path);
                QVERIFY(file.open(QIODevice::WriteOnly));
                file.write(*c.content);
            }
            m_recorder->otherPath = path;
        }
        if (c.started) {
            QCOMPARE(failureOf(m_service->start()), QString());
        }
        // The time between start and stop that the capture's duration should reflect.
        m_clock.now += c.recorded;

        std::optional<AudioCapture> capture;
        QString error;
        try {
            capture = waitForTask(m_service->stop(c.maxDurationMs));
        } catch (...) {
            error = describe(std::current_exception());
        }

        const QString expectedPath =
            c.answer == FakeRecorder::Answer::OtherPath ? m_recorder->otherPath : m_log.startPath;
        if (c.error.isEmpty()) {
            QCOMPARE(error, QString());
            // Handed over in place, not read: the capture owns the file until it is let go.
            QCOMPARE(capture->path(), expectedPath);
            QFile file(capture->path());
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), *c.content);
            QCOMPARE(capture->size, c.content->size());
            QCOMPARE(capture->mimeType, c.mimeType);
            QCOMPARE(capture->durationMs, c.durationMs);
            // The copy shares the file: resetting the original leaves it on disk. When the copy
            // goes out of scope, the check below expects the file to be gone unless fileRemains is
            // set.
            const std::optional<AudioCapture> copy = capture;
            capture.reset();
            QVERIFY(QFileInfo::exists(expectedPath)); // a copy still holds it
        } else {
            QVERIFY2(error.startsWith(c.error), qPrintable(error));
        }
        // Only these rows have a known path whose existence can be checked.
        if (c.started || c.answer == FakeRecorder::Answer::OtherPath) {
            QVERIFY(!expectedPath.isEmpty());
            QCOMPARE(QFileInfo::exists(expectedPath), c.fileRemains);
        }
        verifyIdle();
    }

    // A failed stop keeps the start time and the path: 2 s before the failure plus 1 s after it
    // gives 3000 ms.
    void recorderStopFailureKeepsTheRecording() {
        QCOMPARE(failureOf(m_service->start()), QString());
        m_clock.now += 2s;
        m_recorder->stopFailure = QStringLiteral("device busy");
        QCOMPARE(failureOf(m_service->stop()), u"other: device busy"_qs);

        // Start time and path were kept: the next stop still finds the file.
        m_clock.now += 1s;
        // Nothing is answered, so the 3000 ms result also shows that the remembered path was used.
        m_recorder->answer = FakeRecorder::Answer::Nothing;
        QCOMPARE(waitForTask(m_service->stop()).durationMs, 3000);
    }

    // Columns: whether recording was started, the recorder's stop failure, and the exact calls
    // expected in the log.
    void cancel_data() {
        QTest::addColumn<bool>("recording");
        QTest::addColumn<QString>("stopFailure");
        QTest::addColumn<QStringList>("calls");

        const QStringList started{u"start"_qs, u"isRecording"_qs, u"stop"_qs};
        // When idle, cancel only asks isRecording and never stops.
        QTest::newRow("idle") << false << QString() << QStringList{u"isRecording"_qs};
        QTest::newRow("recording") << true << QString() << started;
        // A failing stop is swallowed: cancel still succeeds with the same calls, and the partial
        // file is still removed.
        QTest::newRow("recorder fails to stop") << true << QStringLiteral("device gone") << started;
    }

    void cancel() {
        QFETCH(bool, recording);
        QFETCH(QString, stopFailure);
        QFETCH(QStringList, calls);
        if (recording) {
            QCOMPARE(failureOf(m_service->start()), QString());
        }
        m_recorder->stopFailure = stopFailure;

        QCOMPARE(failureOf(m_service->cancel()), QString());
        QCOMPARE(m_log.calls, calls);
        if (recording) {
            QVERIFY2(!QFileInfo::exists(m_log.startPath), "cancel deletes the partial file");
        }
        verifyIdle();
    }

    // The stale file uses the app's prefix in TMPDIR, which initTestCase pointed at the temporary
    // folder; the other file has another name.
    void leftoversOfACrashAreRemoved() {
        QCOMPARE(failureOf(m_service->start()), QString());
        const QString stale = m_temp.filePath(u"pelkora_dictation_1700000000000.m4a"_qs);
        const QString other = m_temp.filePath(u"someone_else.m4a"_qs);
        for (const QString& path : {stale, other}) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }

        removeLeftoverRecordings();
        QVERIFY(!QFileInfo::exists(m_log.startPath));
        QVERIFY(!QFileInfo::exists(stale));
        QVERIFY2(QFileInfo::exists(other), "only the app's own recordings go");
    }

    // The registry builds the service through the override and returns the same instance each
    // time.
    void registryDisposesTheService() {
        auto registry = std::make_unique<ServiceRegistry>(ServiceRegistry::Overrides{
            .audioRecorder = [this] { return makeService(); },
        });
        AudioRecorderService& service = registry->audioRecorderProvider();
        QCOMPARE(&registry->audioRecorderProvider(), &service);
        QCOMPARE(failureOf(service.start()), QString());

        registry.reset();
        // Destroying the registry while recording checks isRecording, stops, and then disposes the
        // recorder, in that order.
        QCOMPARE(m_log.calls, (QStringList{u"start"_qs, u"isRecording"_qs, u"stop"_qs, u"dispose"_qs}));
    }
};

// Runs the test with a QCoreApplication and no GUI.
QTEST_GUILESS_MAIN(AudioRecorderServiceTest)
#include "audio_recorder_service_test.moc"

// One recording from the press to its processing, against the fake recorder
// behind the real recorder service: the phases in order with the progress
// each reader sees, a stop or cancel that comes while the recorder starts,
// and a session whose owner goes away mid-way.

#include "dictation_rig.h"
#include "features/recording/recording_session.h"
#include "support/wait_for_task.h"

#include <QSignalSpy>
#include <QTest>

using Phase = RecordingSession::Phase;
using Start = RecordingSession::Start;

namespace {

/// How a task run in the background ended.
template <typename T>
struct Outcome {
    std::optional<T> value;
    QString failure; ///< the exception's text when it threw
    [[nodiscard]] bool ended() const { return value || !failure.isEmpty(); }
};

/// Lets @p task run on while the test goes on.
template <typename T>
QCoro::Task<> runInBackground(QCoro::Task<T> task, Outcome<T>* outcome) {
    try {
        outcome->value = co_await std::move(task);
    } catch (const std::exception& error) {
        outcome->failure = QString::fromUtf8(error.what());
    }
}

/// Every phase the session entered, each with the progress and stop flag
/// that a reader woken by the change found.
struct PhaseLog {
    explicit PhaseLog(RecordingSession& session) {
        QObject::connect(&session, &RecordingSession::phaseChanged, &session, [this, &session] {
            phases << session.phase();
            progress << session.progress();
            stopPending << session.stopPending();
        });
    }
    QList<Phase> phases;
    QList<double> progress;
    QList<bool> stopPending;
};

} // namespace

class RecordingSessionTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Idle → Starting → Recording → Processing → Idle; the processing shows
    // at once, while the recorder still stops, and carries its progress.
    void phasesInOrderWithProgress() {
        DictationRig rig;
        ServiceRegistry registry(rig.overrides());
        RecordingSession session;
        PhaseLog log(session);
        QSignalSpy progressChanges(&session, &RecordingSession::progressChanged);

        QCOMPARE(waitForTask(session.start(registry)), Start::Recording);
        QVERIFY(rig.recorder.recording());
        QVERIFY(session.capturing());
        QVERIFY(session.requestStop());

        rig.recorder.stopGate.closed = true;
        Outcome<AudioCapture> stopped;
        runInBackground(session.stop(60'000, 0.25), &stopped);
        QCOMPARE(session.phase(), Phase::Processing);
        QCOMPARE(session.progress(), 0.25);
        QVERIFY(!session.capturing());
        rig.recorder.stopGate.open();
        QTRY_VERIFY(stopped.ended());
        QCOMPARE(stopped.failure, QString());

        session.setProgress(0.75);
        session.setProgress(0.75);
        QCOMPARE(progressChanges.count(), 2);
        session.finish();
        QCOMPARE(session.progress(), 0.0);

        QCOMPARE(log.phases,
                 (QList<Phase>{Phase::Starting, Phase::Recording, Phase::Processing, Phase::Idle}));
        QCOMPARE(log.progress, (QList<double>{0, 0, 0.25, 0}));
        QCOMPARE(progressChanges.count(), 3);
        QCOMPARE(rig.recorderCalls, (QStringList{"start", "stop"}));
    }

    // The press ends while the recorder starts: remembered, and answered
    // once the recorder runs, for the owner to stop it then.
    void stopAskedWhileStarting() {
        DictationRig rig;
        ServiceRegistry registry(rig.overrides());
        RecordingSession session;
        PhaseLog log(session);
        rig.recorder.startGate.closed = true;
        Outcome<Start> started;

        runInBackground(session.start(registry), &started);
        QCOMPARE(session.phase(), Phase::Starting);
        QVERIFY(!session.requestStop());
        QVERIFY(session.stopPending());
        rig.recorder.startGate.open();
        QTRY_VERIFY(started.ended());

        QCOMPARE(started.value, std::optional(Start::StopRequested));
        QCOMPARE(log.phases, (QList<Phase>{Phase::Starting, Phase::Recording}));
        QCOMPARE(log.stopPending, (QList<bool>{false, true}));
        waitForTask(session.stop(60'000));
        QVERIFY(!session.stopPending());
        QVERIFY(!rig.recorder.recording());
    }

    // A recording that cannot start leaves the session idle and says why;
    // one cancelled while it starts is stopped as soon as it runs.
    void startThatFailsOrIsCancelled_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QStringList>("recorderCalls");
        QTest::newRow("recorder fails") << "fails"
                                        << "no microphone" << QStringList{"start"};
        QTest::newRow("microphone refused") << "refused"
                                            << "需要麦克风权限才能口述。请允许后重试。" << QStringList{};
        QTest::newRow("cancelled while starting")
            << "cancelled" << QString() << QStringList{"start", "isRecording", "isRecording", "stop"};
    }
    void startThatFailsOrIsCancelled() {
        QFETCH(QString, how);
        QFETCH(QString, failure);
        QFETCH(QStringList, recorderCalls);
        DictationRig rig;
        ServiceRegistry registry(rig.overrides());
        RecordingSession session;
        PhaseLog log(session);
        rig.recorder.startGate.closed = true;
        if (how == u"fails") {
            rig.recorder.startFailure = failure;
        } else if (how == u"refused") {
            rig.permission.answer = PermissionStatus::Denied;
        }
        Outcome<Start> started;

        runInBackground(session.start(registry), &started);
        if (how == u"cancelled") {
            waitForTask(session.cancel());
            QCOMPARE(session.phase(), Phase::Idle);
        }
        rig.recorder.startGate.open();
        QTRY_VERIFY(started.ended());

        QCOMPARE(started.failure, failure);
        QCOMPARE(started.value.has_value(), how == u"cancelled");
        if (started.value) {
            QCOMPARE(*started.value, Start::Cancelled);
        }
        QCOMPARE(log.phases, (QList<Phase>{Phase::Starting, Phase::Idle}));
        QTRY_COMPARE(rig.recorderCalls, recorderCalls);
        QVERIFY(!rig.recorder.recording());
        QVERIFY(!registry.audioRecorderProvider().recording());
    }

    // The owner goes away: a running recording is cancelled with it, and one
    // still starting is cancelled once it runs; no microphone stays open.
    void ownerGone_data() {
        QTest::addColumn<bool>("whileStarting");
        QTest::newRow("while recording") << false;
        QTest::newRow("while the recorder starts") << true;
    }
    void ownerGone() {
        QFETCH(bool, whileStarting);
        DictationRig rig;
        ServiceRegistry registry(rig.overrides());
        auto* owner = new QObject;
        auto* session = new RecordingSession(owner);
        rig.recorder.startGate.closed = whileStarting;
        Outcome<Start> started;

        runInBackground(session->start(registry), &started);
        if (!whileStarting) {
            QTRY_VERIFY(rig.recorder.recording());
        }
        delete owner;
        rig.recorder.startGate.open();

        QTRY_COMPARE(rig.recorderCalls, (QStringList{"start", "isRecording", "stop"}));
        QVERIFY(!rig.recorder.recording());
        QTRY_VERIFY(started.ended());
        QCOMPARE(started.value, std::optional(whileStarting ? Start::Gone : Start::Recording));
    }
};

QTEST_MAIN(RecordingSessionTest)
#include "recording_session_test.moc"

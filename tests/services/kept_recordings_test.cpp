// Recordings kept until they are recognised: their private files, listing,
// reading back, discarding, and which failures keep one.

#include "services/api_errors.h"
#include "services/kept_recordings.h"
#include "support/file_mode.h"
#include "support/wait_for_task.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <sys/stat.h>

namespace {} // namespace

// Each test function gets its own temporary directory and a new KeptRecordings over its "kept"
// subfolder, because init replaces both before every test.
class KeptRecordingsTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    // Replaced in init together with m_dir, so no listing or file carries over from one test to
    // the next.
    std::unique_ptr<KeptRecordings> m_kept;

    // Every path check in these tests is taken against this folder. namesFromOutsideReachNothing
    // creates it by hand before keeping anything.
    [[nodiscard]] QString folder() const { return m_dir->filePath(QStringLiteral("kept")); }

    /// A fresh recording of @p content, in a file of its own as the recorder
    /// leaves it (readable by others too, to show that keeping it tightens that).
    AudioCapture recorded(const QByteArray& content, const char* mimeType, qint64 durationMs) {
        // The counter is static and never resets, so each call in the run gets a new name: the
        // first call writes recording-1, the next recording-2, and so on.
        static int made = 0;
        const QString path = m_dir->filePath(QStringLiteral("recording-%1").arg(++made));
        QFile file(path);
        // A short write is fatal because later checks compare the exact bytes read back and a size
        // taken from content.size().
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size()) {
            qFatal("cannot write %s", qPrintable(path));
        }
        // The file is made readable by others so that the 0600 check after keep shows the mode was
        // tightened and not just inherited.
        file.setPermissions(file.permissions() | QFileDevice::ReadOther);
        // The size comes from the content, so "wav-2" gives 5. That is the value read back in
        // keepAfterFailure's sibling test below.
        return AudioCapture{std::make_shared<RecordingFile>(path, true), QString::fromLatin1(mimeType),
                            durationMs, content.size()};
    }

private Q_SLOTS:
    // QTest calls init before every test function. Replacing the unique_ptrs destroys the previous
    // store and removes its temporary directory.
    void init() {
        m_dir = std::make_unique<QTemporaryDir>();
        m_kept = std::make_unique<KeptRecordings>(folder());
    }

    void keptPrivatelyListedReadAndDiscarded() {
        AudioCapture firstCapture = recorded("m4a-1", "audio/mp4", 1500);
        const QString recordedAt = firstCapture.path();
        const KeptRecording first = waitForTask(m_kept->keep(QStringLiteral("dictation"), firstCapture));
        // Without this pause both dictation recordings could carry the same time. The expected
        // newest-first order, wav before first, relies on the later time.
        QTest::qWait(5); // a later time in the name
        const KeptRecording wav =
            waitForTask(m_kept->keep(QStringLiteral("dictation"), recorded("wav-2", "audio/wav", 200)));
        waitForTask(m_kept->keep(QStringLiteral("workbench"), recorded("m4a-3", "audio/mp4", 60000)));

        // The recording's own file, moved in: gone from where it was recorded,
        // named by the capture, and no longer deleted with it.
        QVERIFY(!QFile::exists(recordedAt));
        // After keep, the capture still held by the caller points at the file under its kept id
        // inside the folder.
        QCOMPARE(firstCapture.path(), QDir(folder()).filePath(first.id));
        // Dropping the capture must not delete the kept file. The read of first.id further down
        // depends on the file surviving this.
        firstCapture = {};
        QCOMPARE(unixMode(folder()), 0700);
        QCOMPARE(unixMode(QDir(folder()).filePath(first.id)), 0600);
        // Three files: two of kind dictation and one of kind workbench.
        QCOMPARE(QDir(folder()).entryList(QDir::Files).size(), 3);

        const QList<KeptRecording> dictation = waitForTask(m_kept->list(QStringLiteral("dictation")));
        // The workbench recording is left out, and the later wav comes first.
        QCOMPARE(dictation, (QList<KeptRecording>{wav, first})); // newest first, one kind only
        QCOMPARE(first.durationMs, 1500);

        std::optional<AudioCapture> back = waitForTask(m_kept->read(wav.id));
        QFile content(back->path());
        QVERIFY(content.open(QIODevice::ReadOnly));
        QCOMPARE(content.readAll(), QByteArray("wav-2"));
        QCOMPARE(back->size, 5);
        QCOMPARE(back->mimeType, QStringLiteral("audio/wav"));
        QCOMPARE(back->durationMs, 200);
        // The copy read back for a retry is dropped here, and the file under wav.id must still
        // exist.
        back.reset(); // read back for a retry: still kept until discarded
        QVERIFY(QFile::exists(QDir(folder()).filePath(wav.id)));
        QCOMPARE(waitForTask(m_kept->read(first.id)).mimeType, QStringLiteral("audio/mp4"));

        waitForTask(m_kept->discard(first.id));
        // A second discard of the same id returns quietly instead of throwing.
        waitForTask(m_kept->discard(first.id)); // already gone: nothing happens
        QCOMPARE(waitForTask(m_kept->list(QStringLiteral("dictation"))), QList<KeptRecording>{wav});
        // Once a recording is discarded, reading its id throws std::runtime_error.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, waitForTask(m_kept->read(first.id)));
    }

    void filesOfAnotherKindAreSkipped_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("symbolic link to a file outside") << "link";
        QTest::newRow("FIFO") << "fifo";
        QTest::newRow("folder") << "folder";
    }
    void filesOfAnotherKindAreSkipped() {
        QFETCH(QString, kind);
        const KeptRecording real =
            waitForTask(m_kept->keep(QStringLiteral("dictation"), recorded("m4a-1", "audio/mp4", 1500)));
        // The planted name has the form of a kept dictation with a very large time. If it were
        // listed, it would come first and the comparison would fail.
        const QString planted =
            QDir(folder()).filePath(QStringLiteral("dictation-9999999999999-1-abcdef12.m4a"));
        // Written outside the kept folder; only the link row points at it.
        const QString secret = m_dir->filePath(QStringLiteral("secret"));
        QFile file(secret);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write("not a recording") > 0);
        file.close();
        if (kind == u"link") {
            QVERIFY(QFile::link(secret, planted));
        } else if (kind == u"fifo") {
            // Opening a FIFO for reading blocks until a writer appears, so listing must decide on
            // the file type without opening it.
            QCOMPARE(::mkfifo(QFile::encodeName(planted).constData(), 0600), 0);
        } else {
            QVERIFY(QDir().mkpath(planted));
        }

        // Listed without it (and without waiting on a FIFO); read never follows it.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("skipping .* not a regular file"));
        // Only the recording kept through keep is listed; the warning for the planted entry is
        // expected.
        QCOMPARE(waitForTask(m_kept->list(QStringLiteral("dictation"))), QList<KeptRecording>{real});
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("not reading a kept recording"));
        QVERIFY_THROWS_EXCEPTION(std::runtime_error,
                                 waitForTask(m_kept->read(QFileInfo(planted).fileName())));
    }

    void namesFromOutsideReachNothing() {
        QVERIFY(QDir().mkpath(folder()));
        // This file sits one level above the folder, exactly where the "../" id would lead.
        const QString outside = m_dir->filePath(QStringLiteral("dictation-1-2-abcdef12.m4a"));
        QFile file(outside);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        for (const QString& id :
             {QStringLiteral("../dictation-1-2-abcdef12.m4a"), QStringLiteral("notes.txt")}) {
            QVERIFY_THROWS_EXCEPTION(std::runtime_error, waitForTask(m_kept->read(id)));
            // Discarding a rejected id does not throw. The check that outside still exists shows
            // it removed nothing.
            waitForTask(m_kept->discard(id));
        }
        QVERIFY(QFile::exists(outside));
        // The folder exists but is empty, so listing gives an empty list.
        QVERIFY(waitForTask(m_kept->list(QStringLiteral("dictation"))).isEmpty());
    }

    void whichFailuresKeep_data() {
        QTest::addColumn<int>("httpStatus"); // -1: no exception (the backend reported the failure)
        QTest::addColumn<bool>("kept");
        QTest::newRow("server error") << 500 << true;
        QTest::newRow("audio refused") << 422 << false;
        QTest::newRow("failure in an answer") << -1 << true;
    }
    void whichFailuresKeep() {
        QFETCH(int, httpStatus);
        QFETCH(bool, kept);
        // A null exception_ptr stands for a failure the backend reported in its answer instead of
        // throwing.
        const std::exception_ptr failure =
            httpStatus < 0 ? nullptr
                           : std::make_exception_ptr(ApiServiceException(QStringLiteral("x"), httpStatus));
        AudioCapture capture = recorded("m4a", "audio/mp4", 900);
        const QString recordedAt = capture.path();
        const std::optional<KeptRecording> stored = waitForTask(keepAfterFailure(
            *m_kept, QStringLiteral("workbench"), std::move(capture), std::nullopt, failure));
        QCOMPARE(stored.has_value(), kept);
        // Either way the recorded file leaves its place, so nothing is left behind whether or not
        // the recording is kept.
        QVERIFY(!QFile::exists(recordedAt)); // moved into the folder, or deleted as not needed
        QCOMPARE(waitForTask(m_kept->list(QStringLiteral("workbench"))).size(), kept ? 1 : 0);

        // A recording kept already stays the one kept.
        if (stored) {
            // Passing stored as the earlier result returns that same record and adds no second
            // file to the workbench listing.
            const std::optional<KeptRecording> again = waitForTask(keepAfterFailure(
                *m_kept, QStringLiteral("workbench"), recorded("m4a", "audio/mp4", 900), stored, failure));
            QCOMPARE(again, stored);
            QCOMPARE(waitForTask(m_kept->list(QStringLiteral("workbench"))).size(), 1);
        }
    }
};

// No GUI application object is needed: the tasks run on the core event loop.
QTEST_GUILESS_MAIN(KeptRecordingsTest)
#include "kept_recordings_test.moc"

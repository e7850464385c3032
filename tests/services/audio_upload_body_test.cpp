// The upload body that carries a recording file as Base64 between JSON text:
// what it gives, piece by piece, is exactly the text with the file's Base64,
// its size is that length before anything is read, and a file that shrinks
// while it is sent fails the body instead of sending short.

#include "services/audio_upload_body.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

class AudioUploadBodyTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

    QString writeFile(const QByteArray& bytes) {
        const QString path = m_dir.filePath(QStringLiteral("recording.m4a"));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()) {
            qFatal("cannot write %s", qPrintable(path));
        }
        return path;
    }

private Q_SLOTS:
    void givesTheTextAroundTheBase64_data() {
        QTest::addColumn<qsizetype>("fileSize");
        QTest::addColumn<qint64>("readSize"); // bytes asked for per read
        // Sizes around the pieces the file is read in (48 KiB) and the
        // padding of Base64 (multiples of 3 and not).
        QTest::newRow("empty file") << qsizetype(0) << qint64(7);
        QTest::newRow("one byte") << qsizetype(1) << qint64(7);
        QTest::newRow("two bytes") << qsizetype(2) << qint64(1);
        QTest::newRow("three bytes, one read") << qsizetype(3) << qint64(1 << 20);
        QTest::newRow("one piece") << qsizetype(48 * 1024) << qint64(1000);
        QTest::newRow("past a piece") << qsizetype(48 * 1024 + 1) << qint64(65536);
        QTest::newRow("many pieces, odd reads") << qsizetype(300'001) << qint64(4093);
    }
    void givesTheTextAroundTheBase64() {
        QFETCH(qsizetype, fileSize);
        QFETCH(qint64, readSize);
        QByteArray audio(fileSize, Qt::Uninitialized);
        for (qsizetype i = 0; i < audio.size(); ++i) {
            audio[i] = char((i * 7919) % 251);
        }
        const QByteArray before = "{\"mime_type\":\"audio/mp4\",\"audio_base64\":\"";
        const QByteArray after = "\",\"language\":\"zh-CN\"}";
        const QByteArray expected = before + audio.toBase64() + after;

        const std::unique_ptr<AudioUploadBody> body = AudioUploadBody::open(before, writeFile(audio), after);
        QCOMPARE(body->size(), expected.size());
        QByteArray sent;
        QByteArray chunk(readSize, Qt::Uninitialized);
        for (qint64 read; (read = body->read(chunk.data(), readSize)) > 0;) {
            sent.append(chunk.constData(), read);
        }
        QCOMPARE(sent.size(), expected.size());
        QVERIFY(sent == expected);
        QVERIFY(body->atEnd());
    }

    void shrunkFileFailsTheBody() {
        const QString path = writeFile(QByteArray(200'000, 'a'));
        const std::unique_ptr<AudioUploadBody> body = AudioUploadBody::open("{\"a\":\"", path, "\"}");
        QByteArray chunk(1000, Qt::Uninitialized);
        QCOMPARE(body->read(chunk.data(), chunk.size()), 1000);
        QVERIFY(QFile::resize(path, 100'000));
        qint64 read = 0;
        qint64 total = 1000;
        while ((read = body->read(chunk.data(), chunk.size())) > 0) {
            total += read;
        }
        QCOMPARE(read, -1);
        QVERIFY(total < body->size());
        QVERIFY2(body->errorString().contains(QStringLiteral("变短")), qPrintable(body->errorString()));
    }
};

QTEST_GUILESS_MAIN(AudioUploadBodyTest)
#include "audio_upload_body_test.moc"

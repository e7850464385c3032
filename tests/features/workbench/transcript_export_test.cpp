// A workbench run as files: the segments read from the backend's answer
// (bounded, ordered, bad entries left out), subtitles that are well formed
// with times that never go back, and the text formats.

#include "features/workbench/transcript_export.h"
#include "models/api_exceptions.h"

#include <QRegularExpression>
#include <QTest>

namespace {

// Parses the JSON text and reads its segments through the same path the exporters' input takes.
QList<TranscriptSegment> segmentsOf(const char* session) {
    return TranscriptSegment::listFromSession(Json::Value::parse(session));
}

// A document with a title, a summary ending in a newline, a two-line transcript and three segments
// given out of time order; the middle one, at 3723.457 s, has an arrow and a run of blank lines in
// its text.
TranscriptDocument sampleRun() {
    return {QStringLiteral("周会"), QStringLiteral("要点：预算\n"),
            QStringLiteral("大家好。\n今天讨论预算。"), segmentsOf(R"({"segments":[
                {"start":0,"end":1.5,"text":"大家好。"},
                {"start":3723.457,"end":3725,"text":"A --> B\n\n\nC"},
                {"start":1.5,"end":4.25,"text":"今天讨论预算。"}]})")};
}

} // namespace

// Registration lets the segment list serve as a QTest data column.
Q_DECLARE_METATYPE(QList<TranscriptSegment>)

class TranscriptExportTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void segmentsFromTheAnswer_data() {
        QTest::addColumn<QByteArray>("session");
        QTest::addColumn<QList<TranscriptSegment>>("segments");

        QTest::newRow("none") << QByteArray(R"({"status":"ready"})") << QList<TranscriptSegment>{};
        QTest::newRow("null") << QByteArray(R"({"segments":null})") << QList<TranscriptSegment>{};
        // Seconds become milliseconds, 0.0005 s giving 1 ms and 1.2 s giving 1200 ms; text is
        // trimmed and segments are sorted by start.
        QTest::newRow("seconds, ordered by start")
            << QByteArray(
                   R"({"segments":[{"start":2,"end":3,"text":"b"},{"start":0.0005,"end":1.2,"text":" a "}]})")
            << QList<TranscriptSegment>{{1, 1200, "a"}, {2000, 3000, "b"}};
        // Millisecond keys are not read, so an entry lacking start or end in seconds is left out.
        QTest::newRow("times in seconds only")
            << QByteArray(
                   R"({"segments":[{"start_ms":10,"end_ms":20,"text":"a"},{"start":0,"end_ms":20,"text":"b"}]})")
            << QList<TranscriptSegment>{};
        // An end of 1 s before a start of 5 s is raised to the start, giving 5000 to 5000 ms.
        QTest::newRow("an end before its start ends at the start")
            << QByteArray(R"({"segments":[{"start":5,"end":1,"text":"a"}]})")
            << QList<TranscriptSegment>{{5000, 5000, "a"}};
        // Left out in turn: a non-object, a negative start, a string start, an end too large, no
        // text, blank text and numeric text; only the last entry remains.
        QTest::newRow("unusable entries left out")
            << QByteArray(
                   R"({"segments":[1,{"start":-1,"end":2,"text":"neg"},{"start":"0","end":1,"text":"str"},
                {"start":0,"end":1e300,"text":"huge"},{"start":0,"end":1},{"start":0,"end":1,"text":"  "},
                {"start":0,"end":1,"text":5},{"start":1,"end":2,"text":"ok"}]})")
            << QList<TranscriptSegment>{{1000, 2000, "ok"}};
    }
    void segmentsFromTheAnswer() {
        QFETCH(QByteArray, session);
        QFETCH(QList<TranscriptSegment>, segments);
        QCOMPARE(segmentsOf(session.constData()), segments);
    }

    void segmentsOfAnotherTypeFail() {
        // Segments given as an object, not an array, throw ApiTypeException instead of reading as
        // empty.
        QVERIFY_THROWS_EXCEPTION(ApiTypeException, segmentsOf(R"({"segments":{"start":0}})"));
    }

    void segmentCountIsBounded() {
        Json::Value session{{"segments", Json::Value::array()}};
        // kMaxSegments plus one entries, since n runs up to and including the bound; the result
        // keeps exactly kMaxSegments.
        for (qsizetype n = 0; n <= TranscriptSegment::kMaxSegments; ++n) {
            session["segments"].push_back({{"start", n}, {"end", n + 1}, {"text", "x"}});
        }
        QCOMPARE(TranscriptSegment::listFromSession(session).size(), TranscriptSegment::kMaxSegments);
    }

    void subtitlesAreWellFormed_data() {
        QTest::addColumn<QString>("format");
        QTest::newRow("SRT") << "srt";
        QTest::newRow("WebVTT") << "vtt";
    }
    void subtitlesAreWellFormed() {
        QFETCH(QString, format);
        const bool vtt = format == "vtt";
        // formatNamed is dereferenced directly, so the names in the rows must be ones it knows.
        const QString text = TranscriptExport::render(sampleRun(), *TranscriptExport::formatNamed(format));

        // Cues are separated by one blank line; each is [number,] timing, text.
        QStringList blocks = text.split(QStringLiteral("\n\n"), Qt::SkipEmptyParts);
        if (vtt) {
            QCOMPARE(blocks.takeFirst(), QStringLiteral("WEBVTT"));
        }
        // Three cues, one per segment, after the WebVTT header.
        QCOMPARE(blocks.size(), 3);
        // The text ends with a blank line and never has two blank lines in a row, so the blank
        // lines inside the sample's text must have been collapsed.
        QVERIFY(text.endsWith("\n\n") && !text.contains("\n\n\n"));
        // SRT separates milliseconds with a comma, WebVTT with a dot.
        const QRegularExpression timing(
            vtt ? QStringLiteral(R"(^(\d\d):(\d\d):(\d\d)\.(\d{3}) --> (\d\d):(\d\d):(\d\d)\.(\d{3})$)")
                : QStringLiteral(R"(^(\d\d):(\d\d):(\d\d),(\d{3}) --> (\d\d):(\d\d):(\d\d),(\d{3})$)"));
        // Starts at -1 so the first cue passes the ordering check.
        qint64 previousStart = -1;
        QStringList texts;
        for (qsizetype at = 0; at < blocks.size(); ++at) {
            QStringList lines = blocks.at(at).split('\n');
            if (!vtt) {
                QCOMPARE(lines.takeFirst(), QString::number(at + 1));
            }
            const QRegularExpressionMatch match = timing.match(lines.takeFirst());
            QVERIFY2(match.hasMatch(), qPrintable(blocks.at(at)));
            // Turns four captured groups into milliseconds: 01:02:03.457 gives
            // ((1*60+2)*60+3)*1000+457 = 3723457; groups 1 to 4 are the start, 5 to 8 the end.
            const auto ms = [&match](int first) {
                return ((match.captured(first).toLongLong() * 60 + match.captured(first + 1).toLongLong()) *
                            60 +
                        match.captured(first + 2).toLongLong()) *
                           1000 +
                       match.captured(first + 3).toLongLong();
            };
            // Starts never go back from one cue to the next, and no cue ends before it starts.
            QVERIFY(ms(1) >= previousStart);
            QVERIFY(ms(5) >= ms(1));
            previousStart = ms(1);
            texts.append(lines.join('\n'));
        }
        // The late sample comes last after sorting; WebVTT turns its "-->" into "->" while SRT
        // keeps it, and the run of line breaks becomes one.
        QCOMPARE(texts, (QStringList{"大家好。", "今天讨论预算。", vtt ? "A -> B\nC" : "A --> B\nC"}));
        // 3723.457 s and 3725 s are written as hours, minutes, seconds and milliseconds.
        QVERIFY(text.contains(vtt ? "01:02:03.457 --> 01:02:05.000" : "01:02:03,457 --> 01:02:05,000"));
    }

    void offeredFormats() {
        TranscriptDocument run = sampleRun();
        QVERIFY(TranscriptExport::offered(TranscriptExport::Format::Srt, run));
        // Without segments the subtitle formats are not offered while Markdown still is, and
        // rendering SRT yields an empty string.
        run.segments.clear();
        QVERIFY(!TranscriptExport::offered(TranscriptExport::Format::Srt, run));
        QVERIFY(!TranscriptExport::offered(TranscriptExport::Format::WebVtt, run));
        QVERIFY(TranscriptExport::offered(TranscriptExport::Format::Markdown, run));
        QCOMPARE(TranscriptExport::render(run, TranscriptExport::Format::Srt), QString());
    }

    void textFormats() {
        // Markdown puts the title under #, the two parts under ##, with blank lines around each;
        // plain text keeps the bare headings.
        QCOMPARE(
            TranscriptExport::render(sampleRun(), TranscriptExport::Format::Markdown),
            QStringLiteral("# 周会\n\n## 纪要\n\n要点：预算\n\n## 逐字稿\n\n大家好。\n今天讨论预算。\n"));
        QCOMPARE(TranscriptExport::render(sampleRun(), TranscriptExport::Format::PlainText),
                 QStringLiteral("周会\n\n纪要\n要点：预算\n\n逐字稿\n大家好。\n今天讨论预算。\n"));
    }

    void fileNames_data() {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("name");
        QTest::newRow("plain") << "周会"
                               << "周会.srt";
        // Slash, backslash, colon and control character each become an underscore.
        QTest::newRow("separators and controls") << "a/b\\c:d\x01"
                                                 << "a_b_c_d_.srt";
        // A title made only of dots still yields a name that does not start with a dot.
        QTest::newRow("hidden or empty") << ".."
                                         << "录音...srt";
    }
    void fileNames() {
        QFETCH(QString, title);
        QFETCH(QString, name);
        QCOMPARE(TranscriptExport::suggestedFileName({title, {}, {}, {}}, TranscriptExport::Format::Srt),
                 name);
    }
};

// The export code only builds text, so the suite runs without a GUI application.
QTEST_GUILESS_MAIN(TranscriptExportTest)
#include "transcript_export_test.moc"

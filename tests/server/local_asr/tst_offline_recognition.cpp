// The offline engine's pieces in this process: the real voice detector on real
// speech and on sounds that are not speech, how long audio is cut into parts,
// and Chinese script conversion.
#include "audio_decoder.h"
#include "local_asr/chinese_script.h"
#include "local_asr/voice_activity.h"
#include "test_audio.h"

#include <QTest>

using namespace local_asr;

Q_DECLARE_METATYPE(std::vector<float>)
Q_DECLARE_METATYPE(std::vector<local_asr::SampleSpan>)

class TestOfflineRecognition : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void speechIsFoundAndTrimmed_data();
    void speechIsFoundAndTrimmed();
    void noSpeech_data();
    void noSpeech();
    void speechBoundsReadLess_data();
    void speechBoundsReadLess();
    void recognitionParts_data();
    void recognitionParts();
    void chineseScript_data();
    void chineseScript();

private:
    std::unique_ptr<VoiceActivityDetector> m_detector;
};

void TestOfflineRecognition::initTestCase() {
    const std::filesystem::path prefix = PELKORA_SHERPA_ONNX_DIR;
    m_detector = std::make_unique<VoiceActivityDetector>(SherpaOnnxLibrary::load(prefix / "lib"),
                                                         prefix / "share/silero_vad.onnx");
}

void TestOfflineRecognition::speechIsFoundAndTrimmed_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("voice");
    QTest::newRow("Chinese") << "明天下午三点开会，请准时参加。"
                             << "cmn";
    QTest::newRow("English") << "Please send the report to the whole team by Friday."
                             << "en";
}

void TestOfflineRecognition::speechIsFoundAndTrimmed() {
    QFETCH(QString, text);
    QFETCH(QString, voice);
    const QByteArray padded = test_audio::speech(text, voice, 2.0, 2.0);
    QVERIFY(!padded.isEmpty());
    const DecodedAudio audio = decodeAudio(padded.toStdString());
    const auto spans = m_detector->speech(audio.samples);
    QVERIFY(!spans.empty());
    const double first = spans.front().begin / 16000.0;
    const double last = spans.back().end / 16000.0;
    // Most of the two seconds of silence on each side is left out (the detector
    // waits a moment before it calls speech over), the speech is kept.
    QVERIFY2(first >= 1.5 && first <= 2.4, qPrintable(QString::number(first)));
    QVERIFY2(last >= audio.seconds - 2.6 && last <= audio.seconds - 1.0,
             qPrintable(QString::number(last) + " of " + QString::number(audio.seconds)));
}

void TestOfflineRecognition::noSpeech_data() {
    QTest::addColumn<std::vector<float>>("samples");
    QTest::newRow("silence") << test_audio::silence(5);
    QTest::newRow("mains hum") << test_audio::hum(5);
    QTest::newRow("keyboard clicks") << test_audio::clicks(5);
    QTest::newRow("nothing at all") << std::vector<float>{};
}

void TestOfflineRecognition::noSpeech() {
    QFETCH(std::vector<float>, samples);
    QCOMPARE(m_detector->speech(samples).size(), 0u);
    QVERIFY(!m_detector->speechBounds(samples));
}

namespace {

std::vector<float> spoken(const QString& text, const QString& voice) {
    return decodeAudio(test_audio::speech(text, voice).toStdString()).samples;
}

// The pieces one after another.
std::vector<float> joined(std::initializer_list<std::vector<float>> pieces) {
    std::vector<float> all;
    for (const auto& piece : pieces)
        all.insert(all.end(), piece.begin(), piece.end());
    return all;
}

} // namespace

void TestOfflineRecognition::speechBoundsReadLess_data() {
    QTest::addColumn<std::vector<float>>("samples");
    const auto phrase = spoken("明天下午三点开会。", "cmn");
    const auto other = spoken("Please send the report.", "en");
    const auto quiet = [](double seconds) {
        return test_audio::silence(seconds);
    };
    QTest::newRow("phrases with pauses between them")
        << joined({quiet(1), phrase, quiet(3), other, quiet(1.5), phrase, quiet(1)});
    QTest::newRow("the last phrase long before the end")
        << joined({quiet(1), phrase, quiet(4), other, quiet(6)});
    QTest::newRow("speech at the start, then a long silence") << joined({quiet(0.5), phrase, quiet(12)});
    QTest::newRow("a long silence, then speech at the end") << joined({quiet(12), other, quiet(0.3)});
    QTest::newRow("one stretch only") << joined({quiet(1), other, quiet(1)});
    QTest::newRow("speech up to the last sample") << joined({quiet(2), phrase, other});
}

// Where the speech begins and ends is what a scan of everything finds, though
// less of the audio is read.
void TestOfflineRecognition::speechBoundsReadLess() {
    QFETCH(std::vector<float>, samples);
    const auto all = m_detector->speech(samples);
    QVERIFY(!all.empty());
    const auto bounds = m_detector->speechBounds(samples);
    QVERIFY(bounds);
    QCOMPARE(bounds->begin, all.front().begin);
    // The end comes from a detector that starts late, in the last seconds. It
    // calls speech over after 0.3 s of quiet, counted in windows that fall
    // elsewhere than in a scan from the start: where the audio ends within
    // that quiet, one of the two ends there and the other at the speech. Fresh,
    // it also keeps a little more of the quiet after the speech (0.26-0.37 s here).
    const auto end = static_cast<double>(bounds->end);
    const auto expected = static_cast<double>(all.back().end);
    QVERIFY2(end >= expected - 0.35 * 16000 && end <= expected + 0.5 * 16000,
             qPrintable(QString("%1 vs %2").arg(end).arg(expected)));
}

void TestOfflineRecognition::recognitionParts_data() {
    QTest::addColumn<std::vector<SampleSpan>>("speech");
    QTest::addColumn<std::vector<SampleSpan>>("parts");
    // In samples: a total of 1000, parts of at most 100, a margin of 5.
    QTest::newRow("margins stay inside the audio")
        << std::vector<SampleSpan>{{2, 50}, {990, 998}} << std::vector<SampleSpan>{{0, 55}, {985, 1000}};
    QTest::newRow("neighbours join while the part stays short")
        << std::vector<SampleSpan>{{10, 30}, {40, 60}, {70, 100}, {120, 140}}
        << std::vector<SampleSpan>{{5, 105}, {115, 145}};
    QTest::newRow("a long stretch alone is cut at the limit")
        << std::vector<SampleSpan>{{100, 330}} << std::vector<SampleSpan>{{95, 195}, {195, 295}, {295, 335}};
    QTest::newRow("margins of close neighbours do not overlap")
        << std::vector<SampleSpan>{{10, 90}, {93, 150}} << std::vector<SampleSpan>{{5, 95}, {95, 155}};
}

void TestOfflineRecognition::recognitionParts() {
    QFETCH(std::vector<SampleSpan>, speech);
    QFETCH(std::vector<SampleSpan>, parts);
    const auto made = local_asr::recognitionParts(speech, 1000, 100, 5);
    QCOMPARE(made.size(), parts.size());
    for (std::size_t i = 0; i < parts.size(); ++i) {
        QCOMPARE(made[i].begin, parts[i].begin);
        QCOMPARE(made[i].end, parts[i].end);
    }
}

void TestOfflineRecognition::chineseScript_data() {
    QTest::addColumn<QString>("in");
    QTest::addColumn<int>("script");
    QTest::addColumn<QString>("out");
    const int simplified = static_cast<int>(ChineseScript::Simplified);
    const int traditional = static_cast<int>(ChineseScript::Traditional);
    const int unchanged = static_cast<int>(ChineseScript::Unchanged);
    QTest::newRow("Traditional becomes Simplified")
        << "這是測試，請準時參加會議。" << simplified << "这是测试，请准时参加会议。";
    QTest::newRow("English inside Chinese is left as it is")
        << "我們用 Python 寫 API，deadline 是 Friday。" << simplified
        << "我们用 Python 写 API，deadline 是 Friday。";
    QTest::newRow("Simplified stays Simplified") << "这是测试。" << simplified << "这是测试。";
    QTest::newRow("English alone is untouched")
        << "Hello, world! 3.5 km" << simplified << "Hello, world! 3.5 km";
    QTest::newRow("Simplified becomes Traditional") << "这是测试。" << traditional << "這是測試。";
    QTest::newRow("unchanged keeps what was recognised") << "這是测试。" << unchanged << "這是测试。";
}

void TestOfflineRecognition::chineseScript() {
    QFETCH(QString, in);
    QFETCH(int, script);
    QFETCH(QString, out);
    static const ChineseScriptConverter converter;
    QCOMPARE(QString::fromStdString(converter.convert(in.toStdString(), static_cast<ChineseScript>(script))),
             out);
}

QTEST_GUILESS_MAIN(TestOfflineRecognition)
#include "tst_offline_recognition.moc"

// The personal dictionary's matching: heard forms, toneless pinyin (with every
// reading of a polyphonic character), English spelling on word boundaries, and
// the places where nothing may be replaced.

#include "dictionary/dictionary_matcher.h"
#include "dictionary/pinyin_table.h"

#include <QTest>

namespace {

/// "钉钉|丁丁|叮叮" = term 钉钉 heard as 丁丁 and 叮叮; a leading "=" makes it exact only.
QList<DictionaryEntry> entriesOf(const QStringList& specs) {
    QList<DictionaryEntry> entries;
    // Each spec is taken by value, so the leading "=" can be stripped here without changing the
    // caller's list.
    for (QString spec : specs) {
        DictionaryEntry entry;
        // A leading "=" sets exactOnly and is then removed, so "=钉钉|丁丁" gives exactOnly true, term
        // 钉钉 and heard {丁丁}.
        entry.exactOnly = spec.startsWith(QLatin1Char('='));
        if (entry.exactOnly) {
            spec.remove(0, 1);
        }
        // The first "|" part is the term and the rest are heard forms, so a spec with no "|" has
        // an empty heard list.
        QStringList parts = spec.split(QLatin1Char('|'));
        entry.term = parts.takeFirst();
        entry.heard = parts;
        entries.append(entry);
    }
    return entries;
}

// Turns each reading id of the character into its spelling; a character with no readings gives an
// empty list.
QStringList syllablesOf(QChar ch) {
    QStringList syllables;
    for (PinyinTable::SyllableId id : PinyinTable::readingsOf(ch.unicode())) {
        syllables << PinyinTable::spelling(id);
    }
    return syllables;
}

} // namespace

class DictionaryMatcherTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Checks the generated pinyin table through syllablesOf before any matching depends on it.
    void readingsFromTheGeneratedTable() {
        // Toneless, ü as v, and every modern reading of a polyphonic character.
        QCOMPARE(syllablesOf(u'钉'), QStringList{"ding"});
        // Uses contains rather than an exact list, so further readings of 重 or 长 do not fail the
        // check.
        QVERIFY(syllablesOf(u'重').contains("zhong") && syllablesOf(u'重').contains("chong"));
        QVERIFY(syllablesOf(u'长').contains("chang") && syllablesOf(u'长').contains("zhang"));
        QCOMPARE(syllablesOf(u'绿').contains("lv"), true);
        // Latin letters and full-width punctuation have no readings at all.
        QVERIFY(syllablesOf(u'a').isEmpty());
        QVERIFY(syllablesOf(u'，').isEmpty());
    }

    // Each row names the dictionary specs, the input text, the corrected text and, in text order,
    // the heard text each correction replaced.
    void apply_data() {
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QStringList>("heard"); // what each correction replaced, in order

        // Heard forms.
        QTest::newRow("heard form") << QStringList{"钉钉|丁丁"} << "我们用丁丁开会"
                                    << "我们用钉钉开会" << QStringList{"丁丁"};
        // Both heard forms are replaced wherever they occur, and the heard column keeps them in
        // the order they appear.
        QTest::newRow("every heard form, every place") << QStringList{"钉钉|丁丁|叮叮"} << "丁丁和叮叮"
                                                       << "钉钉和钉钉" << QStringList{"丁丁", "叮叮"};
        // exactOnly turns off sound matching only, since the listed heard form 丁丁 is still
        // replaced.
        QTest::newRow("exact only: heard form still replaced") << QStringList{"=钉钉|丁丁"} << "用丁丁"
                                                               << "用钉钉" << QStringList{"丁丁"};
        // Text that already spells the term is left alone and yields no correction.
        QTest::newRow("the term itself is no correction") << QStringList{"钉钉|丁丁"} << "用钉钉"
                                                          << "用钉钉" << QStringList{};

        // Toneless pinyin.
        QTest::newRow("sound, tones differ") << QStringList{"钉钉"} << "打开顶顶发消息"
                                             << "打开钉钉发消息" << QStringList{"顶顶"};
        QTest::newRow("sound, three characters") << QStringList{"王小明"} << "汪晓明来了"
                                                 << "王小明来了" << QStringList{"汪晓明"};
        // The term's 重 has the reading chong, so 崇庆, read chong qing, matches 重庆.
        QTest::newRow("polyphonic term: 重 read chong") << QStringList{"重庆"} << "去崇庆出差"
                                                        << "去重庆出差" << QStringList{"崇庆"};
        // The polyphony can sit in the text as well: 长 read chang makes 长城 sound like 常城.
        QTest::newRow("polyphonic text: 长 read chang") << QStringList{"常城"} << "登长城"
                                                        << "登常城" << QStringList{"长城"};
        // 重新 shares the first syllable with 重庆, but every syllable must match.
        QTest::newRow("near miss: 重新 is not 重庆") << QStringList{"重庆"} << "重新开始"
                                                     << "重新开始" << QStringList{};
        QTest::newRow("near miss: one syllable differs") << QStringList{"钉钉"} << "丁当响"
                                                         << "丁当响" << QStringList{};
        // Only the last two of 王小明's three syllables are present, so nothing matches.
        QTest::newRow("half a term is not matched") << QStringList{"王小明"} << "小明来了"
                                                    << "小明来了" << QStringList{};
        QTest::newRow("exact only: no sound match") << QStringList{"=钉钉"} << "用丁丁"
                                                    << "用丁丁" << QStringList{};
        // Single-character terms are never matched by sound, only by heard forms.
        QTest::newRow("one character: never by sound") << QStringList{"薇"} << "微信"
                                                       << "微信" << QStringList{};
        QTest::newRow("very common sounds: never by sound") << QStringList{"实施"} << "事实如此"
                                                            << "事实如此" << QStringList{};
        // A listed heard form still replaces text whose sounds are too common to match by sound.
        QTest::newRow("very common sounds: heard form still works") << QStringList{"实施|事实"} << "事实如此"
                                                                    << "实施如此" << QStringList{"事实"};

        // Longer named words win over a term inside them.
        QTest::newRow("a longer named term wins") << QStringList{"钉钉", "钉钉会议"} << "开丁丁会议"
                                                  << "开钉钉会议" << QStringList{"丁丁会议"};
        // 丁丁猫 is itself a term, so the 丁丁 inside it is not replaced, and because the text already
        // equals that term, no correction is recorded.
        QTest::newRow("a term inside a longer named term stays")
            << QStringList{"钉钉|丁丁", "丁丁猫"} << "丁丁猫"
            << "丁丁猫" << QStringList{};

        // English.
        QTest::newRow("case from the dictionary") << QStringList{"Pelkora"} << "try pelkora now"
                                                  << "try Pelkora now" << QStringList{"pelkora"};
        QTest::newRow("upper case and punctuation") << QStringList{"Pelkora"} << "PELKORA, yes."
                                                    << "Pelkora, yes." << QStringList{"PELKORA"};
        // A letter or digit directly before or after the match blocks it: a suffix, a prefix
        // letter and a trailing digit.
        QTest::newRow("not inside a longer word") << QStringList{"Pelkora"} << "pelkoras xpelkora pelkora2"
                                                  << "pelkoras xpelkora pelkora2" << QStringList{};
        QTest::newRow("Chinese characters are word boundaries")
            << QStringList{"Pelkora"} << "打开pelkora输入"
            << "打开Pelkora输入" << QStringList{"pelkora"};
        // The heard form "pel cora" matches "Pel Cora" regardless of case.
        QTest::newRow("heard form with a space") << QStringList{"Pelkora|pel cora"} << "I use Pel Cora."
                                                 << "I use Pelkora." << QStringList{"Pel Cora"};
        // Corrections from Chinese and English terms are listed together, in text order.
        QTest::newRow("mixed Chinese and English")
            << QStringList{"Pelkora|佩尔科拉", "钉钉"} << "用佩尔科拉和丁丁, pelkora!"
            << "用Pelkora和钉钉, Pelkora!" << QStringList{"佩尔科拉", "丁丁", "pelkora"};

        QTest::newRow("empty dictionary") << QStringList{} << "丁丁"
                                          << "丁丁" << QStringList{};
        QTest::newRow("empty text") << QStringList{"钉钉"} << ""
                                    << "" << QStringList{};
    }

    // Also checks each correction's span and entry index against the corrected text and the
    // matcher's own entry list.
    void apply() {
        QFETCH(QStringList, entries);
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QFETCH(QStringList, heard);

        const DictionaryMatcher matcher(entriesOf(entries));
        const CorrectedText corrected = matcher.apply(text);
        QCOMPARE(corrected.text, expected);
        QStringList actualHeard;
        for (const DictionaryCorrection& correction : corrected.corrections) {
            actualHeard << correction.heard;
            // Each correction points at its term in the corrected text.
            QCOMPARE(corrected.text.mid(correction.start, correction.length), correction.term);
            // correction.entry indexes matcher.entries(), so it must point at the entry whose term
            // was inserted.
            QCOMPARE(matcher.entries()[correction.entry].term, correction.term);
        }
        QCOMPARE(actualHeard, heard);
    }

    void spansFollowEarlierReplacementsOfOtherLengths() {
        // The second span's position counts the first replacement's new length.
        const DictionaryMatcher matcher(entriesOf({"Pelkora|佩尔科拉", "钉钉|丁丁"}));
        const CorrectedText corrected = matcher.apply(u"佩尔科拉和丁丁"_qs);
        QCOMPARE(corrected.text, u"Pelkora和钉钉"_qs);
        QCOMPARE(corrected.corrections.size(), 2);
        // 佩尔科拉 starts the text, so the first span is at 0 with the length 7 of "Pelkora".
        QCOMPARE(corrected.corrections[0].start, 0);
        QCOMPARE(corrected.corrections[0].length, 7);
        // The second span starts at 8, which is 7 for "Pelkora" plus 1 for 和, not at 5 where 丁丁
        // sat in the input; its length is 2 for 钉钉.
        QCOMPARE(corrected.corrections[1].start, 8);
        QCOMPARE(corrected.corrections[1].length, 2);
    }
};

// Runs the slots under a console application without a GUI.
QTEST_GUILESS_MAIN(DictionaryMatcherTest)
#include "dictionary_matcher_test.moc"

// The personal dictionary on the server's side: the recogniser hint built
// within its limit and the rule polisher keeping the user's terms intact.
#include "glossary.h"

#include <QTest>

namespace {

// Copies each term into the Glossary in the given order, converting it to UTF-8 with toStdString,
// so rows can list Chinese and Latin terms as Qt strings. An empty list gives an empty Glossary.
Glossary glossaryOf(const QStringList& terms) {
    Glossary glossary;
    for (const QString& term : terms)
        glossary.push_back(term.toStdString());
    return glossary;
}

} // namespace

class TestGlossary : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void prompt_data() {
        QTest::addColumn<QStringList>("glossary");
        QTest::addColumn<QString>("prompt");

        QTest::newRow("none") << QStringList{} << "";
        QTest::newRow("joined in the given order")
            << QStringList{"钉钉", "Pelkora", "王小明"} << "钉钉、Pelkora、王小明";
        // The rows expect the limit to count code points with the "、" separators included, and to
        // be 100. With this term, "钉钉、" plus 98 characters would make 101, so it is skipped. "、飞书"
        // still fits after it, giving 6 in all.
        const QString long98 = QString(98, u'长');
        QTest::newRow("the first terms that fit, a later short one too")
            << QStringList{"钉钉", long98, "飞书"} << "钉钉、飞书";
        // 50 + 1 separator + 49 = 100 code points is kept, while the next row's 50 + 1 + 50 = 101
        // drops the second term.
        QTest::newRow("exactly at the limit") << QStringList{QString(50, u'甲'), QString(49, u'乙')}
                                              << QString(50, u'甲') + "、" + QString(49, u'乙');
        QTest::newRow("one over the limit is left out")
            << QStringList{QString(50, u'甲'), QString(50, u'乙')} << QString(50, u'甲');
    }
    void prompt() {
        QFETCH(QStringList, glossary);
        QFETCH(QString, prompt);
        const QString built = QString::fromStdString(recognizerPrompt(glossaryOf(glossary)));
        QCOMPARE(built, prompt);
        // Counts UTF-32 code points, not UTF-16 units or UTF-8 bytes, so each Chinese character
        // counts as one against kMaxPromptChars.
        QVERIFY(std::size_t(built.toStdU32String().size()) <= kMaxPromptChars);
    }

    void polishKeepsTerms_data() {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QStringList>("glossary");
        QTest::addColumn<QString>("polished");

        QTest::newRow("without a glossary: fillers go") << "嗯，那个，我们去看看" << QStringList{}
                                                         << "我们去看看。";
        // A glossary term that matches a filler word is kept where it stands. The other filler,
        // "嗯", and its comma still go.
        QTest::newRow("a term that reads like a filler stays") << "嗯，那个，我们去看看" << QStringList{"那个"}
                                                                << "那个，我们去看看。";
        QTest::newRow("a term between Chinese words") << "我们用钉钉开会" << QStringList{"钉钉"}
                                                      << "我们用钉钉开会。";
        QTest::newRow("punctuation inside a term stays")
            << "我用Node.js, 很好" << QStringList{"Node.js"} << "我用Node.js，很好。";
        QTest::newRow("every place a term stands")
            << "嗯 那个小店和那个小店" << QStringList{"那个小店"} << "那个小店和那个小店。";
    }
    void polishKeepsTerms() {
        QFETCH(QString, input);
        QFETCH(QStringList, glossary);
        QFETCH(QString, polished);
        const PolishOutcome outcome = polishKeepingTerms(input.toStdString(), glossaryOf(glossary));
        QCOMPARE(QString::fromStdString(outcome.polished), polished);
    }
};

QTEST_GUILESS_MAIN(TestGlossary)
#include "tst_glossary.moc"

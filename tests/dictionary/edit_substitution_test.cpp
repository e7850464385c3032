// Which edits of a dictated text are offered for the personal dictionary.

#include "dictionary/edit_substitution.h"

#include <QTest>

class EditSubstitutionTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each row gives the text before and after an edit and the expected heard text and term, with
    // empty strings when nothing may be offered.
    void singleSubstitution_data() {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        QTest::addColumn<QString>("heard"); // empty: nothing offered
        QTest::addColumn<QString>("term");

        QTest::newRow("Chinese word") << "我们用丁丁开会。"
                                      << "我们用钉钉开会。"
                                      << "丁丁"
                                      << "钉钉";
        QTest::newRow("at the start") << "丁丁开会"
                                      << "钉钉开会"
                                      << "丁丁"
                                      << "钉钉";
        // The heard text and the term may differ in length, here four Chinese characters against
        // seven Latin letters.
        QTest::newRow("different lengths") << "打开佩尔科拉吧"
                                           << "打开Pelkora吧"
                                           << "佩尔科拉"
                                           << "Pelkora";
        // Only the first letter changed, yet the whole Latin word is offered on both sides.
        QTest::newRow("inside a Latin word: the whole word") << "use pelkora now"
                                                             << "use Pelkora now"
                                                             << "pelkora"
                                                             << "Pelkora";
        // A change in the middle of a Latin word also widens to the whole word.
        QTest::newRow("end of a Latin word") << "try Pelcora."
                                             << "try Pelkora."
                                             << "Pelcora"
                                             << "Pelkora";
        // A change of one Chinese character, 小 to 晓, is not offered.
        QTest::newRow("one character only: not offered") << "小明来了"
                                                         << "晓明来了"
                                                         << ""
                                                         << "";
        // A pure insertion has no heard side, and the deletion row below has no term side, so
        // neither is offered.
        QTest::newRow("insertion") << "我们开会"
                                   << "我们用钉钉开会"
                                   << ""
                                   << "";
        QTest::newRow("deletion") << "我们用丁丁开会"
                                  << "我们开会"
                                  << ""
                                  << "";
        // Changes in two separate places are not offered, even though each alone would qualify.
        QTest::newRow("two places") << "丁丁和佩尔科拉"
                                    << "钉钉和Pelkora"
                                    << ""
                                    << "";
        QTest::newRow("a sentence rewritten") << "我们明天去开会" << "他们后天去开会" << "" << "";
        // Two words merged into one are not offered.
        QTest::newRow("two words at once") << "use pel cora now"
                                           << "use Pelkora now"
                                           << ""
                                           << "";
        // A change limited to punctuation is not offered.
        QTest::newRow("punctuation changed") << "好的。"
                                             << "好的！"
                                             << ""
                                             << "";
        QTest::newRow("unchanged") << "钉钉"
                                   << "钉钉"
                                   << ""
                                   << "";
    }

    void singleSubstitution() {
        QFETCH(QString, before);
        QFETCH(QString, after);
        QFETCH(QString, heard);
        QFETCH(QString, term);

        // Qualified with :: because this slot has the same name as the free function under test.
        const std::optional<EditSubstitution> found = ::singleSubstitution(before, after);
        // Something must be found exactly when the row names a heard text.
        QCOMPARE(found.has_value(), !heard.isEmpty());
        if (found) {
            QCOMPARE(found->heard, heard);
            QCOMPARE(found->term, term);
        }
    }
};

QTEST_GUILESS_MAIN(EditSubstitutionTest)
#include "edit_substitution_test.moc"

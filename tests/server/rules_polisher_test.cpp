// The offline polisher and summariser of pelkora-server, as tables of texts.
#include "rules_polisher.h"

#include <QTest>

class TestRulesPolisher : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void polish_data();
    void polish();
    void summary_data();
    void summary();
};

void TestRulesPolisher::polish_data() {
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("polished");
    QTest::addColumn<QStringList>("changes");

    QTest::newRow("clean text is left alone") << "今天天气很好。"
                                              << "今天天气很好。" << QStringList{};
    QTest::newRow("fillers, pauses and the missing full stop")
        << "嗯 我明天 那个 去开会"
        << "我明天去开会。" << QStringList{"去掉语气词：嗯、那个", "句末补上句号"};
    QTest::newRow("fillers between spoken commas keep one comma")
        << "嗯，我想，呃，明天去北京"
        << "我想，明天去北京。" << QStringList{"去掉语气词：嗯、呃", "句末补上句号"};
    QTest::newRow("filler sounds inside a clause")
        << "我嗯想明天呃去"
        << "我想明天去。" << QStringList{"去掉语气词：嗯、呃", "句末补上句号"};
    QTest::newRow("leading 就是说 and a doubled 那个")
        << "就是说，那个那个方案要改"
        << "方案要改。" << QStringList{"去掉语气词：就是说、那个", "句末补上句号"};
    QTest::newRow("demonstratives and 不是 in their own sense stay")
        << "那个人不是我的同事"
        << "那个人不是我的同事。" << QStringList{"句末补上句号"};
    QTest::newRow("a pause between Han characters becomes a comma")
        << "我们明天开会 下午去参观工厂"
        << "我们明天开会，下午去参观工厂。" << QStringList{"停顿处补上逗号", "句末补上句号"};
    QTest::newRow("correction after 不对 replaces the restated time")
        << "明天下午三点，不对，四点开会。"
        << "明天下午四点开会。" << QStringList{"合并自我更正：三点 → 四点开会"};
    QTest::newRow("correction after 不是 restarts at the repeated verb")
        << "我要买苹果，不是，买香蕉"
        << "我要买香蕉。" << QStringList{"合并自我更正：买苹果 → 买香蕉", "句末补上句号"};
    QTest::newRow("correction after 我是说 with nothing to align replaces as much as it says")
        << "把文件发给张三，我是说李四。"
        << "把文件发给李四。" << QStringList{"合并自我更正：张三 → 李四"};
    QTest::newRow("correction reaches back over a pause")
        << "嗯 我明天 去开会,不对,后天去开会"
        << "我后天去开会。"
        << QStringList{"标点统一为全角", "去掉语气词：嗯", "合并自我更正：明天去开会 → 后天去开会",
                       "句末补上句号"};
    QTest::newRow("half-width punctuation in Chinese becomes full-width, numbers keep theirs")
        << "价格是3.5元,时间10:30,好吗?"
        << "价格是3.5元，时间10:30，好吗？" << QStringList{"标点统一为全角"};
    QTest::newRow("a closing 吗 gets a question mark") << "你明天来吗"
                                                       << "你明天来吗？" << QStringList{"句末补上问号"};
    QTest::newRow("blanks are tidied, a trailing comma closes the sentence")
        << "  我用   Python 写代码 ，  "
        << "我用 Python 写代码。" << QStringList{"整理空格", "句末补上句号"};
    QTest::newRow("repeated punctuation") << "好的，，我知道了。。"
                                          << "好的，我知道了。" << QStringList{"去掉重复标点"};
    QTest::newRow("English fillers and their commas")
        << "Um, I think we should, uh, ship it"
        << "I think we should ship it." << QStringList{"去掉语气词：um、uh", "句末补上句号"};
    QTest::newRow("English correction") << "Send it to John, I mean Mary."
                                        << "Send it to Mary." << QStringList{"合并自我更正：John → Mary"};
    QTest::newRow("English words that merely contain a filler stay")
        << "The umbrella is under the chair."
        << "The umbrella is under the chair." << QStringList{};
    QTest::newRow("nothing but a filler") << "嗯。"
                                          << "" << QStringList{"去掉语气词：嗯"};
    // 1.2 MB of fillers before a word (their cost once grew with their square).
    QTest::newRow("400 000 leading fillers") << QString(400000, QChar(u'嗯')) + "好"
                                             << "好。" << QStringList{"去掉语气词：嗯", "句末补上句号"};
}

void TestRulesPolisher::polish() {
    QFETCH(QString, input);
    QFETCH(QString, polished);
    QFETCH(QStringList, changes);

    const PolishOutcome outcome = polishByRules(input.toStdString());
    QCOMPARE(QString::fromStdString(outcome.polished), polished);
    QStringList got;
    for (const auto& change : outcome.changes)
        got << QString::fromStdString(change);
    QCOMPARE(got, changes);
}

void TestRulesPolisher::summary_data() {
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("summary");

    QTest::newRow("empty") << "  "
                           << "";
    QTest::newRow("short texts are summarised whole") << "（模拟识别）收到 3.2 秒音频。"
                                                      << "- （模拟识别）收到 3.2 秒音频。";
    // Eight sentences: the four about the budget share terms with each other, the
    // asides share none; four are kept, in their original order.
    QTest::newRow("key sentences in order")
        << "今天讨论项目预算。项目预算需要增加两成。窗外在下雨。增加的项目预算用于测试。"
           "午饭吃了面条。测试团队下周提交项目预算明细。有人迟到了。会议室的空调很冷。"
        << "- 今天讨论项目预算。\n- 项目预算需要增加两成。\n- 增加的项目预算用于测试。\n"
           "- 测试团队下周提交项目预算明细。";
}

void TestRulesPolisher::summary() {
    QFETCH(QString, input);
    QFETCH(QString, summary);
    QCOMPARE(QString::fromStdString(summarizeByRules(input.toStdString())), summary);
}

QTEST_APPLESS_MAIN(TestRulesPolisher)
#include "rules_polisher_test.moc"

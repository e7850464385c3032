// Push-to-talk into another application, nothing faked: Fcitx5 with this
// build's module (tests/ime/ime-session), field_window as the application,
// the app's push-to-talk side with its real recorder on the virtual
// microphone, and pelkora-server. Hold the key in the field while speech
// plays, let go, and the polished text is typed there and kept in the history.
// In a session without any input method the same holds with the app's own
// key turned on, the text arriving by paste.

#include "features/push_to_talk/push_to_talk_state.h"
#include "field_window_process.h"
#include "push_to_talk_rig.h"

#include <QTest>

class PushToTalkE2eTest : public QObject {
    Q_OBJECT

    PushToTalkRig m_rig;

private Q_SLOTS:
    void initTestCase() {
        const bool withoutInputMethod = qEnvironmentVariable("PELKORA_IME_FRAMEWORK") == u"none";
        const QString failure = m_rig.setUp(withoutInputMethod);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }

    void dictateIntoAnotherApplication() {
        FieldWindowProcess window;
        QVERIFY(window.start());
        QVERIFY2(window.focus(u"field"_qs), qPrintable(imeFocus()));
        const QString key = QString::number(kRightControl);
        PushToTalkState& state = m_rig.state();

        QVERIFY(xdotool({u"keydown"_qs, key}));
        QTRY_VERIFY_WITH_TIMEOUT(state.listening(), 10000);
        QVERIFY(state.shown());
        QCOMPARE(state.status(), u"聆听中…"_qs);
        QVERIFY(m_rig.playSpeech());
        QVERIFY(xdotool({u"keyup"_qs, key}));

        QTRY_VERIFY_WITH_TIMEOUT(!state.processing() && !state.listening(), 30000);
        QVERIFY2(!state.failed(), qPrintable(state.status()));
        QCOMPARE(state.status(), u"已输入"_qs);

        const QList<HistoryItem> items = m_rig.store().loadHistory();
        QCOMPARE(items.size(), 1);
        QCOMPARE(items.first().mode(), u"dictation"_qs);
        QVERIFY(!items.first().resultText().isEmpty());
        QVERIFY2(window.waitForText(u"field"_qs, items.first().resultText()),
                 qPrintable(window.lines().join(u'\n')));
        // The key itself never reached the field.
        QCOMPARE(window.keyLines(kRightControl), QStringList());
    }
};

QTEST_MAIN(PushToTalkE2eTest)
#include "push_to_talk_e2e_test.moc"

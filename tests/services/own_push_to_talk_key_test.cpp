// The app's own push-to-talk key: taken only while the setting is on and no
// input-method side runs (one is played on the test session bus), and its
// presses turned into holds as the native sides turn theirs.

#include "ime_contract.h"
#include "services/own_push_to_talk_key.h"
#include "services/settings_store.h"
#include "support/fake_global_key.h"
#include "support/wait_for_task.h"

#include <QDBusConnection>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

struct Rig {
    Rig()
        : settings(dir.filePath(u"settings.json"_qs)) {
        auto fake = std::make_unique<FakeGlobalKey>();
        key = fake.get();
        own = std::make_unique<OwnPushToTalkKey>(settings, std::move(fake));
    }

    QTemporaryDir dir;
    SettingsStore settings;
    FakeGlobalKey* key = nullptr;
    std::unique_ptr<OwnPushToTalkKey> own;
};

} // namespace

class OwnPushToTalkKeyTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    /// Off by default; the setting takes and gives back the key; an input
    /// method that appears takes over and, when it goes, the key comes back.
    void takenOnlyWhenOnAndNoInputMethodRuns() {
        Rig rig;
        QVERIFY(rig.own->available());
        QVERIFY(!rig.own->active());
        QCOMPARE(rig.key->grabbed, QString());

        waitForTask(rig.settings.setOwnPushToTalkKey(true));
        QVERIFY(rig.own->active());
        QCOMPARE(rig.key->grabbed, u"Control_R"_qs);

        QDBusConnection native = QDBusConnection::connectToBus(QDBusConnection::SessionBus, u"native"_qs);
        QVERIFY(native.registerService(QString::fromLatin1(pelkora::ime::kService)));
        QTRY_VERIFY(!rig.own->active());
        QCOMPARE(rig.key->grabbed, QString());
        native.unregisterService(QString::fromLatin1(pelkora::ime::kService));
        QTRY_VERIFY(rig.own->active());
        QDBusConnection::disconnectFromBus(u"native"_qs);

        waitForTask(rig.settings.setOwnPushToTalkKey(false));
        QVERIFY(!rig.own->active());
        QCOMPARE(rig.key->grabbed, QString());
    }

    /// Another application holds the key: nothing is taken, nothing reported.
    void refusedGrabLeavesItInactive() {
        Rig rig;
        rig.key->refuse = true;
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"could not be taken"_qs));
        waitForTask(rig.settings.setOwnPushToTalkKey(true));
        QVERIFY(!rig.own->active());
    }

    /// The key chosen in 设置 is the one taken, and a change counts at once;
    /// a key tried while another application holds it is refused with the
    /// reason, and the key taken before stays.
    void chosenKey() {
        Rig rig;
        waitForTask(rig.settings.setPushToTalkKey(u"F2"_qs));
        QCOMPARE(rig.own->tryKey(u"Alt_R"_qs), QString());
        QCOMPARE(rig.key->grabbed, QString());
        waitForTask(rig.settings.setOwnPushToTalkKey(true));
        QCOMPARE(rig.key->grabbed, u"F2"_qs);
        waitForTask(rig.settings.setPushToTalkKey(u"Alt_R"_qs));
        QCOMPARE(rig.key->grabbed, u"Alt_R"_qs);

        QCOMPARE(rig.own->tryKey(u"Menu"_qs), QString());
        QCOMPARE(rig.key->grabbed, u"Menu"_qs);
        rig.key->taken = {u"F2"_qs};
        QCOMPARE(rig.own->tryKey(u"F2"_qs), u"F2 已被桌面或其他应用占用，按键未改"_qs);
        QCOMPARE(rig.key->grabbed, u"Menu"_qs);
        QVERIFY(rig.own->active());
    }

    void holds_data() {
        QTest::addColumn<bool>("stateKnown");
        QTest::newRow("key state unknown") << false;
        QTest::newRow("key state read") << true;
    }

    /// Repeats, and a release at once followed by a press (auto-repeat), are
    /// one hold; the release ends it, at once where the key's state tells
    /// that it is up; a hold under way ends when the key is given back.
    void holds() {
        QFETCH(bool, stateKnown);
        Rig rig;
        waitForTask(rig.settings.setOwnPushToTalkKey(true));
        QSignalSpy pressed(rig.own.get(), &OwnPushToTalkKey::pressed);
        QSignalSpy released(rig.own.get(), &OwnPushToTalkKey::released);
        if (stateKnown) {
            rig.key->keyDown = true;
        }

        Q_EMIT rig.key->pressed();
        Q_EMIT rig.key->pressed();
        Q_EMIT rig.key->released();
        Q_EMIT rig.key->pressed();
        QTest::qWait(100);
        QCOMPARE(pressed.count(), 1);
        QCOMPARE(released.count(), 0);
        if (stateKnown) {
            rig.key->keyDown = false;
            Q_EMIT rig.key->released();
            QCOMPARE(released.count(), 1);
        } else {
            Q_EMIT rig.key->released();
            QCOMPARE(released.count(), 0);
            QTRY_COMPARE(released.count(), 1);
        }

        Q_EMIT rig.key->pressed();
        QCOMPARE(pressed.count(), 2);
        waitForTask(rig.settings.setOwnPushToTalkKey(false));
        QCOMPARE(released.count(), 2);
    }

    /// Another key during a hold: a shortcut. The hold is dropped, never
    /// released, its keys go on to the focused window, and the next press of
    /// the key is a hold again (its release went to that window).
    void shortcut() {
        Rig rig;
        waitForTask(rig.settings.setOwnPushToTalkKey(true));
        QSignalSpy pressed(rig.own.get(), &OwnPushToTalkKey::pressed);
        QSignalSpy released(rig.own.get(), &OwnPushToTalkKey::released);
        QSignalSpy dropped(rig.own.get(), &OwnPushToTalkKey::dropped);

        Q_EMIT rig.key->otherKeyPressed();
        QCOMPARE(rig.key->letThroughCount, 0);
        Q_EMIT rig.key->pressed();
        Q_EMIT rig.key->otherKeyPressed();
        QCOMPARE(dropped.count(), 1);
        QCOMPARE(rig.key->letThroughCount, 1);
        Q_EMIT rig.key->otherKeyPressed();
        QCOMPARE(dropped.count(), 1);

        Q_EMIT rig.key->pressed();
        QCOMPARE(pressed.count(), 2);
        Q_EMIT rig.key->released();
        QTRY_COMPARE(released.count(), 1);
        QCOMPARE(dropped.count(), 1);
    }
};

QTEST_GUILESS_MAIN(OwnPushToTalkKeyTest)
#include "own_push_to_talk_key_test.moc"

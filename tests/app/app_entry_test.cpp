// Start-up steps 2 and 3: the boxes open in the app-private data directory,
// and a second running instance (which finds the history box locked) fails
// start-up with a message that says so. Qt's own texts are Chinese.

#include "app/app_entry.h"
#include "box_store/box_store.h"
#include "platform/app_identity.h"
#include "support/wait_for_task.h"

#include <QDir>
#include <QQuickItem>
#include <QQuickView>
#include <QStandardPaths>
#include <QTest>

class AppEntryTest : public QObject {
    Q_OBJECT

private:
    QString m_dataDir;

private Q_SLOTS:
    void initTestCase() {
        QStandardPaths::setTestModeEnabled(true);
        Platform::setApplicationIdentity();
        m_dataDir = Platform::appDataDirectory();
        QDir(m_dataDir).removeRecursively();
    }

    void refusesToStartWhileAnotherInstanceHoldsTheHistoryBox() {
        BoxStore otherInstance(Platform::appDataDirectory());
        const std::shared_ptr<Box> held = waitForTask(otherInstance.openBox(QStringLiteral("history_v1")));

        QQuickView window;
        AppEntry entry(window);
        try {
            waitForTask(entry.start());
            QFAIL("start-up went on with the history box locked");
        } catch (const std::runtime_error& error) {
            const QString message = QString::fromUtf8(error.what());
            QVERIFY2(message.startsWith(QStringLiteral("another instance is already running")), error.what());
            QVERIFY2(message.contains(QDir(m_dataDir).filePath(QStringLiteral("history_v1.lock"))),
                     error.what());
        }
        QVERIFY(!window.rootObject());
        waitForTask(held->close());
    }

    void opensItsBoxesInTheAppDataDirectory() {
        QQuickView window;
        AppEntry entry(window);
        waitForTask(entry.start());
        QVERIFY(window.rootObject());
        for (const char* file :
             {"history_v1.box", "history_v1.lock", "dictionary_v1.box", "dictionary_v1.lock"}) {
            QVERIFY2(QFile::exists(QDir(m_dataDir).filePath(QLatin1String(file))), file);
        }
        QVERIFY(!m_dataDir.startsWith(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)));
    }

    // Qt's own texts (dialog buttons, the file dialog) read in Chinese once the app has started.
    void qtsOwnTextsAreChinese() {
        QQuickView window;
        AppEntry entry(window);
        waitForTask(entry.start());
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("取消"));
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Open"), QStringLiteral("打开"));
        QCOMPARE(QCoreApplication::translate("QFileDialog", "Files of type:"), QStringLiteral("文件类型："));
    }
};

QTEST_MAIN(AppEntryTest)
#include "app_entry_test.moc"

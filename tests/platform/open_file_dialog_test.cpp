// The import dialog: Qt's file dialog (no file-chooser portal on the session)
// listing the audio files in any letter case, with readable columns, opening
// where the last import came from; and the desktop's chooser reached over a
// portal on the test's private session bus. A chosen file is looked at, not
// read: the upload reads it.

#include "app/qt_texts.h"
#include "platform/audio_file_reading.h"
#include "platform/open_file_dialog.h"
#include "support/wait_for_task.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QComboBox>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVirtualObject>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <QUrl>

namespace {

QFileDialog* shownDialog() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() == QLatin1String("importDialog") && widget->isVisible()) {
            return qobject_cast<QFileDialog*>(widget);
        }
    }
    return nullptr;
}

/// The files (not folders) the dialog offers in its current folder.
QStringList listedFiles(QFileDialog& dialog) {
    // The lookup by "treeView" needs Qt's own widget dialog. A desktop-native dialog has no such
    // child, and view would be null.
    auto* view = dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
    QAbstractItemModel* model = view->model();
    QStringList names;
    // Rows under rootIndex are the entries of the dialog's current folder. A file the name filter
    // greys out instead of hiding is still left out, because only enabled rows count. Folders are
    // dropped by asking the file system, since a name alone does not tell.
    for (int row = 0; row < model->rowCount(view->rootIndex()); ++row) {
        const QModelIndex index = model->index(row, 0, view->rootIndex());
        const QString name = index.data().toString();
        if ((index.flags() & Qt::ItemIsEnabled) && !QFileInfo(dialog.directory().filePath(name)).isDir()) {
            names << name;
        }
    }
    // The sort is case-sensitive, so upper case comes first. For example, "Talk.MP3" sorts before
    // "a.M4A", which is why the expected lists below start with it.
    names.sort();
    return names;
}

/// What the dialog's type column says of the entry @p name.
QString typeShown(QFileDialog& dialog, const QString& name) {
    auto* view = dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
    QAbstractItemModel* model = view->model();
    // Column 0 of the dialog's file model holds the name and column 2 the type. A name that is not
    // listed gives an empty string.
    for (int row = 0; row < model->rowCount(view->rootIndex()); ++row) {
        if (model->index(row, 0, view->rootIndex()).data().toString() == name) {
            return model->index(row, 2, view->rootIndex()).data().toString();
        }
    }
    return {};
}

/// A file-chooser portal that answers each OpenFile as scripted and keeps
/// the calls.
class FakePortal : public QDBusVirtualObject {
public:
    // This value is sent as the Response signal's code. The tests use 0 for a chosen file and 1
    // for a dismissed dialog.
    uint code = 0;
    QString chosen; ///< path to answer with
    QList<QDBusMessage> calls;

    // No introspection data is offered; handleMessage answers every message it is given.
    QString introspect(const QString&) const override { return {}; }

    // The request path is built the way the portal names it. It joins the caller's unique name,
    // without its leading ':' and with dots turned to underscores, and the handle_token option.
    // For example, ":1.42" with token "t7" becomes .../request/1_42/t7.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        calls << message;
        // Argument 2 of OpenFile is the options map; argument 1, the title, is checked by
        // portalChooser.
        const auto options = qdbus_cast<QVariantMap>(message.arguments().value(2));
        QString sender = message.service().mid(1);
        sender.replace(QLatin1Char('.'), QLatin1Char('_'));
        const QString request = QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2")
                                    .arg(sender, options.value(QStringLiteral("handle_token")).toString());
        connection.send(message.createReply(QVariant::fromValue(QDBusObjectPath(request))));
        QDBusMessage response =
            QDBusMessage::createSignal(request, QStringLiteral("org.freedesktop.portal.Request"), "Response");
        // The uris entry is sent even when the code says dismissed. The client must go by the
        // code, not by whether a URI came back.
        response << code
                 << QVariantMap{
                        {QStringLiteral("uris"), QStringList{QUrl::fromLocalFile(chosen).toString()}}};
        // The signal goes out from a 20 ms timer after the method reply, so the caller has the
        // request path before its Response arrives.
        QTimer::singleShot(20, [connection, response] { QDBusConnection(connection).send(response); });
        return true;
    }
};

} // namespace

class OpenFileDialogTest : public QObject {
    Q_OBJECT

private:
    // This folder holds the fixture files made in initTestCase and lives for the whole test case.
    QTemporaryDir m_folder;
    QQuickWindow m_window; ///< the screen the dialog opens over

    // Each call makes a fresh dialog object and returns the task unawaited. The caller can then
    // work the shown dialog before waiting on the result.
    QCoro::Task<std::optional<PickedFile>> pick() {
        return Platform::makeOpenFileDialog()->pickAudioFile(m_window.contentItem());
    }

private Q_SLOTS:
    void initTestCase() {
        // Test mode moves the standard locations to test-only folders. Clearing the config folder
        // then makes the remembered import folder start unset.
        QStandardPaths::setTestModeEnabled(true);
        installChineseQtTexts();
        QDir(QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation)).removeRecursively();
        // The mixed-case endings check that the audio filter ignores letter case. notes.txt shows
        // only under 所有文件, and the "older" folder is used for the type column and must never count
        // as a file.
        for (const char* name : {"Talk.MP3", "a.M4A", "b.webm", "notes.txt"}) {
            QFile file(m_folder.filePath(QLatin1String(name)));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(QByteArray("audio of ") + name);
        }
        QDir(m_folder.path()).mkdir(QStringLiteral("older"));
        m_window.resize(430, 880);
        m_window.show();
    }

    // The audio endings in any letter case and "所有文件"; readable columns;
    // cancelling changes nothing, a choice is read and its folder remembered.
    void qtDialog() {
        // With no remembered folder, the last import folder falls back to the home folder.
        QCOMPARE(Platform::lastImportFolder(), QDir::homePath());

        // Dismissed: nothing picked and nothing remembered.
        auto dismissed = pick();
        QTRY_VERIFY(shownDialog());
        QFileDialog* dialog = shownDialog();
        QCOMPARE(dialog->windowTitle(), QStringLiteral("导入音频"));
        QCOMPARE(QDir(dialog->directory()).absolutePath(), QDir::homePath());
        dialog->setDirectory(m_folder.path());
        // QTRY is needed because the file model fills the folder asynchronously.
        QTRY_COMPARE(listedFiles(*dialog), (QStringList{"Talk.MP3", "a.M4A", "b.webm"}));
        auto* types = dialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
        QCOMPARE(types->itemText(0), QStringLiteral("音频文件"));
        QCOMPARE(types->itemText(1), QStringLiteral("所有文件"));
        // Filter 1 is 所有文件, which adds notes.txt.
        dialog->selectNameFilter(dialog->nameFilters().at(1));
        QTRY_COMPARE(listedFiles(*dialog), (QStringList{"Talk.MP3", "a.M4A", "b.webm", "notes.txt"}));
        // Qt's own words in it are Chinese, the type column included.
        QCOMPARE(typeShown(*dialog, QStringLiteral("older")), QStringLiteral("文件夹"));
        QCOMPARE(typeShown(*dialog, QStringLiteral("Talk.MP3")), QStringLiteral("MP3 音频"));
        QCOMPARE(dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"))
                     ->button(QDialogButtonBox::Cancel)
                     ->text(),
                 QStringLiteral("取消"));

        // Every column fits the default width, the date (last) included.
        auto* view = dialog->findChild<QTreeView*>(QStringLiteral("treeView"));
        QHeaderView* header = view->header();
        // The last visual section is asked for by its logical index, so reordered columns still
        // find the date column.
        const int last = header->logicalIndex(header->count() - 1);
        QTRY_VERIFY(header->sectionViewportPosition(last) + header->sectionSize(last) <=
                    view->viewport()->width());
        // Column 0, the name, is left out of the size-hint check and only has to be at least 200
        // pixels wide.
        for (int column = 1; column < header->count(); ++column) {
            QVERIFY2(header->sectionSize(column) >= header->sectionSizeHint(column),
                     qPrintable(QString::number(column)));
        }
        QVERIFY(header->sectionSize(0) >= 200);

        // Rejecting must resolve the task to an empty optional and leave the remembered folder as
        // it was.
        dialog->reject();
        QVERIFY(!waitForTask(std::move(dismissed)));
        QCOMPARE(Platform::lastImportFolder(), QDir::homePath());

        // Chosen: named with its size, its folder kept for the next import.
        auto chosen = pick();
        QTRY_VERIFY(shownDialog());
        dialog = shownDialog();
        // The earlier dismissal remembered nothing, so this dialog still opens at home.
        QCOMPARE(QDir(dialog->directory()).absolutePath(), QDir::homePath());
        dialog->setDirectory(m_folder.path());
        QTRY_VERIFY(listedFiles(*dialog).contains(QStringLiteral("Talk.MP3")));
        // As typed into the name field, then 打开.
        dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(QStringLiteral("Talk.MP3"));
        QPushButton* open =
            dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"))->button(QDialogButtonBox::Open);
        // The Open button is enabled in reaction to the typed name, hence the wait.
        QTRY_VERIFY(open->isEnabled());
        open->click();
        const std::optional<PickedFile> file = waitForTask(std::move(chosen));
        QVERIFY(file);
        QCOMPARE(file->name, QStringLiteral("Talk.MP3"));
        // The canonical path resolves any symbolic link in the temporary folder's path.
        QCOMPARE(file->path, QFileInfo(m_folder.filePath(QStringLiteral("Talk.MP3"))).canonicalFilePath());
        // The size is the written content's length: "audio of Talk.MP3" is 17 bytes.
        QCOMPARE(file->size, QByteArray("audio of Talk.MP3").size());
        QCOMPARE(Platform::lastImportFolder(), QDir(m_folder.path()).absolutePath());

        auto again = pick();
        QTRY_VERIFY(shownDialog());
        // The third dialog opens where the chosen file was, proving the folder is read back for
        // the next import.
        QCOMPARE(QDir(shownDialog()->directory()).absolutePath(), QDir(m_folder.path()).absolutePath());
        shownDialog()->reject();
        QVERIFY(!waitForTask(std::move(again)));
    }

    // Where the session has a file-chooser portal, the dialog is the desktop's:
    // it gets the title, the any-case filters and the last folder.
    void portalChooser_data() {
        QTest::addColumn<uint>("code");
        QTest::newRow("chosen") << 0u;
        QTest::newRow("dismissed") << 1u;
    }
    void portalChooser() {
        QFETCH(uint, code);
        // A separate named connection makes the fake portal a peer of its own on the same session
        // bus. It can then own the portal's well-known name apart from the app's connection.
        QDBusConnection host =
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("portal"));
        if (!host.isConnected()) {
            QSKIP("needs a session bus (scripts/test-env starts one)");
        }
        FakePortal portal;
        portal.code = code;
        portal.chosen = m_folder.filePath(QStringLiteral("b.webm"));
        QVERIFY(host.registerVirtualObject(QStringLiteral("/org/freedesktop/portal/desktop"), &portal));
        QVERIFY(host.registerService(QStringLiteral("org.freedesktop.portal.Desktop")));
        const QString folderBefore = Platform::lastImportFolder();

        const std::optional<PickedFile> file = waitForTask(pick());
        // Teardown runs before any check, so a failing QVERIFY cannot leave the portal name held
        // for the next data row.
        host.unregisterService(QStringLiteral("org.freedesktop.portal.Desktop"));
        host.unregisterObject(QStringLiteral("/org/freedesktop/portal/desktop"));
        QDBusConnection::disconnectFromBus(QStringLiteral("portal"));

        QVERIFY(!shownDialog());
        QCOMPARE(portal.calls.size(), 1);
        const QDBusMessage& call = portal.calls.first();
        QCOMPARE(call.interface(), QStringLiteral("org.freedesktop.portal.FileChooser"));
        QCOMPARE(call.member(), QStringLiteral("OpenFile"));
        QCOMPARE(call.arguments().value(1).toString(), QStringLiteral("导入音频"));
        const auto options = qdbus_cast<QVariantMap>(call.arguments().value(2));
        // current_folder travels as bytes with a trailing NUL, so the home folder, for example, is
        // expected as its encoded path plus '\0'.
        QCOMPARE(options.value(QStringLiteral("current_folder")).toByteArray(),
                 QFile::encodeName(folderBefore) + '\0');
        // The filters as the portal reads them: a(sa(us)).
        const QDBusArgument filters = options.value(QStringLiteral("filters")).value<QDBusArgument>();
        QStringList seen;
        // The filters are walked as an outer array of (label, array of (type, pattern)). Each pair
        // is flattened to "label:typepattern", for example "音频文件:0*.[mM][pP]3", where type 0 marks
        // a glob.
        filters.beginArray();
        while (!filters.atEnd()) {
            QString label;
            filters.beginStructure();
            filters >> label;
            filters.beginArray();
            while (!filters.atEnd()) {
                uint type = 0;
                QString pattern;
                filters.beginStructure();
                filters >> type >> pattern;
                filters.endStructure();
                seen << label + u':' + QString::number(type) + pattern;
            }
            filters.endArray();
            filters.endStructure();
        }
        filters.endArray();
        // Each letter of an ending is bracketed in both cases, so the glob matches any letter
        // case.
        QVERIFY2(seen.contains(QStringLiteral("音频文件:0*.[mM][pP]3")), qPrintable(seen.join(u' ')));
        QVERIFY2(seen.contains(QStringLiteral("音频文件:0*.[wW][eE][bB][mM]")), qPrintable(seen.join(u' ')));
        QVERIFY2(seen.contains(QStringLiteral("所有文件:0*")), qPrintable(seen.join(u' ')));

        // A chosen file comes back from the URI and its folder is remembered; a dismissal yields
        // nothing and keeps the folder.
        if (code == 0) {
            QVERIFY(file);
            QCOMPARE(file->name, QStringLiteral("b.webm"));
            QCOMPARE(file->path, QFileInfo(portal.chosen).canonicalFilePath());
            QCOMPARE(file->size, QByteArray("audio of b.webm").size());
            QCOMPARE(Platform::lastImportFolder(), QDir(m_folder.path()).absolutePath());
        } else {
            QVERIFY(!file);
            QCOMPARE(Platform::lastImportFolder(), folderBefore);
        }
    }

    // A chosen file is looked at, not read (the gigabyte is sparse: reading it
    // would cost a gigabyte of memory); a chosen link is resolved to its file,
    // since uploads never follow one; what is no file is refused.
    void chosenFileIsLookedAtNotRead_data() {
        QTest::addColumn<QString>("kind");
        // A size of -1 means lookAtChosenFile must throw. The link row expects 5 bytes, the size
        // of the target it points to.
        QTest::addColumn<qint64>("size"); // -1: refused
        QTest::newRow("a gigabyte") << QStringLiteral("file") << (qint64(1) << 30);
        QTest::newRow("link to it") << QStringLiteral("link") << qint64(5);
        QTest::newRow("folder") << QStringLiteral("folder") << qint64(-1);
        QTest::newRow("missing") << QStringLiteral("missing") << qint64(-1);
    }
    void chosenFileIsLookedAtNotRead() {
        QFETCH(QString, kind);
        QFETCH(qint64, size);
        const QTemporaryDir folder;
        const QString target = folder.filePath(QStringLiteral("target.wav"));
        const QString chosen = folder.filePath(QStringLiteral("chosen.wav"));
        QFile file(target);
        // Resizing without writing makes the gigabyte file sparse. Every other kind gets a 5-byte
        // target; for "missing", chosen is never made.
        QVERIFY(file.open(QIODevice::WriteOnly) && file.resize(kind == u"file" ? size : 5));
        file.close();
        if (kind == u"file") {
            QVERIFY(QFile::rename(target, chosen));
        } else if (kind == u"link") {
            QVERIFY(QFile::link(target, chosen));
        } else if (kind == u"folder") {
            QVERIFY(QDir().mkpath(chosen));
        }

        // The folder and missing cases must throw AudioFileProblem rather than return a result.
        if (size < 0) {
            QVERIFY_THROWS_EXCEPTION(Platform::AudioFileProblem,
                                     waitForTask(Platform::lookAtChosenFile(chosen)));
            return;
        }
        const Platform::ChosenFile looked = waitForTask(Platform::lookAtChosenFile(chosen));
        QCOMPARE(looked.size, size);
        // For a link, the looked-at path is the target's, not the link's.
        QCOMPARE(looked.path, QFileInfo(kind == u"link" ? target : chosen).canonicalFilePath());
    }
};

QTEST_MAIN(OpenFileDialogTest)
#include "open_file_dialog_test.moc"

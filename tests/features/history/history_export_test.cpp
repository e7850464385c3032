// History exports as other programs read them: the CSV through Python's csv
// module, the JSON against the store's own records, the text formats as a
// person reads them; and a folder that cannot be written.

#include "box_store/box.h"
#include "box_store/box_store.h"
#include "features/history/history_export.h"
#include "models/json_members.h"
#include "services/export_file.h"
#include "services/local_store.h"
#include "support/wait_for_task.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <unistd.h>

namespace {

// Every item's time is set relative to this one, so day grouping and ordering come out the same on
// every run.
const QDateTime kMorning(QDate(2026, 3, 7), QTime(9, 5, 30));

/// Texts that break a careless writer: separators, quotes, line breaks of
/// both kinds, a leading formula sign, characters beyond the BMP.
const QList<HistoryItem>& awkwardItems() {
    // Built once and shared by every test. The items run newest first: one minute earlier, then a
    // day earlier, then a day less five seconds. The label list in the CSV test matches them by
    // position.
    static const QList<HistoryItem> items{
        HistoryItem("local-1", "dictation", QString::fromUtf8("那个，预算\"三万\"吧"),
                    QString::fromUtf8("预算三万，\"暂定\"。"), kMorning),
        HistoryItem("local-2", "translate", QStringLiteral("line one\nline two"), QStringLiteral("a\r\nb"),
                    kMorning.addSecs(-60)),
        HistoryItem("srv-3", "speak_edit", QStringLiteral("=SUM(A1)"), QString::fromUtf8("😀 ok"),
                    kMorning.addDays(-1)),
        HistoryItem("srv-4", "recording", QString(), QString::fromUtf8("纪要"),
                    kMorning.addDays(-1).addSecs(-5)),
    };
    return items;
}

// Gives an empty array when the file cannot be opened, so a missing file compares as empty.
QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

/// The rows of the CSV file @p path as Python's csv module reads them, as JSON.
QByteArray pythonCsvRows(const QString& path) {
    // With -c, the path arrives as sys.argv[1]. utf-8-sig drops the byte order mark, and
    // newline='' lets the csv module keep line breaks inside quoted fields. If python3 is missing
    // or fails, the output is empty and the JSON compare fails.
    QProcess python;
    python.start(QStringLiteral("python3"),
                 {"-c",
                  "import csv, json, sys\n"
                  "with open(sys.argv[1], newline='', encoding='utf-8-sig') as f:\n"
                  "    print(json.dumps(list(csv.reader(f))))\n",
                  path});
    python.waitForFinished(30000);
    return python.readAllStandardOutput().trimmed();
}

/// Acts as an ordinary user while it lives, when the test runs as root (who
/// may write anywhere): real and effective ids both, as access checks use the
/// real one; root stays the saved id, to come back to.
class OrdinaryUser {
public:
    OrdinaryUser()
        : m_wasRoot(geteuid() == 0) {
        // Group ids change before user ids, because once the effective user is no longer root the
        // group change would be refused. The destructor reverses this order. When not running as
        // root, nothing changes.
        if (m_wasRoot && (setresgid(kNobody, kNobody, 0) != 0 || setresuid(kNobody, kNobody, 0) != 0)) {
            qFatal("cannot act as an ordinary user");
        }
    }
    ~OrdinaryUser() {
        if (m_wasRoot && (setresuid(0, 0, 0) != 0 || setresgid(0, 0, 0) != 0)) {
            qFatal("cannot act as root again");
        }
    }
    // Not copyable, so the ids are restored once.
    OrdinaryUser(const OrdinaryUser&) = delete;
    OrdinaryUser& operator=(const OrdinaryUser&) = delete;

private:
    static constexpr uid_t kNobody = 65534;
    bool m_wasRoot;
};

} // namespace

// Needed for the enum to work with addColumn and QFETCH.
Q_DECLARE_METATYPE(HistoryExport::Format)

class HistoryExportTest : public QObject {
    Q_OBJECT

private:
    // One directory for the whole test object; each test uses its own file names inside it.
    QTemporaryDir m_dir;

private Q_SLOTS:
    // The expected rows are a header and then one row per item, with seconds in the time. Python's
    // reading must give back every field as written, including embedded quotes, commas and both
    // kinds of line break.
    void csvReadsBackAsTheItems() {
        const QString path = m_dir.filePath("items.csv");
        ExportFile::write(path, HistoryExport::render(awkwardItems(), HistoryExport::Format::Csv));
        QVERIFY(readAll(path).startsWith("\xEF\xBB\xBF")); // spreadsheet programs take it as UTF-8

        QJsonArray expected{QJsonArray{QString::fromUtf8("时间"), QString::fromUtf8("模式"),
                                       QString::fromUtf8("原文"), QString::fromUtf8("结果")}};
        const QStringList labels{QString::fromUtf8("口述"), QString::fromUtf8("翻译"),
                                 QString::fromUtf8("说话编辑"), QString::fromUtf8("录音")};
        for (qsizetype at = 0; at < awkwardItems().size(); ++at) {
            const HistoryItem& each = awkwardItems().at(at);
            expected.append(QJsonArray{each.createdAt().toString("yyyy-MM-dd HH:mm:ss"), labels.at(at),
                                       each.rawText(), each.resultText()});
        }
        const QJsonDocument read = QJsonDocument::fromJson(pythonCsvRows(path));
        QCOMPARE(read.array(), expected);
    }

    // The exported records must equal the raw records in the store's box, including a UTC time
    // with microseconds. The count must match and each exported record must be found; order is
    // ignored.
    void jsonIsTheStoredRecords() {
        BoxStore boxes(m_dir.filePath("store"));
        LocalStore store(boxes);
        waitForTask(store.init());
        waitForTask(store.mergeHistoryFromRemote(awkwardItems()));
        // A backend item kept in UTC, with microseconds.
        waitForTask(store.mergeHistoryFromRemote({HistoryItem::fromJson(Json::Value::parse(
            R"({"id":"srv-utc","mode":"translate","raw_text":"r","result_text":"t","created_at":"2026-03-08T01:00:00.123456Z"})"))}));

        const QString path = m_dir.filePath("items.json");
        ExportFile::write(path, HistoryExport::render(store.loadHistory(), HistoryExport::Format::Json));
        const Json::Value exported = Json::Value::parse(readAll(path).toStdString());
        QVERIFY(exported.is_array());

        QList<Json::Value> stored;
        // The records as the store keeps them, read from its box.
        const std::shared_ptr<Box> box = waitForTask(boxes.openBox(QStringLiteral("history_v1")));
        for (const QByteArray& text : box->values()) {
            stored.append(Json::Value::parse(text.toStdString()));
        }
        QCOMPARE(qsizetype(exported.size()), stored.size());
        for (const Json::Value& record : exported) {
            QVERIFY2(stored.contains(record), record.dump().c_str());
        }
    }

    void textFormats_data() {
        QTest::addColumn<HistoryExport::Format>("format");
        QTest::addColumn<QString>("text");

        // Days are headings and entries show the time to the minute plus the mode. Results are
        // kept verbatim, even with CR LF, and each line of the raw text is quoted. The recording
        // item has no raw text and gets no quote.
        QTest::newRow("Markdown, grouped by day") << HistoryExport::Format::Markdown
                                                  << QString::fromUtf8("# 历史记录\n\n"
                                                                       "## 2026-03-07\n\n"
                                                                       "### 09:05 · 口述\n\n"
                                                                       "预算三万，\"暂定\"。\n\n"
                                                                       "> 那个，预算\"三万\"吧\n\n"
                                                                       "### 09:04 · 翻译\n\n"
                                                                       "a\r\nb\n\n"
                                                                       "> line one\n> line two\n\n"
                                                                       "## 2026-03-06\n\n"
                                                                       "### 09:05 · 说话编辑\n\n"
                                                                       "😀 ok\n\n"
                                                                       "> =SUM(A1)\n\n"
                                                                       "### 09:05 · 录音\n\n"
                                                                       "纪要\n\n");
        // The "原文：" line is left out when the raw text is empty. Later lines of a multi-line raw
        // text carry no prefix.
        QTest::newRow("plain text")
            << HistoryExport::Format::PlainText
            << QString::fromUtf8("2026-03-07 09:05 口述\n预算三万，\"暂定\"。\n原文：那个，预算\"三万\"吧\n\n"
                                 "2026-03-07 09:04 翻译\na\r\nb\n原文：line one\nline two\n\n"
                                 "2026-03-06 09:05 说话编辑\n😀 ok\n原文：=SUM(A1)\n\n"
                                 "2026-03-06 09:05 录音\n纪要\n\n");
    }
    void textFormats() {
        QFETCH(HistoryExport::Format, format);
        QFETCH(QString, text);
        // The rendered bytes are decoded as UTF-8 and must match exactly.
        QCOMPARE(QString::fromUtf8(HistoryExport::render(awkwardItems(), format)), text);
    }

    void unwritableFolderLeavesNothing() {
        // Reachable by any user; the folder itself only readable.
        QTemporaryDir parent;
        // (The group's bits too: acting as another user keeps root's groups.)
        const auto readable = QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup |
                              QFile::ReadOther | QFile::ExeOther;
        // The owner keeps write access on the parent for now so the test can create the locked
        // folder. Execute bits for others let an ordinary user walk into it.
        QVERIFY(QFile::setPermissions(parent.path(), readable | QFile::WriteOwner));
        const QString folder = parent.filePath("locked");
        QVERIFY(QDir().mkdir(folder));
        const QString existing = folder + "/old.csv";
        QFile file(existing);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write("old") == 3);
        file.close();
        // Readable by owner and others, writable by no one.
        QVERIFY(QFile::setPermissions(existing, QFile::ReadOwner | QFile::ReadOther));
        // Write access on the folder is removed only after old.csv is in place.
        QVERIFY(QFile::setPermissions(folder, readable));

        QStringList messages;
        {
            // The user exists only for the two writes, so the checks below run with the original
            // ids again.
            const OrdinaryUser user;
            for (const QString& name : {QStringLiteral("new.csv"), QStringLiteral("old.csv")}) {
                try {
                    ExportFile::write(folder + "/" + name, "a,b\r\n");
                    messages.append(QStringLiteral("written"));
                } catch (const ExportFile::WriteError& error) {
                    messages.append(QString::fromUtf8(error.what()));
                }
            }
        }
        const QString refused = QString::fromUtf8("无法导出：没有写入 %1 的权限，请换一个文件夹").arg(folder);
        // Both a new file and an overwrite must be refused with the same message, which names the
        // folder.
        QCOMPARE(messages, QStringList({refused, refused}));
        // Hidden files are listed too, so any leftover file from the write would show up here.
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{"old.csv"});
        QCOMPARE(readAll(existing), QByteArray("old"));
        // Write access comes back so that old.csv can be deleted when the temporary directory is
        // removed.
        QVERIFY(QFile::setPermissions(folder, readable | QFile::WriteOwner));
    }

    void replacesAWholeFile() {
        const QString path = m_dir.filePath("again.txt");
        // Writes 100000 bytes, then 5; reading back only "short" shows the old file was replaced,
        // not overwritten in place.
        ExportFile::write(path, QByteArray(100000, 'x'));
        ExportFile::write(path, "short");
        QCOMPARE(readAll(path), QByteArray("short"));
        // The pattern with hidden files included shows that no sibling file is left next to the
        // target.
        QCOMPARE(QDir(m_dir.path()).entryList({"again.txt*"}, QDir::Files | QDir::Hidden),
                 QStringList{"again.txt"});
    }
};

// Runs without a GUI application.
QTEST_GUILESS_MAIN(HistoryExportTest)
#include "history_export_test.moc"

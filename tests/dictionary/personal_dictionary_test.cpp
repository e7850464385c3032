// The personal dictionary's storage: its record format (current and older
// versions), the plain-text exchange form, and the service over a real box.

#include "box_store/box_store.h"
#include "dictionary/dictionary_text_file.h"
#include "dictionary/personal_dictionary.h"
#include "support/wait_for_task.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Builds an entry with only the term and heard forms set, leaving every other field at its
// default.
DictionaryEntry entry(const QString& term, const QStringList& heard = {}) {
    DictionaryEntry made;
    made.term = term;
    made.heard = heard;
    return made;
}

QStringList termsOf(const QList<DictionaryEntry>& entries) {
    QStringList terms;
    for (const DictionaryEntry& e : entries) {
        terms << e.term;
    }
    return terms;
}

} // namespace

class PersonalDictionaryTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Sets every field away from its default, so a field lost by toRecord or fromRecord fails the
    // comparison.
    void recordRoundTrip() {
        DictionaryEntry original = entry(u"钉钉"_qs, {u"丁丁"_qs, u"叮叮"_qs});
        original.exactOnly = true;
        original.fired = 7;
        original.usedMs = 1700000000123;
        // Compares against an optional, so a record that fails to read also fails the test.
        QCOMPARE(DictionaryEntry::fromRecord(original.toRecord()), std::optional(original));
    }

    void recordVersions_data() {
        QTest::addColumn<QByteArray>("record");
        QTest::addColumn<bool>("read");
        QTest::addColumn<QString>("term");
        QTest::addColumn<QStringList>("heard");

        // Version 1 stored the heard forms as one tab-separated string, while version 2 records
        // use a JSON array.
        QTest::newRow("version 1: forms tab-separated, no counts")
            << QByteArray(R"({"v":1,"term":"王小明","heard":"汪晓明\t王晓明"})") << true << u"王小明"_qs
            << QStringList{u"汪晓明"_qs, u"王晓明"_qs};
        QTest::newRow("version 1 without forms")
            << QByteArray(R"({"v":1,"term":"Pelkora"})") << true << u"Pelkora"_qs << QStringList{};
        // Records with a version number above the ones this code knows are refused, not guessed
        // at.
        QTest::newRow("a newer version is not read")
            << QByteArray(R"({"v":3,"term":"钉钉","heard":[]})") << false << QString() << QStringList{};
        QTest::newRow("no version") << QByteArray(R"({"term":"钉钉"})") << false << QString()
                                    << QStringList{};
        // A whitespace-only term counts as empty, so the record is refused.
        QTest::newRow("empty term") << QByteArray(R"({"v":2,"term":" ","heard":[]})") << false << QString()
                                    << QStringList{};
        QTest::newRow("not JSON") << QByteArray("钉钉\t丁丁") << false << QString() << QStringList{};
    }

    void recordVersions() {
        QFETCH(QByteArray, record);
        QFETCH(bool, read);
        QFETCH(QString, term);
        QFETCH(QStringList, heard);

        const std::optional<DictionaryEntry> entry = DictionaryEntry::fromRecord(record);
        QCOMPARE(entry.has_value(), read);
        if (entry) {
            QCOMPARE(entry->term, term);
            QCOMPARE(entry->heard, heard);
            // Fields absent from a version 1 record read as their defaults, with zero for fired
            // and false for exactOnly.
            QCOMPARE(entry->fired, 0);
            QCOMPARE(entry->exactOnly, false);
        }
    }

    void textFileImport_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QStringList>("terms");
        QTest::addColumn<QStringList>("heardOfFirst");
        QTest::addColumn<QList<int>>("badLines");

        // The UTF-8 byte order mark, CRLF endings, "#" comment lines and blank or space-only lines
        // are skipped without being reported.
        QTest::newRow("terms and forms, BOM, CRLF, comments and blanks")
            << QByteArray("\xEF\xBB\xBF钉钉\t丁丁\t叮叮\r\n# comment\n\n  \nPelkora\n")
            << QStringList{"钉钉", "Pelkora"} << QStringList{"丁丁", "叮叮"} << QList<int>{};
        QTest::newRow("bad lines reported by number, good ones kept")
            << QByteArray("钉钉\t丁丁\n\t无词条\n王小明\n" + QByteArray(70, 'x') + "\nbad\xFFutf8\n重庆\n")
            << QStringList{"钉钉", "王小明", "重庆"} << QStringList{"丁丁"} << QList<int>{2, 4, 5};
        // A repeated term becomes one entry whose heard forms keep their first-seen order without
        // duplicates.
        QTest::newRow("a term twice: forms joined")
            << QByteArray("钉钉\t丁丁\n钉钉\t顶顶\t丁丁\n") << QStringList{"钉钉"}
            << QStringList{"丁丁", "顶顶"} << QList<int>{};
        QTest::newRow("no final newline, empty forms dropped")
            << QByteArray("钉钉\t\t丁丁") << QStringList{"钉钉"} << QStringList{"丁丁"} << QList<int>{};
    }

    void textFileImport() {
        QFETCH(QByteArray, file);
        QFETCH(QStringList, terms);
        QFETCH(QStringList, heardOfFirst);
        QFETCH(QList<int>, badLines);

        const DictionaryTextFile::Parsed parsed = DictionaryTextFile::parse(file);
        QCOMPARE(termsOf(parsed.entries), terms);
        // first() needs at least one parsed entry, which every row provides.
        QCOMPARE(parsed.entries.first().heard, heardOfFirst);
        QList<int> lines;
        for (const auto& problem : parsed.problems) {
            lines << problem.line;
            // Each problem's description must begin with the prefix that names its line number.
            QVERIFY(DictionaryTextFile::describe(problem).startsWith(u"第 %1 行："_qs.arg(problem.line)));
        }
        QCOMPARE(lines, badLines);
    }

    // Writing the entries and parsing the result gives the same entries back with no problems.
    void textFileRoundTrip() {
        const QList<DictionaryEntry> entries{entry(u"Pelkora"_qs, {u"佩尔科拉"_qs}), entry(u"钉钉"_qs)};
        const DictionaryTextFile::Parsed parsed =
            DictionaryTextFile::parse(DictionaryTextFile::write(entries));
        QVERIFY(parsed.problems.isEmpty());
        QCOMPARE(parsed.entries, entries);
    }

    void storedInTheBox() {
        QTemporaryDir dir;
        {
            BoxStore store(dir.path());
            const std::shared_ptr<Box> box = waitForTask(store.openBox(u"dictionary_v1"_qs));
            // Written by an older and a newer version of the app.
            waitForTask(box->put(u"王小明"_qs, QByteArray(R"({"v":1,"term":"王小明","heard":"汪晓明"})")));
            // A record of a newer version, with a field this code does not know.
            const QByteArray future(R"({"v":9,"term":"未来","more":true})");
            waitForTask(box->put(u"未来"_qs, future));

            PersonalDictionary dictionary(*box);
            // The version 9 record is skipped when loading, while the version 1 record is read.
            QCOMPARE(termsOf(dictionary.entries()), QStringList{u"王小明"_qs});
            QSignalSpy changed(&dictionary, &PersonalDictionary::changed);
            // Heard forms are trimmed, and a form equal to the term is dropped, which leaves {丁丁}
            // as checked after reopening.
            waitForTask(dictionary.put(entry(u"钉钉"_qs, {u" 丁丁 "_qs, u"钉钉"_qs})));
            waitForTask(dictionary.put(entry(u"pelkora"_qs)));
            // An edit that renames the term replaces the old entry.
            waitForTask(dictionary.put(entry(u"Pelkora"_qs, {u"佩尔科拉"_qs}), u"pelkora"_qs));
            // Three successful puts, each counted at least once.
            QVERIFY(changed.count() >= 3);
            // A whitespace-only term fails the put with DictionaryEntryError, thrown out of
            // waitForTask.
            QVERIFY_THROWS_EXCEPTION(DictionaryEntryError, waitForTask(dictionary.put(entry(u"  "_qs))));

            // Applying the dictionary counts each firing: 丁丁 is replaced twice, so 钉钉's fired
            // count becomes 2.
            const CorrectedText corrected = dictionary.apply(u"丁丁和佩尔科拉，丁丁"_qs);
            QCOMPARE(corrected.text, u"钉钉和Pelkora，钉钉"_qs);
            QCOMPARE(dictionary.find(u"钉钉"_qs)->fired, 2);
            // Most recently used first.
            QCOMPARE(dictionary.glossary().mid(0, 2).contains(u"钉钉"_qs), true);
            // 王小明 never fired, so it is the least recently used and comes last.
            QCOMPARE(dictionary.glossary().last(), u"王小明"_qs);
            // The argument caps how many terms the glossary returns.
            QCOMPARE(dictionary.glossary(1).size(), 1);

            waitForTask(dictionary.remove(u"王小明"_qs));
            waitForTask(box->close());
        }
        // Everything, the counts too, is there after reopening; the newer
        // record is untouched.
        BoxStore store(dir.path());
        const std::shared_ptr<Box> box = waitForTask(store.openBox(u"dictionary_v1"_qs));
        PersonalDictionary dictionary(*box);
        // The removal of 王小明 and the renamed Pelkora entry both persisted.
        QCOMPARE(termsOf(dictionary.entries()), (QStringList{u"Pelkora"_qs, u"钉钉"_qs}));
        QCOMPARE(dictionary.find(u"钉钉"_qs)->heard, QStringList{u"丁丁"_qs});
        QCOMPARE(dictionary.find(u"钉钉"_qs)->fired, 2);
        // find matches the term regardless of case.
        QCOMPARE(dictionary.find(u"PELKORA"_qs)->heard, QStringList{u"佩尔科拉"_qs});
        // The newer record is left byte for byte as it was written.
        QCOMPARE(box->value(u"未来"_qs), std::optional(QByteArray(R"({"v":9,"term":"未来","more":true})")));
        waitForTask(box->close());
    }

    void importMergesIntoTheStore() {
        QTemporaryDir dir;
        BoxStore store(dir.path());
        const std::shared_ptr<Box> box = waitForTask(store.openBox(u"dictionary_v1"_qs));
        PersonalDictionary dictionary(*box);
        DictionaryEntry exact = entry(u"钉钉"_qs, {u"丁丁"_qs});
        exact.exactOnly = true;
        waitForTask(dictionary.put(exact));

        const auto imported = waitForTask(dictionary.import(
            {entry(u"钉钉"_qs, {u"顶顶"_qs}), entry(u"重庆"_qs), entry(QString(70, u'x'))}));
        QCOMPARE(imported.added, 1);
        QCOMPARE(imported.updated, 1);
        QCOMPARE(imported.refused, 1);
        const DictionaryEntry merged = *dictionary.find(u"钉钉"_qs);
        // Imported heard forms are appended after the stored ones.
        QCOMPARE(merged.heard, (QStringList{u"丁丁"_qs, u"顶顶"_qs}));
        QVERIFY(merged.exactOnly); // the stored switch stays
        // The merged entry is written to the box as well, not only held in memory.
        QCOMPARE(DictionaryEntry::fromRecord(*box->value(u"钉钉"_qs)), std::optional(merged));
        waitForTask(box->close());
    }
};

QTEST_GUILESS_MAIN(PersonalDictionaryTest)
#include "personal_dictionary_test.moc"

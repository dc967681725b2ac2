// The whole-journal Markdown export: which notebooks and entries, in which
// order, the document's text, and its file.
#include <functional>
#include <memory>

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "JournalRecords.h"
#include "TestFiles.h"
#include "TestSandbox.h"
#include "export/JournalExport.h"
#include "export/JournalSnapshot.h"
#include "models/JournalEntry.h"
#include "models/Notebook.h"
#include "models/QuillmereSchema.h"
#include "store/ModelContext.h"

namespace {

using JournalRecords::addEntry;
using JournalRecords::addNotebook;
using JournalRecords::at;

// A journal built by one table row; returns the notebooks in store order.
using Journal = std::function<QList<Notebook*>(ModelContext*)>;

// Each expected document starts with this text. Its time is the one document() passes in, at(9, 8,
// 30), so the two must change together. It ends in a blank line, so a row can append its first
// notebook heading directly.
const QString kHeader =
    QStringLiteral("# Journal 日志导出\n\n导出时间：2025年3月9日 08:30\n\n---\n\n");

} // namespace

// Lets a test column carry a Journal through addColumn and QFETCH. The macro specializes a Qt
// template, so it has to stand at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(Journal)

class JournalExportTest : public QObject {
    Q_OBJECT
public:
    static void initMain() { TestSandbox::install(); }

private slots:
    void init();
    // Runs after each test and each data row, so the container is gone before the next init()
    // deletes the store file.
    void cleanup() { m_container.reset(); }
    void document_data();
    void document();
    void walkKeepsListOrderForEqualTimes();
    void refusesAnEmptyJournal();
    void writesTheFileAndReplacesIt();
    void reportsAFileThatCannotBeWritten();

private:
    ModelContext* context() const { return m_container->mainContext(); }

    // One folder serves the whole run, so files stay between tests and each test needs its own
    // file name. Declared before m_container, it is destroyed after it.
    QTemporaryDir m_dir;
    std::unique_ptr<ModelContainer> m_container;
};

void JournalExportTest::init() {
    // The folder outlives a single row, so without this a row could open the store of the row
    // before. On the first run there is nothing to remove, and the result is ignored.
    QFile::remove(m_dir.filePath("default.store"));
    QString error;
    m_container = QuillmereSchema::openContainer(m_dir.filePath("default.store"), &error);
    QVERIFY2(m_container, qPrintable(error));
}

// The rows are set up before init() has opened a container. That is why they hold functions that
// build a journal, not notebooks.
void JournalExportTest::document_data() {
    QTest::addColumn<Journal>("journal");
    QTest::addColumn<QString>("expected");

    QTest::newRow("only entries without a notebook, and an empty notebook")
        << Journal([](ModelContext* c) {
               // The entry belongs to no notebook and the notebook has no entries, so neither
               // leaves a trace and only the header remains.
               addEntry(c, nullptr, QStringLiteral("孤儿"), at(1, 9));
               return QList<Notebook*>{addNotebook(c, QStringLiteral("空"))};
           })
        << kHeader;

    QTest::newRow("an entry with nothing in it") << Journal([](ModelContext* c) {
        Notebook* notebook = addNotebook(c, QStringLiteral("日常"));
        // Empty text adds no paragraph: the date heading is followed directly by the closing rule.
        // The minute 5 checks the padding in 14:05.
        addEntry(c, notebook, QString(), at(8, 14, 5));
        return QList<Notebook*>{notebook};
    }) << kHeader + QStringLiteral("# 📓 日常\n\n## 2025年3月8日 星期六 14:05\n\n---\n\n");

    QTest::newRow("every part, verbatim")
        << Journal([](ModelContext* c) {
               Notebook* notebook = addNotebook(c, QStringLiteral("A & <B>"));
               JournalEntry* entry =
                   addEntry(c, notebook, QStringLiteral("</p><script>x</script> **粗**"), at(8, 9));
               // Only the number of names is written: three names give "3 张照片", though no such
               // files are made here.
               entry->setPhotoFileNames({"a.jpg", "b.jpg", "missing.jpg"});
               entry->setAiReflectText(QStringLiteral("反思 *一*"));
               // The line break inside the second comment is written as it is, with no indent for
               // the list item.
               entry->setComments({QStringLiteral("第一"), QStringLiteral("两\n行")});
               entry->setTags({QStringLiteral("a"), QStringLiteral("b")});
               entry->setUpdatedAt(at(9, 9)); // the edit time is not written
               return QList<Notebook*>{notebook};
           })
        << kHeader + QStringLiteral("# 📓 A & <B>\n\n## 2025年3月8日 星期六 09:00\n\n"
                                    "</p><script>x</script> **粗**\n\n📷 3 张照片\n\n"
                                    "### AI Reflect\n\n反思 *一*\n\n"
                                    "### 补记\n\n- 第一\n- 两\n行\n\n#a #b\n\n---\n\n");

    QTest::newRow("notebooks in store order, entries newest first")
        << Journal([](ModelContext* c) {
               Notebook* second = addNotebook(c, QStringLiteral("第二"));
               Notebook* empty = addNotebook(c, QStringLiteral("空"));
               Notebook* first = addNotebook(c, QStringLiteral("第一"));
               // Sorting by these values would put 第一 before 第二. The expected text follows the
               // returned list instead, and the empty notebook between them is skipped.
               second->setSortOrder(5); // not the order of the export
               first->setSortOrder(0);
               addEntry(c, first, QStringLiteral("旧"), at(1, 8));
               addEntry(c, first, QStringLiteral("新"), at(3, 8));
               addEntry(c, second, QStringLiteral("中"), at(2, 8));
               return QList<Notebook*>{second, empty, first};
           })
        << kHeader + QStringLiteral("# 📓 第二\n\n## 2025年3月2日 星期日 08:00\n\n中\n\n---\n\n"
                                    "# 📓 第一\n\n## 2025年3月3日 星期一 08:00\n\n新\n\n---\n\n"
                                    "## 2025年3月1日 星期六 08:00\n\n旧\n\n---\n\n");
}

void JournalExportTest::document() {
    QFETCH(Journal, journal);
    QFETCH(QString, expected);
    const QList<Notebook*> notebooks = journal(context());
    // The time and the locale are passed in, so the dates and weekday names do not depend on the
    // clock or the machine's settings.
    const QString markdown = JournalExport::markdownDocument(
        notebooks, at(9, 8, 30), QLocale(QLocale::Chinese, QLocale::China));
    QCOMPARE(markdown, expected);
}

void JournalExportTest::walkKeepsListOrderForEqualTimes() {
    Notebook* notebook = addNotebook(context(), QStringLiteral("日常"));
    JournalEntry* a = addEntry(context(), notebook, QStringLiteral("a"), at(5, 10));
    // Added between entries of equal time, so the sort has to move this one to the end while a, b
    // and c keep their order.
    JournalEntry* older = addEntry(context(), notebook, QStringLiteral("older"), at(4, 10));
    JournalEntry* b = addEntry(context(), notebook, QStringLiteral("b"), at(5, 10));
    JournalEntry* c = addEntry(context(), notebook, QStringLiteral("c"), at(5, 10));
    QCOMPARE(JournalSnapshot::entriesNewestFirst(*notebook),
             (QList<JournalEntry*>{a, b, c, older}));

    const QList<JournalSnapshot::NotebookSection> sections =
        JournalSnapshot::walk({addNotebook(context(), QStringLiteral("空")), notebook});
    // Two notebooks go in and one section comes out, because walk() drops the notebook without
    // entries.
    QCOMPARE(sections.size(), 1);
    QCOMPARE(sections[0].notebook, notebook);
}

void JournalExportTest::refusesAnEmptyJournal() {
    const QString path = m_dir.filePath("Journal_empty.md");
    // The count of 0 is what refuses the export. A count of 1 with no notebooks at all still
    // writes a file, as writesTheFileAndReplacesIt() shows.
    const JournalExport::Outcome outcome =
        JournalExport::exportMarkdown({addNotebook(context(), QStringLiteral("空"))}, 0, path);
    QCOMPARE(outcome.message, std::optional<QString>(QStringLiteral("没有可导出的日志")));
    QVERIFY(!outcome.filePath);
    QVERIFY(!QFile::exists(path));
}

void JournalExportTest::writesTheFileAndReplacesIt() {
    Notebook* notebook = addNotebook(context(), QStringLiteral("日常"));
    addEntry(context(), notebook, QStringLiteral("第一篇"), at(5, 10));
    const QString path = m_dir.filePath("Journal_test.md");
    QFile stale(path);
    QVERIFY(stale.open(QIODevice::WriteOnly));
    stale.write(QByteArray(100000, 'x')); // longer than the export: must not linger
    stale.close();

    JournalExport::Outcome outcome = JournalExport::exportMarkdown({notebook}, 1, path);
    // An outcome carries either a path or a message: success sets filePath and leaves message
    // empty.
    QCOMPARE(outcome.filePath, std::optional<QString>(path));
    QVERIFY(!outcome.message);
    QString text = QString::fromUtf8(TestFiles::read(path));
    // exportMarkdown() takes no time argument, so the test can't know the exact export time and
    // compares only the text around it.
    QVERIFY(text.startsWith(QStringLiteral("# Journal 日志导出\n\n导出时间：")));
    QVERIFY(text.endsWith(QStringLiteral("第一篇\n\n---\n\n")));

    // Entries without a notebook pass the emptiness test but are not written.
    addEntry(context(), nullptr, QStringLiteral("孤儿"), at(6, 10));
    // The 1 counts the entry without a notebook. The same path is used again, so the first export
    // must be replaced by a document with only the header.
    outcome = JournalExport::exportMarkdown({}, 1, path);
    QCOMPARE(outcome.filePath, std::optional<QString>(path));
    text = QString::fromUtf8(TestFiles::read(path));
    QVERIFY(text.endsWith(QStringLiteral("\n\n---\n\n")));
    QVERIFY(!text.contains(QStringLiteral("孤儿")));
    QVERIFY(!text.contains(QStringLiteral("# 📓")));
}

void JournalExportTest::reportsAFileThatCannotBeWritten() {
    Notebook* notebook = addNotebook(context(), QStringLiteral("日常"));
    addEntry(context(), notebook, QStringLiteral("x"), at(5, 10));
    // The parent folders don't exist, so the file can't be opened for writing.
    const JournalExport::Outcome outcome =
        JournalExport::exportMarkdown({notebook}, 1, m_dir.filePath("no/such/folder/x.md"));
    QVERIFY(!outcome.filePath);
    QVERIFY(outcome.message && outcome.message->startsWith(QStringLiteral("❌ 导出失败: ")));
    // Some reason must follow the prefix. Its wording is left open.
    QVERIFY(outcome.message->size() > QStringLiteral("❌ 导出失败: ").size());

    // An empty path is reported through the same message as a failed write.
    const JournalExport::Outcome unnamed = JournalExport::exportMarkdown({notebook}, 1, QString());
    QVERIFY(unnamed.message && unnamed.message->startsWith(QStringLiteral("❌ 导出失败: ")));
}

// The generated main calls initMain() before it creates the application object. The class is
// declared in a source file, so its moc output has to be included below.
QTEST_MAIN(JournalExportTest)
#include "tst_journalexport.moc"

// HTML to PDF through the helper process, looked at inside the PDFs: A4
// pages, the entries' text in order (Chinese and emoji included), the photos
// at print size; long renders that keep moving, renders that stall, and the
// load delegate.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QWebEnginePage>
#include <QtTest>

#include "PdfInspector.h"
#include "PhotoFixtures.h"
#include "StdoutCapture.h"
#include "TestFiles.h"
#include "TestSandbox.h"
#include "export/ExportHTML.h"
#include "export/PDFExporter.h"
#include "models/PhotoStorage.h"
#include "pdf/PdfRenderJob.h"
#include "pdf/WebViewLoadDelegate.h"
#include "platform/files/ExportDirectory.h"

namespace {

struct Outcome {
    bool finished = false;
    std::optional<QString> path;
};

Outcome waitFor(const std::function<void(PDFExporter::Completion)>& start, int timeoutMs = 60000) {
    auto outcome = std::make_shared<Outcome>();
    start([outcome](const std::optional<QString>& path) {
        outcome->path = path;
        outcome->finished = true;
    });
    if (!QTest::qWaitFor([&] { return outcome->finished; }, timeoutMs))
        qWarning("render did not finish");
    return *outcome;
}

std::optional<QString> render(const QString& html, const QString& fileName = QString()) {
    return waitFor([&](PDFExporter::Completion done) {
               if (fileName.isEmpty())
                   PDFExporter::renderHTMLtoPDF(html, done);
               else
                   PDFExporter::renderHTMLToPDFFile(html, fileName, done);
           })
        .path;
}

// The document rendered by up to `helpers` helpers; `printed` counts those
// that printed a run of its pages.
std::optional<QString> renderShared(const QString& html, const QString& fileName, int helpers,
                                    int* printed) {
    const std::optional<PDFExporter::Documents> documents =
        PDFExporter::writeDocuments(html, helpers);
    if (!documents || documents->paths.size() != helpers)
        return std::nullopt;
    *printed = 0;
    return waitFor([&](PDFExporter::Completion done) {
               QPointer<PDFExporter::Render> render =
                   PDFExporter::renderDocumentsToPDFFile(*documents, fileName, done);
               auto last = std::make_shared<int>(0);
               QObject::connect(render, &PDFExporter::Render::progressed,
                                [printed, last](int, int printing, int) {
                                    if (printing > *last)
                                        ++*printed;
                                    *last = printing;
                                });
           })
        .path;
}

QString page(const QString& body) {
    return QStringLiteral("<html><head><meta charset='utf-8'></head><body>") + body +
           QStringLiteral("</body></html>");
}

QString savePhoto(const QString& name, const QByteArray& bytes) {
    TestFiles::write(PhotoStorage::photosDirectory() + '/' + name, bytes);
    return name;
}

// A journal of `count` entries, newest first, every third with a photo.
QList<ExportHTML::NotebookSnapshot> journal(int count, const QString& photo) {
    ExportHTML::NotebookSnapshot notebook{QStringLiteral("旅行 & 生活"), {}};
    const QDateTime start(QDate(2024, 1, 1), QTime(8, 0));
    for (int i = count - 1; i >= 0; --i) {
        ExportHTML::EntrySnapshot entry;
        entry.text = QStringLiteral("第%1篇 今天去了海边 🌊 marker%1").arg(i);
        entry.tags = {QStringLiteral("心情")};
        if (i % 3 == 0)
            entry.photoFileNames = {photo};
        entry.createdAt = entry.updatedAt = start.addDays(i);
        notebook.entries.append(entry);
    }
    return {notebook};
}

QStringList markers(int count) {
    QStringList expected;
    for (int i = count - 1; i >= 0; --i)
        expected.append(QStringLiteral("第%1篇 今天去了海边 🌊 marker%1").arg(i));
    return expected;
}

QString documentOf(const QList<ExportHTML::NotebookSnapshot>& notebooks) {
    return ExportHTML::buildExportHTML(
        notebooks, AppTheme::claude, QDateTime(QDate(2024, 5, 1), QTime(9, 0)),
        QLocale(QLocale::Chinese, QLocale::China), ExportHTML::storedPhotoIsReadable,
        ExportHTML::kEntriesPerPrintGroup);
}

int leftoverRenderFolders() {
    return QDir(ExportDirectory::path())
        .entryList({QStringLiteral(".render-*")}, QDir::Dirs | QDir::Hidden)
        .size();
}

} // namespace

class PdfExporterTest : public QObject {
    Q_OBJECT
public:
    static void initMain() {
        TestSandbox::install();
        // Only for this process's own page in delegateReportsOnce; the helper
        // takes care of itself.
        PdfRenderJob::allowRunningAsRoot();
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu");
    }

private slots:
    void init() {
        PDFExporter::setTimingsForTesting(50, 30000);
        PDFExporter::setPhotoDelayForTesting(0);
    }
    void writesTheJournalPdf();
    void sharedRenderReadsAsOneRender_data();
    void sharedRenderReadsAsOneRender();
    void runsOfPagesAreLedByTheFirstPage();
    void helpersFitTheFreeMemory();
    void photosAreServedAtPrintSize();
    void largeDocumentsAreNotCapped();
    void remoteAddressesAreNeverFetched();
    void renderThatKeepsMovingOutlastsTheStallLimit();
    void stalledRenderFails();
    void cancelLeavesNothing();
    void unsafeFileNameFails();
    void delegateReportsOnce();
};

void PdfExporterTest::writesTheJournalPdf() {
    const auto path =
        render(page(QStringLiteral("<h1>日记</h1><p>今天很好。😀</p><p>second line</p>")));
    QVERIFY(path);
    QCOMPARE(QFileInfo(*path).fileName(), PDFExporter::journalFileName("pdf"));
    QVERIFY(QFileInfo(*path).fileName().startsWith("Journal_"));
    QCOMPARE(QFileInfo(*path).absolutePath(), ExportDirectory::path());
    QCOMPARE(QFile(ExportDirectory::path()).permissions() & (QFile::ReadOther | QFile::ReadGroup),
             QFile::Permissions());
    QVERIFY(PdfInspector::allPagesAreA4(*path));
    QCOMPARE(PdfInspector::pageSizes(*path).size(), 1);
    QVERIFY(PdfInspector::appearInOrder(PdfInspector::text(*path),
                                        {"日记", "今天很好。😀", "second line"}));

    // A second render on the same day replaces the file under the same name.
    // Its emoji (the export's own "✨" and "❌") are drawn with the colour
    // emoji font, not left blank.
    const auto again = render(page(QStringLiteral("<p>第二次 ✨ ❌ 📚</p>")));
    QCOMPARE(again, path);
    QVERIFY(PdfInspector::text(*again).contains("第二次"));
    QVERIFY(TestFiles::read(*again).contains("NotoColorEmoji"));
    QVERIFY(!PdfInspector::text(*again).contains("日记"));
    QTRY_COMPARE(leftoverRenderFolders(), 0);
}

void PdfExporterTest::sharedRenderReadsAsOneRender_data() {
    QTest::addColumn<QString>("longWord");
    QTest::addColumn<int>("helpersPrinting");
    QTest::newRow("three helpers") << QString() << 3;
    // A word longer than the line makes the document wider than the page,
    // and the web engine prints it smaller to fit, on fewer pages than its
    // height tells: one helper prints it all.
    QTest::newRow("wider than the page")
        << QString("https://example.com/" + QString(300, 'x')) << 1;
}

void PdfExporterTest::sharedRenderReadsAsOneRender() {
    QFETCH(QString, longWord);
    QFETCH(int, helpersPrinting);
    const QString photo =
        savePhoto("p.jpg", PhotoFixtures::jpeg(PhotoFixtures::twoColourImage(300, 200)));
    const int count = 160; // over 30 pages: three helpers get ten or more each
    auto notebooks = journal(count, photo);
    notebooks.first().entries[count / 2].text += QLatin1Char(' ') + longWord;
    const QString html = documentOf(notebooks);

    int printed = 0;
    const auto single = renderShared(html, "single.pdf", 1, &printed);
    QVERIFY(single);
    QCOMPARE(printed, 1);
    const auto shared = renderShared(html, "shared.pdf", 3, &printed);
    QVERIFY(shared);
    QCOMPARE(printed, helpersPrinting);

    // Page for page the same: no page begins where a helper's run begins
    // unless the single render begins one there too.
    const QString singleText = PdfInspector::text(*single);
    const QString sharedText = PdfInspector::text(*shared);
    const QStringList singlePages = singleText.split(QLatin1Char('\f'));
    const QStringList sharedPages = sharedText.split(QLatin1Char('\f'));
    QVERIFY(singlePages.size() > 20);
    QCOMPARE(PdfInspector::pageSizes(*shared).size(), PdfInspector::pageSizes(*single).size());
    QCOMPARE(sharedPages, singlePages);
    QVERIFY(PdfInspector::allPagesAreA4(*shared));
    QVERIFY(PdfInspector::appearInOrder(sharedText, QStringList{"Journal", "旅行 & 生活"} +
                                                        markers(count) +
                                                        QStringList{"Generated by Journal App"}));
    QCOMPARE(sharedText.count("旅行 & 生活"), 1);
    QCOMPARE(PdfInspector::images(*shared).size(), (count + 2) / 3);
    QTRY_COMPARE(leftoverRenderFolders(), 0);
}

void PdfExporterTest::runsOfPagesAreLedByTheFirstPage() {
    // Three pages; asked for pages all past the end the web engine would
    // print every page, so a later run is led by page 1 and a run past the
    // end is told apart and writes nothing.
    const QString input = ExportDirectory::path() + "/three.html";
    const QString output = ExportDirectory::path() + "/three.pdf";
    TestFiles::write(input, page("<p>甲页</p><p style='break-before: page'>乙页</p>"
                                 "<p style='break-before: page'>丙页</p>")
                                .toUtf8());
    const auto run = [&](const QString& pages) {
        QFile::remove(output);
        QProcess helper;
        helper.start(PDFExporter::rendererPath(),
                     {"--settle", "0", "--pages", pages, input, output});
        helper.waitForFinished(60000);
        return std::make_pair(helper.exitCode(), QString::fromUtf8(helper.readAllStandardOutput()));
    };
    const auto [lastCode, lastSigns] = run("3-100");
    QCOMPARE(lastCode, 0);
    QStringList pages = PdfInspector::text(output).split('\f');
    for (QString& text : pages)
        text = text.trimmed();
    QCOMPARE(pages, QStringList({"甲页", "丙页", ""})); // pdftotext ends every page
    QCOMPARE(PdfInspector::pageSizes(output).size(), 2);
    const auto [pastCode, pastSigns] = run("4-100");
    QCOMPARE(pastCode, 0);
    QVERIFY(pastSigns.contains("empty"));
    QVERIFY(!QFile::exists(output));
    QFile::remove(input);
}

// Each helper may lay out the whole document: a machine with little free
// memory renders with fewer of them rather than swapping.
void PdfExporterTest::helpersFitTheFreeMemory() {
    constexpr qint64 gigabyte = qint64(1) << 30;
    const int byCores = PDFExporter::helpersFor(10000, 0);
    QVERIFY(byCores >= 1);
    QCOMPARE(PDFExporter::helpersFor(10000, 64 * gigabyte), byCores);
    QCOMPARE(PDFExporter::helpersFor(10000, 8 * gigabyte), std::min(3, byCores));
    QCOMPARE(PDFExporter::helpersFor(10000, 2 * gigabyte), 1);
    QCOMPARE(PDFExporter::helpersFor(100, 64 * gigabyte), 1);
}

void PdfExporterTest::photosAreServedAtPrintSize() {
    const QString big =
        savePhoto("big.jpg", PhotoFixtures::jpeg(PhotoFixtures::noiseImage(3000, 2000), 80));
    const QString small =
        savePhoto("small.png", PhotoFixtures::png(PhotoFixtures::twoColourImage(120, 80)));
    TestFiles::write(PhotoStorage::photosDirectory() + "/../outside.png",
                     PhotoFixtures::png(PhotoFixtures::twoColourImage(50, 50)));
    const auto path =
        render(page(ExportHTML::photoTag(big) + ExportHTML::photoTag(small) +
                    ExportHTML::photoTag("missing.jpg") +
                    // Only plain names of the photo folder are served.
                    "<img src='quillmere-export://photo/..%2Foutside.png'>" +
                    "<img src='quillmere-export://photo/%2E%2E/outside.png'>" +
                    "<img src='file://" + PhotoStorage::photosDirectory() + "/../outside.png'>"),
               "photos.pdf");
    QVERIFY(path);
    const QList<QSize> images = PdfInspector::images(*path);
    // The big photo is drawn from a copy scaled to print size, whole; what
    // cannot be served shows as the engine's small broken-image mark.
    QCOMPARE(images.at(0), QSize(1200, 800));
    QCOMPARE(images.at(1), QSize(120, 80));
    QVERIFY(!images.contains(QSize(50, 50)));
    for (qsizetype i = 2; i < images.size(); ++i)
        QVERIFY(images.at(i).width() <= 20);
}

void PdfExporterTest::largeDocumentsAreNotCapped() {
    // Over 2 MB (the cap of inline page content); the bulk is a comment, so
    // the render itself stays quick.
    const QString html = QStringLiteral("<html><body><!--") + QString(3'000'000, QChar('x')) +
                         QStringLiteral("--><p>结尾</p></body></html>");
    const auto path = render(html, QStringLiteral("big.pdf"));
    QVERIFY(path);
    QVERIFY(PdfInspector::text(*path).contains("结尾"));
}

void PdfExporterTest::remoteAddressesAreNeverFetched() {
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    const QString url = QStringLiteral("http://127.0.0.1:%1/x.png").arg(server.serverPort());
    const auto path =
        render(QStringLiteral("<img src='%1'><link rel=stylesheet href='%1'><p>x</p>").arg(url),
               QStringLiteral("remote.pdf"));
    QVERIFY(path);
    QVERIFY(!server.hasPendingConnections());
    QVERIFY(!server.waitForNewConnection(100));
}

void PdfExporterTest::renderThatKeepsMovingOutlastsTheStallLimit() {
    // Every photo comes 800 ms after the one before: the render takes over
    // the stall limit in all, but never stands still that long. The limit
    // leaves room for a loaded machine's slow start and print.
    const int stallMs = 5000;
    PDFExporter::setTimingsForTesting(50, stallMs);
    PDFExporter::setPhotoDelayForTesting(800);
    QString body;
    for (int i = 0; i < 8; ++i)
        body += ExportHTML::photoTag(
                    savePhoto(QStringLiteral("slow%1.png").arg(i),
                              PhotoFixtures::png(PhotoFixtures::twoColourImage(40 + i, 30)))) +
                QStringLiteral("<p>照片%1</p>").arg(i);
    QElapsedTimer clock;
    clock.start();
    const auto path = render(page(body), "slow.pdf");
    QVERIFY(path);
    QVERIFY2(clock.elapsed() > stallMs, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(PdfInspector::images(*path).size(), 8);
    QVERIFY(PdfInspector::appearInOrder(PdfInspector::text(*path), {"照片0", "照片7"}));
}

void PdfExporterTest::stalledRenderFails() {
    // The photo never comes within the limit: nothing moves, the render ends.
    PDFExporter::setTimingsForTesting(50, 1000);
    PDFExporter::setPhotoDelayForTesting(60000);
    const QString name =
        savePhoto("stall.png", PhotoFixtures::png(PhotoFixtures::twoColourImage(10, 10)));
    QFile::remove(ExportDirectory::filePath("stalled.pdf"));
    StdoutCapture out;
    QElapsedTimer clock;
    clock.start();
    const Outcome outcome = waitFor([&](PDFExporter::Completion done) {
        PDFExporter::renderHTMLToPDFFile(page(ExportHTML::photoTag(name)), "stalled.pdf", done);
    });
    QVERIFY(outcome.finished);
    QVERIFY(!outcome.path);
    QVERIFY(clock.elapsed() < 30000);
    QVERIFY(out.finish().startsWith("PDF 导出失败: "));
    QVERIFY(!QFile::exists(ExportDirectory::filePath("stalled.pdf")));
    QTRY_COMPARE(leftoverRenderFolders(), 0);
}

void PdfExporterTest::cancelLeavesNothing() {
    PDFExporter::setPhotoDelayForTesting(60000);
    const QString name =
        savePhoto("wait.png", PhotoFixtures::png(PhotoFixtures::twoColourImage(10, 10)));
    bool called = false;
    QPointer<PDFExporter::Render> running =
        PDFExporter::renderHTMLToPDFFile(page(ExportHTML::photoTag(name)), "cancelled.pdf",
                                         [&](const std::optional<QString>&) { called = true; });
    QVERIFY(running);
    QTest::qWait(500);
    QVERIFY(running);
    running->cancel();
    QTRY_VERIFY(!running);
    QTest::qWait(200);
    QVERIFY(!called);
    QVERIFY(!QFile::exists(ExportDirectory::filePath("cancelled.pdf")));
    QTRY_COMPARE(leftoverRenderFolders(), 0);
}

void PdfExporterTest::unsafeFileNameFails() {
    StdoutCapture out;
    QVERIFY(!render(QStringLiteral("<p>x</p>"), QStringLiteral("../escape.pdf")));
    QVERIFY(out.finish().startsWith("PDF 导出失败: "));
    QTRY_COMPARE(leftoverRenderFolders(), 0);
}

void PdfExporterTest::delegateReportsOnce() {
    QWebEnginePage page;
    int calls = 0;
    bool lastOk = true;
    auto* delegate = new WebViewLoadDelegate(&page, [&](bool ok) {
        ++calls;
        lastOk = ok;
    });
    delegate->reportFinished(false);
    delegate->reportFinished(true);
    emit page.loadFinished(true);
    QCOMPARE(calls, 1);
    QCOMPARE(lastOk, false);
    QCOMPARE(page.findChild<WebViewLoadDelegate*>("loadDelegate"), delegate);
}

QTEST_MAIN(PdfExporterTest)
#include "tst_pdfexporter.moc"

// HTML to PDF through the helper process, looked at inside the PDFs: A4
// pages, the entries' text in order (Chinese and emoji included), the photos
// at print size; long renders that keep moving, renders that stall, and the
// load delegate.
#include <csignal>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QWebEnginePage>
#include <QtTest>

#include "PdfInspector.h"
#include "PhotoFixtures.h"
#include "ScratchMount.h"
#include "StdoutCapture.h"
#include "TestFiles.h"
#include "TestSandbox.h"
#include "export/EntrySnapshot.h"
#include "export/ExportHTML.h"
#include "export/NotebookSnapshot.h"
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
QList<NotebookSnapshot> journal(int count, const QString& photo) {
    NotebookSnapshot notebook{QStringLiteral("旅行 & 生活"), {}};
    const QDateTime start(QDate(2024, 1, 1), QTime(8, 0));
    for (int i = count - 1; i >= 0; --i) {
        EntrySnapshot entry;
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

QString documentOf(const QList<NotebookSnapshot>& notebooks) {
    return ExportHTML::buildExportHTML(
        notebooks, AppTheme::claude, QDateTime(QDate(2024, 5, 1), QTime(9, 0)),
        QLocale(QLocale::Chinese, QLocale::China), ExportHTML::storedPhotoIsReadable,
        ExportHTML::kEntriesPerPrintGroup);
}

QByteArray commandLineOf(qint64 pid) {
    return TestFiles::read(QStringLiteral("/proc/%1/cmdline").arg(pid)).replace('\0', ' ');
}

// The processes whose command line holds `part`: those this one started,
// and theirs; or, with `anyParent`, any. With `underItsKind`, only those
// whose parent's command line holds it too.
QList<qint64> processesRunning(const QString& part, bool anyParent = false,
                               bool underItsKind = false) {
    QHash<qint64, qint64> parentOf;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool isPid = false;
        const qint64 pid = entry.toLongLong(&isPid);
        if (!isPid)
            continue;
        const QByteArray stat = TestFiles::read(QStringLiteral("/proc/%1/stat").arg(pid));
        parentOf.insert(pid, stat.mid(stat.lastIndexOf(')') + 2).split(' ').value(1).toLongLong());
    }
    const qint64 self = QCoreApplication::applicationPid();
    QList<qint64> found;
    const auto ours = [&](qint64 pid) {
        for (int hops = 0; pid > 1 && hops < 16; pid = parentOf.value(pid), ++hops) {
            if (pid == self)
                return true;
        }
        return false;
    };
    for (auto it = parentOf.cbegin(); it != parentOf.cend(); ++it) {
        if (it.key() == self || (!anyParent && !ours(it.value())))
            continue;
        if (commandLineOf(it.key()).contains(part.toUtf8()) &&
            (!underItsKind || commandLineOf(it.value()).contains(part.toUtf8())))
            found.append(it.key());
    }
    return found;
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
    void emojiInBoldTextKeepTheirColour();
    void sharedRenderReadsAsOneRender_data();
    void sharedRenderReadsAsOneRender();
    void runsOfPagesAreLedByTheFirstPage();
    void helpersFitTheFreeMemory();
    void longWordsKeepThePageAtFullSize();
    void photosAreServedAtPrintSize();
    void largeDocumentsAreNotCapped();
    void remoteAddressesAreNeverFetched();
    void renderThatKeepsMovingOutlastsTheStallLimit();
    void stalledRenderFails();
    void cancelLeavesNothing();
    void endedProcessesFailAtOnceInOurWords_data();
    void endedProcessesFailAtOnceInOurWords();
    void fullDiskDuringTheJoinReplacesNothing();
    void quittingMidRenderEndsCleanly();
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

namespace {

// Pixels of the box (in points) on a page drawn at `dpi`, counted by `counts`.
int pixelsIn(const QImage& drawn, const QRectF& box, int dpi,
             const std::function<bool(const QColor&)>& counts) {
    const QRect pixels = QRectF(box.topLeft() * dpi / 72.0, box.size() * dpi / 72.0)
                             .toAlignedRect()
                             .intersected(drawn.rect());
    int counted = 0;
    for (int y = pixels.top(); y <= pixels.bottom(); ++y) {
        for (int x = pixels.left(); x <= pixels.right(); ++x)
            counted += counts(drawn.pixelColor(x, y));
    }
    return counted;
}

bool isColoured(const QColor& pixel) {
    return std::max({pixel.red(), pixel.green(), pixel.blue()}) -
               std::min({pixel.red(), pixel.green(), pixel.blue()}) >
           60;
}

bool isInk(const QColor& pixel) {
    return pixel.lightness() < 128;
}

} // namespace

// The colour emoji font has no bold face; a bold made by drawing it thicker
// comes out blank. Every emoji of the journal's headings, strong text and
// reflection titles is drawn in colour, as the normal ones are; and Chinese
// bold text is still bold.
void PdfExporterTest::emojiInBoldTextKeepTheirColour() {
    EntrySnapshot entry;
    entry.text = QStringLiteral("## 午饭 🍜\n**很好吃 🍜**\n*慢慢吃 🍜*\n普通 🍜\n"
                                "**同一句**\n同一句");
    entry.aiReflectText = QStringLiteral("吃得开心 🍜");
    entry.createdAt = entry.updatedAt = QDateTime(QDate(2024, 3, 1), QTime(12, 0));
    const auto path = render(documentOf({{QStringLiteral("旅行 & 美食 🍜"), {entry}}}),
                             QStringLiteral("emoji.pdf"));
    QVERIFY(path);
    constexpr int dpi = 200;
    const QImage drawn = PdfInspector::pageImage(*path, 1, dpi);
    QVERIFY(!drawn.isNull());
    QStringList emoji;
    QList<int> sentenceInk;
    for (const PdfInspector::Word& word : PdfInspector::words(*path)) {
        if (word.text == QStringLiteral("同一句"))
            sentenceInk.append(pixelsIn(drawn, word.box, dpi, isInk));
        if (word.text != QStringLiteral("🍜") && word.text != QStringLiteral("✨"))
            continue;
        emoji.append(word.text);
        // The glyph is about as wide as its box; a blank one has no colour.
        const int side = qRound(word.box.width() * dpi / 72.0);
        const int coloured = pixelsIn(drawn, word.box, dpi, isColoured);
        QVERIFY2(coloured * 10 > side * side,
                 qPrintable(QStringLiteral("emoji %1 (%2): %3 coloured pixels, %4 wide")
                                .arg(emoji.size())
                                .arg(word.text)
                                .arg(coloured)
                                .arg(side)));
    }
    // The heading, the h2, strong, em, plain text, the reflection's title and its text.
    QCOMPARE(emoji.size(), 7);
    QCOMPARE(sentenceInk.size(), 2);
    QVERIFY2(
        sentenceInk.at(0) * 10 > sentenceInk.at(1) * 12,
        qPrintable(
            QStringLiteral("bold %1, plain %2").arg(sentenceInk.at(0)).arg(sentenceInk.at(1))));
}

void PdfExporterTest::sharedRenderReadsAsOneRender_data() {
    QTest::addColumn<QString>("longWord");
    QTest::addColumn<QString>("wideMarkup");
    QTest::addColumn<int>("helpersPrinting");
    QTest::newRow("three helpers") << QString() << QString() << 3;
    // A word longer than the line is broken where it meets the edge.
    QTest::newRow("long link") << QString("https://example.com/" + QString(300, 'x')) << QString()
                               << 3;
    // Markup wider than the page (no user text can make it) is printed
    // smaller to fit, on fewer pages than its height tells: one helper
    // prints it all.
    QTest::newRow("wider than the page")
        << QString() << QString("<div style='width: 1500px'>宽</div>") << 1;
}

void PdfExporterTest::sharedRenderReadsAsOneRender() {
    QFETCH(QString, longWord);
    QFETCH(QString, wideMarkup);
    QFETCH(int, helpersPrinting);
    const QString photo =
        savePhoto("p.jpg", PhotoFixtures::jpeg(PhotoFixtures::twoColourImage(300, 200)));
    const int count = 160; // over 30 pages: three helpers get ten or more each
    auto notebooks = journal(count, photo);
    notebooks.first().entries[count / 2].text += QLatin1Char(' ') + longWord;
    QString html = documentOf(notebooks);
    html.replace(QStringLiteral("<div class=\"footer\">"),
                 wideMarkup + QStringLiteral("<div class=\"footer\">"));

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
// memory renders with fewer of them rather than swapping, and a journal of
// many photos with one.
void PdfExporterTest::helpersFitTheFreeMemory() {
    constexpr qint64 gigabyte = qint64(1) << 30;
    const int byCores = PDFExporter::helpersFor(10000, 0, 0);
    QVERIFY(byCores >= 1);
    QCOMPARE(PDFExporter::helpersFor(10000, 0, 64 * gigabyte), byCores);
    QCOMPARE(PDFExporter::helpersFor(10000, 0, 8 * gigabyte), std::min(3, byCores));
    QCOMPARE(PDFExporter::helpersFor(10000, 0, 2 * gigabyte), 1);
    QCOMPARE(PDFExporter::helpersFor(100, 0, 64 * gigabyte), 1);
    // Photos are not shared: every helper that lays out past one decodes it
    // again. A journal with photos all through it prints in one helper; one
    // with a few photos among many entries is still shared.
    QCOMPARE(PDFExporter::helpersFor(900, 365, 64 * gigabyte), 1);
    QCOMPARE(PDFExporter::helpersFor(10000, 2000, 64 * gigabyte), 1);
    QCOMPARE(PDFExporter::helpersFor(10000, 10, 64 * gigabyte), byCores);
}

// A link of 140 characters is longer than a line. Drawn whole it would make
// the page wider than the paper, and the web engine would print every page
// of the document smaller to fit.
void PdfExporterTest::longWordsKeepThePageAtFullSize() {
    const QString link = QStringLiteral("https://example.com/") + QString(120, QLatin1Char('a'));
    const auto heightOfMarker = [](const QString& path) {
        for (const PdfInspector::Word& word : PdfInspector::words(path)) {
            if (word.text == QStringLiteral("标记"))
                return word.box.height();
        }
        return 0.0;
    };
    const auto plain = render(page(QStringLiteral("<p>标记</p>")), QStringLiteral("plain.pdf"));
    const auto linked =
        render(page(QStringLiteral("<p>标记</p><p>") + link + QStringLiteral("</p>")),
               QStringLiteral("linked.pdf"));
    QVERIFY(plain && linked);
    QVERIFY(heightOfMarker(*plain) > 0);
    QCOMPARE(qRound(heightOfMarker(*linked) * 10), qRound(heightOfMarker(*plain) * 10));
    // The whole link is there, across lines.
    QVERIFY(PdfInspector::text(*linked).remove(QRegularExpression("\\s")).contains(link));
}

void PdfExporterTest::photosAreServedAtPrintSize() {
    const QString big =
        savePhoto("big.jpg", PhotoFixtures::jpeg(PhotoFixtures::noiseImage(3000, 2000), 80));
    const QString small =
        savePhoto("small.png", PhotoFixtures::png(PhotoFixtures::twoColourImage(120, 80)));
    // 144 megapixels in a few hundred kilobytes: beyond what any photo is
    // decoded at, and the web engine would decode it whole.
    const QString huge = savePhoto("huge.png", PhotoFixtures::blankPng(12000, 12000));
    TestFiles::write(PhotoStorage::photosDirectory() + "/../outside.png",
                     PhotoFixtures::png(PhotoFixtures::twoColourImage(50, 50)));
    const auto path =
        render(page(ExportHTML::photoTag(big) + ExportHTML::photoTag(small) +
                    ExportHTML::photoTag("missing.jpg") + ExportHTML::photoTag(huge) +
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

void PdfExporterTest::endedProcessesFailAtOnceInOurWords_data() {
    QTest::addColumn<QString>("process");
    QTest::addColumn<bool>("underItsKind");
    QTest::addColumn<bool>("whileSettling"); // else while the page waits for its photo
    QTest::addColumn<QString>("printed");
    // The web engine's zygote starts the renderers, under its own name.
    QTest::newRow("web renderer killed while loading")
        << "QtWebEngineProcess" << true << false << "PDF 导出失败: 页面渲染进程意外结束";
    QTest::newRow("web renderer killed after the load")
        << "QtWebEngineProcess" << true << true << "PDF 导出失败: 页面渲染进程意外结束";
    QTest::newRow("helper killed")
        << "quillmere-pdf-render" << false << false << "PDF 导出失败: PDF 渲染程序意外退出";
}

// A render whose helper or web renderer is killed ends as soon as it ends,
// long before the stall limit, and says so in words of its own (not the
// web engine's last line on its way out).
void PdfExporterTest::endedProcessesFailAtOnceInOurWords() {
    QFETCH(QString, process);
    QFETCH(bool, underItsKind);
    QFETCH(bool, whileSettling);
    QFETCH(QString, printed);
    // The waits and the stall limit lie far past how long this test waits.
    PDFExporter::setTimingsForTesting(whileSettling ? 600000 : 50, 600000);
    PDFExporter::setPhotoDelayForTesting(whileSettling ? 0 : 600000);
    const QString name =
        savePhoto("held.png", PhotoFixtures::png(PhotoFixtures::twoColourImage(10, 10)));
    auto outcome = std::make_shared<Outcome>();
    QString said;
    // Those of an earlier render, still on their way out, are not this one's.
    const QList<qint64> earlier = processesRunning(process, false, underItsKind);
    {
        StdoutCapture out;
        QPointer<PDFExporter::Render> render =
            PDFExporter::renderHTMLToPDFFile(page(ExportHTML::photoTag(name)), "killed.pdf",
                                             [outcome](const std::optional<QString>& path) {
                                                 outcome->path = path;
                                                 outcome->finished = true;
                                             });
        const auto cancel = qScopeGuard([&] {
            if (render)
                render->cancel();
        });
        QList<qint64> victims;
        if (QTest::qWaitFor(
                [&] {
                    victims = processesRunning(process, false, underItsKind);
                    victims.removeIf([&](qint64 pid) { return earlier.contains(pid); });
                    return !victims.isEmpty();
                },
                60000)) {
            // The small page has long loaded when the renderer goes.
            if (whileSettling)
                QTest::qWait(3000);
            ::kill(pid_t(victims.first()), SIGKILL);
        }
        QTest::qWaitFor([&] { return outcome->finished; }, 60000);
        said = out.finish().trimmed();
    }
    QVERIFY(outcome->finished);
    QVERIFY(!outcome->path);
    QCOMPARE(said, printed);
    QVERIFY(!QFile::exists(ExportDirectory::filePath("killed.pdf")));
    QTRY_COMPARE(leftoverRenderFolders(), 0);
}

// A full disk while the runs are joined: qpdf reports success with the file
// cut short. The export fails and the earlier export of the same name stays
// as it was.
void PdfExporterTest::fullDiskDuringTheJoinReplacesNothing() {
    const QString photo =
        savePhoto("p.jpg", PhotoFixtures::jpeg(PhotoFixtures::twoColourImage(300, 200)));
    const QString html = documentOf(journal(160, photo));
    // How large the joined file is, from the same document on a roomy disk.
    int printed = 0;
    const auto roomy = renderShared(html, "roomy.pdf", 3, &printed);
    QVERIFY(roomy);
    const qint64 joinedSize = QFileInfo(*roomy).size();
    // Its folder goes beside the main thread: gone before the small disk
    // hides the export folder, or it would come back when the disk goes.
    QTRY_COMPARE(leftoverRenderFolders(), 0);
    ScratchMount disk(64 << 20, ExportDirectory::path());
    if (!disk.isMounted())
        QSKIP("mounting a small disk needs root");
    const QString earlier = ExportDirectory::filePath("full.pdf");
    TestFiles::write(earlier, "the earlier export");
    const std::optional<PDFExporter::Documents> documents = PDFExporter::writeDocuments(html, 3);
    QVERIFY(documents && documents->paths.size() == 3);
    StdoutCapture out;
    const Outcome outcome = waitFor([&](PDFExporter::Completion done) {
        const QPointer<PDFExporter::Render> render =
            PDFExporter::renderDocumentsToPDFFile(*documents, "full.pdf", done);
        // Every run printed: the disk fills up before they are joined, all
        // but a little less than the joined file takes. qpdf then writes it
        // up to its table of objects, and reports success.
        QObject::connect(render, &PDFExporter::Render::progressed, [&](int ended, int, int parts) {
            if (parts > 1 && ended == parts)
                disk.fill(joinedSize - 512);
        });
    });
    const QString said = out.finish();
    QVERIFY(outcome.finished);
    QVERIFY(!outcome.path);
    QCOMPARE(said.trimmed(), QStringLiteral("PDF 导出失败: 合并后的 PDF 不完整（磁盘可能已满）"));
    QCOMPARE(TestFiles::read(earlier), QByteArray("the earlier export"));
    QTRY_COMPARE(leftoverRenderFolders(), 0);
}

// The application quits (Ctrl+Q) while a helper renders: the process ends
// normally, the helper with it, and the render's folder is gone.
void PdfExporterTest::quittingMidRenderEndsCleanly() {
    const QString name =
        savePhoto("quit.png", PhotoFixtures::png(PhotoFixtures::twoColourImage(10, 10)));
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QStringLiteral(PDF_QUIT_CHILD), {name});
    QVERIFY(child.waitForFinished(60000));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);
    QCOMPARE(QString::fromUtf8(child.readAllStandardOutput()).trimmed(), QStringLiteral("quit"));
    QCOMPARE(leftoverRenderFolders(), 0);
    // The helper ends with it, and nothing reads or writes the export folder.
    QTRY_VERIFY(processesRunning(ExportDirectory::path(), true).isEmpty());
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

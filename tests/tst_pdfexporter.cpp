// HTML to PDF through the off-screen web page, and the load delegate.
#include <QFile>
#include <QSignalSpy>
#include <QTcpServer>
#include <QWebEnginePage>
#include <QtTest>

#include "StdoutCapture.h"
#include "TestFiles.h"
#include "TestSandbox.h"
#include "pdf/WebViewLoadDelegate.h"
#include "platform/ExportDirectory.h"
#include "settings/PDFExporter.h"

namespace {

std::optional<QString> render(const QString& html, const QString& fileName = QString()) {
    std::optional<QString> result;
    bool finished = false;
    const auto done = [&](const std::optional<QString>& path) {
        result = path;
        finished = true;
    };
    if (fileName.isEmpty())
        PDFExporter::renderHTMLtoPDF(html, done);
    else
        PDFExporter::renderHTMLToPDFFile(html, fileName, done);
    if (!QTest::qWaitFor([&] { return finished; }, 60000))
        qWarning("render did not finish");
    return result;
}

} // namespace

class PdfExporterTest : public QObject {
    Q_OBJECT
public:
    static void initMain() {
        TestSandbox::install();
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu");
    }

private slots:
    void initTestCase() { PDFExporter::setTimingsForTesting(50, 30000); }
    void writesTheJournalPdf();
    void largeDocumentsAreNotCapped();
    void remoteAddressesAreNeverFetched();
    void unsafeFileNameFails();
    void delegateReportsOnce();
};

void PdfExporterTest::writesTheJournalPdf() {
    const auto path =
        render(QStringLiteral("<html><body><h1>日记</h1><p>今天很好。</p></body></html>"));
    QVERIFY(path);
    QCOMPARE(QFileInfo(*path).fileName(), PDFExporter::journalFileName("pdf"));
    QVERIFY(QFileInfo(*path).fileName().startsWith("Journal_"));
    QCOMPARE(QFileInfo(*path).absolutePath(), ExportDirectory::path());
    QVERIFY(TestFiles::read(*path).startsWith("%PDF"));
    QCOMPARE(QFile(ExportDirectory::path()).permissions() & (QFile::ReadOther | QFile::ReadGroup),
             QFile::Permissions());

    // A second render on the same day replaces the file under the same name.
    // Its emoji (the export's own "✨" and "❌") are drawn with the colour
    // emoji font, not left blank.
    const auto again = render(QStringLiteral("<p>second ✨ ❌ 📚</p>"));
    QCOMPARE(again, path);
    QVERIFY(TestFiles::read(*again).contains("NotoColorEmoji"));
}

void PdfExporterTest::largeDocumentsAreNotCapped() {
    // Over 2 MB (the cap of inline page content), as a journal with photos is;
    // the bulk is a comment, so the render itself stays quick.
    const QString html = QStringLiteral("<html><body><!--") + QString(3'000'000, QChar('x')) +
                         QStringLiteral("--><p>结尾</p></body></html>");
    const auto path = render(html, QStringLiteral("big.pdf"));
    QVERIFY(path);
    QVERIFY(TestFiles::read(*path).startsWith("%PDF"));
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

void PdfExporterTest::unsafeFileNameFails() {
    StdoutCapture out;
    QVERIFY(!render(QStringLiteral("<p>x</p>"), QStringLiteral("../escape.pdf")));
    QVERIFY(out.finish().startsWith("PDF 导出失败: "));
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

// The lines the PDF helper and the app exchange: every message reads back as
// it was written, in the exact words the other side expects, and a line that
// holds no message reads as none.
#include <QtTest>

#include "export/PdfRenderProtocol.h"

using namespace PdfRenderProtocol;

// Runs the line protocol in both directions from tables: each row pairs a typed message with its
// exact text, and the test formats the message, parses the text and compares. Reports and page
// ranges have a parser each, so every valid line of one kind is also given to the other parser,
// which must turn it down. The last table holds lines that both parsers must refuse. The metatype
// declarations let QFETCH carry the two message types through QVariant.
Q_DECLARE_METATYPE(PdfRenderProtocol::Report)
Q_DECLARE_METATYPE(PdfRenderProtocol::PagesToPrint)

class PdfRenderProtocolTest : public QObject {
    Q_OBJECT
private slots:
    void reportsReadBackAsWritten_data();
    void reportsReadBackAsWritten();
    void pagesReadBackAsWritten_data();
    void pagesReadBackAsWritten();
    void linesThatHoldNoMessage_data();
    void linesThatHoldNoMessage();
};

void PdfRenderProtocolTest::reportsReadBackAsWritten_data() {
    QTest::addColumn<Report>("report");
    QTest::addColumn<QString>("line");
    QTest::newRow("load") << Report(Loading{40}) << "load 40";
    QTest::newRow("photo") << Report(PhotoServed{3}) << "photo 3";
    QTest::newRow("busy") << Report(Busy{}) << "busy";
    // Counts are written with two decimals, so 120.5 becomes 120.50. The values here fit two
    // decimals exactly; one such as 0.125 could not compare equal after the round trip.
    QTest::newRow("measured") << Report(Measured{{120.5, 240.25, 0}})
                              << "measured 120.50 240.25 0.00";
    // With no counts the word stands alone, without a trailing space.
    QTest::newRow("measured nothing") << Report(Measured{}) << "measured";
    // Shares its first word with the rows above, so the second word decides which report is read.
    QTest::newRow("measured wide") << Report(MeasuredWide{}) << "measured wide";
    QTest::newRow("printing") << Report(Printing{}) << "printing";
    QTest::newRow("run") << Report(RunPrinted{42}) << "run 42";
    // 5,000,000,000 does not fit in 32 bits, so narrowing the number on either side would fail
    // this row.
    QTest::newRow("written") << Report(Written{5'000'000'000}) << "written 5000000000";
    QTest::newRow("empty") << Report(NothingToPrint{}) << "empty";
}

void PdfRenderProtocolTest::reportsReadBackAsWritten() {
    QFETCH(Report, report);
    QFETCH(QString, line);
    QCOMPARE(format(report), line);
    QVERIFY(parseReport(format(report)) == report);
    // As the app reads it from the pipe.
    QVERIFY(parseReport(QStringLiteral("  ") + line + QStringLiteral("\r\n")) == report);
    QVERIFY(!parsePagesToPrint(line));
}

void PdfRenderProtocolTest::pagesReadBackAsWritten_data() {
    QTest::addColumn<PagesToPrint>("pages");
    QTest::addColumn<QString>("line");
    QTest::newRow("a run") << PagesToPrint{3, 7} << "pages 3-7";
    QTest::newRow("one page") << PagesToPrint{1, 1} << "pages 1-1";
    QTest::newRow("to the end") << PagesToPrint{12, 1000000} << "pages 12-1000000";
    QTest::newRow("none") << PagesToPrint{} << "pages none";
}

void PdfRenderProtocolTest::pagesReadBackAsWritten() {
    QFETCH(PagesToPrint, pages);
    QFETCH(QString, line);
    QCOMPARE(format(pages), line);
    QVERIFY(parsePagesToPrint(format(pages)) == pages);
    QVERIFY(parsePagesToPrint(line + QLatin1Char('\n')) == pages);
    QVERIFY(!parseReport(line));
}

void PdfRenderProtocolTest::linesThatHoldNoMessage_data() {
    QTest::addColumn<QString>("line");
    QTest::newRow("empty") << "";
    QTest::newRow("blank") << " \t ";
    QTest::newRow("unknown word") << "finished";
    QTest::newRow("other case") << "Printing";
    QTest::newRow("count missing") << "load";
    QTest::newRow("count not a number") << "photo three";
    QTest::newRow("negative count") << "run -1";
    // 99,999,999,999 is past the 32-bit range and must be refused, not wrapped to a smaller count.
    QTest::newRow("count too large") << "load 99999999999";
    QTest::newRow("count with a fraction") << "written 12.5";
    QTest::newRow("two counts") << "photo 1 2";
    QTest::newRow("word after a bare report") << "busy now";
    QTest::newRow("page count not a number") << "measured 1.00 x";
    // Text-to-double conversions commonly accept "inf", so a successful conversion is not enough
    // for a count.
    QTest::newRow("page count not finite") << "measured inf";
    QTest::newRow("negative page count") << "measured -1.00";
    QTest::newRow("wide among counts") << "measured 1.00 wide";
    QTest::newRow("pages missing") << "pages";
    QTest::newRow("pages from 0") << "pages 0-3";
    QTest::newRow("pages backwards") << "pages 5-3";
    QTest::newRow("one bound") << "pages 3";
    QTest::newRow("three bounds") << "pages 3-4-5";
    QTest::newRow("pages none and more") << "pages none please";
    // The bytes ff fe are not valid UTF-8 and become replacement characters. A parser that
    // searched for "load 4" inside the line would wrongly accept it.
    QTest::newRow("not text") << QString::fromUtf8("\xff\xfe load 4\x01");
    // 100,000 nines overflow a double, whose largest value is about 1.8e308.
    QTest::newRow("very long") << QStringLiteral("measured ") + QString(100000, QLatin1Char('9'));
}

void PdfRenderProtocolTest::linesThatHoldNoMessage() {
    QFETCH(QString, line);
    QVERIFY(!parseReport(line));
    QVERIFY(!parsePagesToPrint(line));
}

QTEST_APPLESS_MAIN(PdfRenderProtocolTest)
#include "tst_pdfrenderprotocol.moc"

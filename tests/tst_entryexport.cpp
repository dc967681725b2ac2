// One entry taken out of the app: the export file names, the Markdown file,
// the one-page HTML document (escaping, lines, photos) and the hand-off text.
#include <QtTest>

#include "TestSandbox.h"
#include "export/EntryExport.h"
#include "export/EntrySnapshot.h"
#include "export/ExportHTML.h"

namespace {

// Local wall-clock times, so the expected texts hold in any time zone.
QDateTime at(int year, int month, int day, int hour, int minute) {
    return QDateTime(QDate(year, month, day), QTime(hour, minute));
}

// Builds a snapshot in memory, with no store behind it. The creation time is fixed at 5 March
// 2024, 09:07, which is why that date runs through the expected texts below; changing it here
// breaks them all. The other parts default to empty, so a test passes just the ones it is about.
EntrySnapshot content(const QString& text, const QStringList& tags = {},
                      const QStringList& comments = {}, const QString& reflection = {},
                      const QStringList& photos = {}) {
    EntrySnapshot entry;
    entry.text = text;
    entry.photoFileNames = photos;
    entry.comments = comments;
    entry.tags = tags;
    entry.createdAt = at(2024, 3, 5, 9, 7);
    entry.aiReflectText = reflection;
    return entry;
}

// Everything between <body> and </body>.
QString bodyOf(const QString& page) {
    // 6 is the length of "<body>", so start lands on the first character after the tag. The
    // closing tag is searched from the end of the page.
    const qsizetype start = page.indexOf("<body>") + 6;
    return page.mid(start, page.lastIndexOf("</body>") - start);
}

} // namespace

// Compares exporter output with literal strings, so a changed space or newline fails. QtTest runs
// a slot with a _data twin once for each row of that twin's table, and QFETCH reads the row's
// columns by name and type.
class EntryExportTest : public QObject {
    Q_OBJECT
public:
    // QtTest calls initMain before it creates the application object, so the sandbox is in place
    // before any other test code runs.
    static void initMain() { TestSandbox::install(); }

private slots:
    void fileNames_data();
    void fileNames();
    void formats();
    void markdown_data();
    void markdown();
    void htmlLines_data();
    void htmlLines();
    void htmlHeadIsFixed();
    void htmlBody();
    void htmlPhotos();
    void htmlEscapesEveryUserText();
    void handOffText_data();
    void handOffText();
    void handOffURL();
};

void EntryExportTest::fileNames_data() {
    QTest::addColumn<QDateTime>("createdAt");
    QTest::addColumn<QString>("extension");
    QTest::addColumn<QString>("expected");
    QTest::newRow("markdown") << at(2024, 3, 5, 9, 7) << "md"
                              << "日志_2024-03-05_0907.md";
    QTest::newRow("pdf, afternoon") << at(2023, 12, 31, 23, 59) << "pdf"
                                    << "日志_2023-12-31_2359.pdf";
    // The time is cut to the minute, not rounded: 00:00:59 gives 0000, not 0001.
    QTest::newRow("seconds do not count") << QDateTime(QDate(2024, 1, 1), QTime(0, 0, 59)) << "md"
                                          << "日志_2024-01-01_0000.md";
}

void EntryExportTest::fileNames() {
    QFETCH(QDateTime, createdAt);
    QFETCH(QString, extension);
    QFETCH(QString, expected);
    // toUTC() changes how the time is expressed but not the moment, so fileName must convert to
    // local time before formatting. Without that, the second comparison fails wherever local time
    // differs from UTC.
    QCOMPARE(EntryExport::fileName(createdAt, extension), expected);
    // The same instant given in UTC names the same local minute.
    QCOMPARE(EntryExport::fileName(createdAt.toUTC(), extension), expected);
}

void EntryExportTest::formats() {
    QCOMPARE(EntryExport::formatFromName("markdown"), EntryExport::Format::markdown);
    QCOMPARE(EntryExport::formatFromName("pdf"), EntryExport::Format::pdf);
    // Format names match exactly: "md" is a file extension and "PDF" differs in case, so both give
    // an empty result.
    for (const char* other : {"md", "PDF", "", "html"})
        QVERIFY(!EntryExport::formatFromName(other));
    // The overload taking a Format must pick the extension itself and give the same name as the
    // one taking a string.
    QCOMPARE(EntryExport::fileName(at(2024, 3, 5, 9, 7), EntryExport::Format::pdf),
             QString("日志_2024-03-05_0907.pdf"));
}

void EntryExportTest::markdown_data() {
    QTest::addColumn<QStringList>("tags");
    QTest::addColumn<QStringList>("comments");
    QTest::addColumn<QString>("reflection");
    QTest::addColumn<QString>("expected");
    // Month and day have no leading zero in the title (3月5日) but the time keeps its own (09:07),
    // unlike the padded 2024-03-05 of the file name.
    const QString title = "# 2024年3月5日 09:07\n\n";
    QTest::newRow("text only") << QStringList() << QStringList() << QString()
                               << title + "今天 *很好*\n第二行\n";
    // Tags, reflection and comments that are missing leave no heading, rule or blank line behind.
    // The text has no final newline, so the exporter adds one.
    QTest::newRow("two tags") << QStringList{"a", "b"} << QStringList() << QString()
                              << title + "标签: #a #b\n\n今天 *很好*\n第二行\n";
    QTest::newRow("reflection") << QStringList() << QStringList() << "多休息。"
                                << title +
                                       "今天 *很好*\n第二行\n\n---\n\n## AI Reflect\n\n多休息。\n";
    // Fixes the order: title, tags, text, reflection, comments. The reflection ends with a single
    // newline, so the comment block starts with another to leave a blank line before its rule.
    QTest::newRow("everything")
        << QStringList{"散步"} << QStringList{"补一句", "再补"} << "多休息。"
        << title + "标签: #散步\n\n今天 *很好*\n第二行\n\n---\n\n## AI Reflect\n\n多休息。\n"
                   "\n---\n\n## 补记\n\n- 补一句\n- 再补\n";
}

void EntryExportTest::markdown() {
    QFETCH(QStringList, tags);
    QFETCH(QStringList, comments);
    QFETCH(QString, reflection);
    QFETCH(QString, expected);
    // The asterisks and the line break in the text must come out as typed, since the text is
    // Markdown already.
    QCOMPARE(EntryExport::markdown(content("今天 *很好*\n第二行", tags, comments, reflection)),
             expected);
}

void EntryExportTest::htmlLines_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("expected");
    QTest::newRow("empty") << ""
                           << "<br/>\n";
    // Spaces and tabs alone count as an empty line.
    QTest::newRow("only spaces") << "   \t "
                                 << "<br/>\n";
    QTest::newRow("h3") << "### 小标题"
                        << "<h3>小标题</h3>\n";
    QTest::newRow("h2") << "## 标题"
                        << "<h2>标题</h2>\n";
    // Outer spaces go before the marker is looked for, so an indented heading is still a heading.
    QTest::newRow("h1, trimmed first") << "  # 大标题  "
                                       << "<h1>大标题</h1>\n";
    // A marker counts only with a space after it; otherwise a line starting with a hashtag would
    // turn into a heading.
    QTest::newRow("hash without space") << "#标签"
                                        << "<p>#标签</p>\n";
    // The marker is itself a character that gets escaped, yet it must be recognised and removed.
    QTest::newRow("quote") << "> 引用"
                           << "<blockquote>引用</blockquote>\n";
    // Items come out without a surrounding list element, because htmlLine sees one line at a time.
    QTest::newRow("dash item") << "- 一"
                               << "<li>一</li>\n";
    QTest::newRow("indented star item") << "    * 二"
                                        << "<li>二</li>\n";
    QTest::newRow("numbered stays a paragraph") << "1. 三"
                                                << "<p>1. 三</p>\n";
    QTest::newRow("emphasis not converted") << "**粗** `码`"
                                            << "<p>**粗** `码`</p>\n";
    // The ampersand has to be escaped before the angle brackets. In the other order "<" would
    // become "&lt;" and then "&amp;lt;".
    QTest::newRow("escaped") << "a < b && c > d"
                             << "<p>a &lt; b &amp;&amp; c &gt; d</p>\n";
    QTest::newRow("escaped heading") << "## <script>"
                                     << "<h2>&lt;script&gt;</h2>\n";
    QTest::newRow("quotes stay") << "\"引号\" 'x'"
                                 << "<p>\"引号\" 'x'</p>\n";
    // QString::trimmed() would remove the carriage return too, so it can't replace the narrower
    // trimming used here.
    QTest::newRow("carriage return is not trimmed") << "x\r"
                                                    << "<p>x\r</p>\n";
}

void EntryExportTest::htmlLines() {
    QFETCH(QString, line);
    QFETCH(QString, expected);
    QCOMPARE(EntryExport::htmlLine(line), expected);
}

void EntryExportTest::htmlHeadIsFixed() {
    const QString page = EntryExport::html(content("x"), {});
    // The cut keeps "<body>" itself, so the last of the 17 pieces, index 16, ends with it.
    const QStringList lines = page.left(page.indexOf("<body>") + 6).split('\n');
    QCOMPARE(lines.size(), 17);
    QCOMPARE(lines[0], QString("<!DOCTYPE html>"));
    QCOMPARE(lines[1], QString("<html><head><meta charset=\"utf-8\"><style>"));
    QCOMPARE(lines[2], QString("@page { size: A4; margin: 36px; }"));
    QCOMPARE(lines[6], QString("blockquote { border-left: 3px solid #D4793A; margin: 8px 0; "
                               "padding: 4px 12px; color: #666; }"));
    QCOMPARE(lines[15], QString(".tag { display: inline-block; font-size: 12px; color: #D4793A; "
                                "background: #fdf0e8; padding: 2px 8px; border-radius: 10px; "
                                "margin-right: 4px; }"));
    QCOMPARE(lines[16], QString("</style></head><body>"));
    // Counted over the whole page: two uses are in the lines compared above, the other two in
    // style lines checked only by this count.
    QCOMPARE(page.count("#D4793A"), 4);
    QVERIFY(page.endsWith("</body></html>"));
}

void EntryExportTest::htmlBody() {
    // An empty text gives no line at all, while the empty line inside the text below gives a
    // <br/>.
    QCOMPARE(bodyOf(EntryExport::html(content(""), {})),
             QString("<div class='entry-date'>2024年3月5日 星期二 09:07</div>\n"));
    const QString body = bodyOf(
        EntryExport::html(content("# 标题\n\n正文", {"a", "b"}, {"补一句"}, "**想法**"), {}));
    // Tags close the page here, whereas the Markdown puts them under the title. Each tag is
    // followed by a space, the last one too. The reflection's asterisks stay literal.
    QCOMPARE(body, QString("<div class='entry-date'>2024年3月5日 星期二 09:07</div>\n"
                           "<h1>标题</h1>\n<br/>\n<p>正文</p>\n"
                           "<div class='ai-reflect'><div class='ai-reflect-title'>✨ AI "
                           "Reflect</div><div class='ai-reflect-text'>**想法**</div></div>\n"
                           "<div class='comments'><div class='comments-title'>补记</div>\n"
                           "<div class='comment-item'>补一句</div>\n</div>\n"
                           "<div class='tags'><span class='tag'>#a</span> <span "
                           "class='tag'>#b</span> </div>\n"));
}

void EntryExportTest::htmlPhotos() {
    QStringList asked;
    const EntryExport::PhotoCheck readable = [&](const QString& name) {
        // Records each question, so the test can show that the photos are checked once each and in
        // order.
        asked << name;
        return !name.startsWith("missing");
    };
    const QString body = bodyOf(EntryExport::html(
        content("", {}, {}, {}, {"a.png", "b.PNG", "missing.jpg", "c.jpg"}), readable));
    QCOMPARE(asked, (QStringList{"a.png", "b.PNG", "missing.jpg", "c.jpg"}));
    const auto img = [](const char* name) {
        return QString("<img class='photo' src='quillmere-export://photo/%1' />\n").arg(name);
    };
    // The refused photo leaves no trace, and the others keep their order and the case of their
    // names.
    QCOMPARE(body, QString("<div class='entry-date'>2024年3月5日 星期二 09:07</div>\n") +
                       img("a.png") + img("b.PNG") + img("c.jpg"));
}

void EntryExportTest::htmlEscapesEveryUserText() {
    const QString hostile = "<img src=x onerror=alert(1)>&";
    const QString page = EntryExport::html(content(hostile, {hostile}, {hostile}, hostile),
                                           [](const QString&) { return false; });
    QVERIFY(!page.contains("<img src=x"));
    // Four places take the string: text, tag, comment and reflection. A lower count means one of
    // them skipped the escaping.
    QCOMPARE(page.count("&lt;img src=x onerror=alert(1)&gt;&amp;"), 4);
    // Text that already looks escaped is escaped again, so the reader sees the characters the user
    // typed.
    QCOMPARE(ExportHTML::escape(u"&lt;"), QString("&amp;lt;"));
}

void EntryExportTest::handOffText_data() {
    QTest::addColumn<QStringList>("comments");
    QTest::addColumn<QString>("persona");
    QTest::addColumn<QString>("expected");
    const QString head = "以下是我 2024年3月5日 09:07 的日记：\n\n今天很好";
    QTest::newRow("no comments") << QStringList() << "你是倾听者"
                                 << head + "\n\n---\n请用以下角色回复：\n你是倾听者";
    QTest::newRow("comments") << QStringList{"一", "二"} << "你是倾听者"
                              << head + "\n\n补记：\n一\n二\n\n---\n请用以下角色回复：\n你是倾听者";
    // The role heading and its newline stay even when no persona follows.
    QTest::newRow("empty persona") << QStringList() << "" << head + "\n\n---\n请用以下角色回复：\n";
}

void EntryExportTest::handOffText() {
    QFETCH(QStringList, comments);
    QFETCH(QString, persona);
    QFETCH(QString, expected);
    // The tag "t" and the reflection "r" are passed in but appear in no expected text: the
    // hand-off carries only date, text, comments and persona.
    QCOMPARE(EntryExport::handOffText(content("今天很好", {"t"}, comments, "r"), persona),
             expected);
}

void EntryExportTest::handOffURL() {
    QCOMPARE(EntryExport::handOffURL(true), EntryExport::claudeAppURL());
    QCOMPARE(EntryExport::handOffURL(false), QUrl("https://claude.ai/new"));
    QCOMPARE(EntryExport::claudeAppURL().scheme(), QString("claude"));
}

// Runs with a QCoreApplication and no GUI, so the export code tested here must work without one.
QTEST_GUILESS_MAIN(EntryExportTest)
#include "tst_entryexport.moc"

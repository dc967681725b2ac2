// Inline Markdown inside a block: emphasis, strikethrough, code, links,
// escapes and references, and what stays plain.
#include <random>

#include <QtTest>

#include "TestSandbox.h"
#include "markdown/MarkdownInline.h"

namespace {

// Plain runs as written, styled runs as {flags:text}, links as {→url:text}.
QString describe(const MarkdownInline::InlineText& inlineText) {
    // The flag letters come out in a fixed order (s, e, x, c, then the link), so one expected
    // string matches one combination of styles: strong text linking to u reads {s→u:b}.
    // Neighbouring plain runs are not told apart here; where runs begin and end is checked by
    // runsCoverTheText.
    QString out;
    for (const MarkdownInline::Run& run : inlineText.runs) {
        const QString text = inlineText.text.mid(run.start, run.length);
        QString flags;
        if (run.style & MarkdownInline::strong)
            flags += 's';
        if (run.style & MarkdownInline::emphasis)
            flags += 'e';
        if (run.style & MarkdownInline::strikethrough)
            flags += 'x';
        if (run.style & MarkdownInline::code)
            flags += 'c';
        // A run refers to its link by index into links, and a negative index means no link. Index
        // 0 is a real link, hence >= 0 rather than a truth test.
        if (run.link >= 0)
            flags += QStringLiteral("→") + inlineText.links[run.link];
        out += flags.isEmpty() ? text : '{' + flags + ':' + text + '}';
    }
    return out;
}

} // namespace

// Qt Test calls the private slots in turn. A slot with a _data partner runs once per row the
// partner adds, and a failing row does not stop the rows after it.
class MarkdownInlineTest : public QObject {
    Q_OBJECT
public:
    // Qt Test calls initMain before it creates the application object, so the sandbox is in place
    // before any slot runs.
    static void initMain() { TestSandbox::install(); }

private slots:
    void parsesInlineRules_data();
    void parsesInlineRules();
    void runsCoverTheText();
    void veryLongSourceStaysPlain();
    void survivesRandomInput();
    void opensOnlyWebAndMailLinks_data();
    void opensOnlyWebAndMailLinks();
};

// The expected column uses the notation of describe. Column names and types must match the QFETCH
// calls in parsesInlineRules, or the fetch aborts the test.
void MarkdownInlineTest::parsesInlineRules_data() {
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("expected");

    QTest::newRow("plain") << "just text"
                           << "just text";
    QTest::newRow("strong") << "a **b** c"
                            << "a {s:b} c";
    QTest::newRow("strong underscores") << "__b__"
                                        << "{s:b}";
    QTest::newRow("emphasis star") << "*em*"
                                   << "{e:em}";
    QTest::newRow("emphasis underscore") << "_em_"
                                         << "{e:em}";
    QTest::newRow("strong emphasis") << "***both***"
                                     << "{se:both}";
    // Styles are flattened rather than nested: the inner b carries both flags, and the strong text
    // around it is split into two runs.
    QTest::newRow("nested") << "**a *b* c**"
                            << "{s:a }{se:b}{s: c}";
    QTest::newRow("strikethrough") << "~~gone~~"
                                   << "{x:gone}";
    QTest::newRow("single tilde") << "~gone~"
                                  << "{x:gone}";
    // Tildes work singly or in pairs, and the opener must be as long as the closer. Three in a
    // row, or one against two in the next row, stay as text.
    QTest::newRow("three tildes stay") << "~~~a~~~"
                                       << "~~~a~~~";
    QTest::newRow("mismatched tildes") << "~a~~"
                                       << "~a~~";
    QTest::newRow("code") << "use `let x`"
                          << "use {c:let x}";
    QTest::newRow("code keeps markers") << "`**not bold**`"
                                        << "{c:**not bold**}";
    // A two-backtick fence lets a single backtick be content. The one space next to each fence is
    // dropped, so the code is "a ` b" without outer spaces.
    QTest::newRow("double backtick code") << "`` a ` b ``"
                                          << "{c:a ` b}";
    QTest::newRow("unmatched backtick") << "a ` b"
                                        << "a ` b";
    QTest::newRow("unclosed strong") << "**open"
                                     << "**open";
    QTest::newRow("spaced stars") << "a * b * c"
                                  << "a * b * c";
    // Underscores between letters do not open emphasis, which keeps identifiers intact. Stars in
    // the same position do, as the next row shows with 2*3*4.
    QTest::newRow("intraword underscores") << "snake_case_name"
                                           << "snake_case_name";
    QTest::newRow("intraword stars") << "2*3*4"
                                     << "2{e:3}4";
    // Three stars open and only two close. The two nearest the text form the strong run and the
    // outermost one is left as a plain character.
    QTest::newRow("leftover opener") << "***a**"
                                     << "*{s:a}";
    QTest::newRow("Chinese around strong")
        << QString::fromUtf8("今天**很开心**呀") << QString::fromUtf8("今天{s:很开心}呀");
    QTest::newRow("link") << "see [site](https://example.com)"
                          << "see {→https://example.com:site}";
    QTest::newRow("link with title") << "[a](https://x.org \"t\")"
                                     << "{→https://x.org:a}";
    // Angle brackets allow a space inside the destination, and it is kept as a space rather than
    // percent-encoded.
    QTest::newRow("link in angle brackets") << "[a](<https://x.org/a b>)"
                                            << "{→https://x.org/a b:a}";
    QTest::newRow("styled link text") << "[a **b**](u)"
                                      << "{→u:a }{s→u:b}";
    QTest::newRow("two links") << "[a](x) and [b](y)"
                               << "{→x:a} and {→y:b}";
    // The inner link wins. The outer brackets and "(y)" then fall back to plain text around it.
    QTest::newRow("no link in a link") << "[[a](x)](y)"
                                       << "[{→x:a}](y)";
    QTest::newRow("unclosed link") << "[a]("
                                   << "[a](";
    QTest::newRow("brackets alone") << "[a] b"
                                    << "[a] b";
    // An image leaves only its alternative text, as a plain run without a link; c.png appears
    // nowhere in the described result.
    QTest::newRow("image shows its text") << "![cat](c.png)"
                                          << "cat";
    QTest::newRow("autolink") << "<https://x.org>"
                              << "{→https://x.org:https://x.org}";
    // The mailto: prefix goes into the destination only, while the shown text stays the bare
    // address.
    QTest::newRow("email autolink") << "<me@x.org>"
                                    << "{→mailto:me@x.org:me@x.org}";
    QTest::newRow("html stays as written") << "<b>raw</b>"
                                           << "<b>raw</b>";
    QTest::newRow("script stays as written") << "<script>alert(1)</script>"
                                             << "<script>alert(1)</script>";
    // After C++ unescaping the source is \*not\* \[x\]. Each backslash disappears and the
    // character after it is plain text, whereas the next row keeps a backslash that stands before
    // a letter.
    QTest::newRow("escapes") << "\\*not\\* \\[x\\]"
                             << "*not* [x]";
    QTest::newRow("backslash before letter") << "a\\b"
                                             << "a\\b";
    // Covers named, decimal and hexadecimal references. The decoded < and > are text and do not
    // start a tag, and &nbsp; becomes U+00A0, not an ordinary space.
    QTest::newRow("references") << "&amp; &lt;b&gt; &#39; &#x4E2D; &nbsp;"
                                << QString::fromUtf8("& <b> ' 中 \u00A0");
    QTest::newRow("unknown reference") << "&bogus; &#;"
                                       << "&bogus; &#;";
    QTest::newRow("line breaks stay") << "a\n**b**\nc"
                                      << "a\n{s:b}\nc";
    QTest::newRow("empty") << ""
                           << "";
}

void MarkdownInlineTest::parsesInlineRules() {
    QFETCH(QString, source);
    QFETCH(QString, expected);
    QCOMPARE(describe(MarkdownInline::parse(source)), expected);
}

// Runs must tile the shown text: the first starts at 0, each starts where the one before ended,
// none is empty, and the last ends at the text's end. The second and third sources have competing
// markers, where a leftover star or underscore could easily open a gap.
void MarkdownInlineTest::runsCoverTheText() {
    const QString sources[] = {"**a** _b_ ~~c~~ `d` [e](f) <g@h.io> &amp;", "*[*a*](b)*", "_*_*"};
    for (const QString& source : sources) {
        const MarkdownInline::InlineText parsed = MarkdownInline::parse(source);
        int position = 0;
        for (const MarkdownInline::Run& run : parsed.runs) {
            QCOMPARE(run.start, position);
            QVERIFY(run.length > 0);
            position += run.length;
        }
        QCOMPARE(position, parsed.text.size());
    }
}

void MarkdownInlineTest::veryLongSourceStaysPlain() {
    // One character over the limit is enough to skip inline parsing: the stars come back unchanged
    // as a single plain run.
    const QString source = QString(MarkdownInline::maximumSourceLength + 1, QLatin1Char('*'));
    const MarkdownInline::InlineText parsed = MarkdownInline::parse(source);
    QCOMPARE(parsed.text, source);
    QCOMPARE(parsed.runs.size(), 1);
    QCOMPARE(parsed.runs.first().style, quint8(MarkdownInline::plain));

    // Just below the bound, hostile nesting still parses quickly.
    QString nested;
    // This makes 3000 × 4 = 12000 characters in which no bracket is ever closed, so a parser that
    // searches again from every opener would take quadratic time.
    for (int i = 0; i < 3000; ++i)
        nested += QStringLiteral("*a [");
    QElapsedTimer timer;
    timer.start();
    MarkdownInline::parse(nested);
    QVERIFY2(timer.elapsed() < 1000, "pathological input took too long");
}

void MarkdownInlineTest::survivesRandomInput() {
    // Random runs of the characters that mean something inline, plus text,
    // surrogate pairs and line breaks: never a crash, and runs always cover
    // the text exactly.
    const QString alphabet =
        QStringLiteral("*_~`[]()<>!&#;\\:/@ .aZ9\n") + QString::fromUtf8("中😀");
    // The fixed seed gives the same 3000 sources on every run, since the standard defines the
    // output of mt19937, so a failing round can be repeated.
    std::mt19937 random(7);
    for (int round = 0; round < 3000; ++round) {
        QString source;
        // Lengths run from 0 to 59, so the empty source is among the rounds.
        const int length = int(random() % 60);
        // Picks one UTF-16 unit at a time. The emoji takes up two units of the alphabet, so its
        // halves can also land in the source alone or in the wrong order.
        for (int i = 0; i < length; ++i)
            source += alphabet.mid(int(random() % alphabet.size()), 1);
        const MarkdownInline::InlineText parsed = MarkdownInline::parse(source);
        int position = 0;
        for (const MarkdownInline::Run& run : parsed.runs) {
            QCOMPARE(run.start, position);
            QVERIFY(run.length > 0);
            // Only the upper bound is checked, because a run without a link has a negative index.
            QVERIFY(run.link < parsed.links.size());
            position += run.length;
        }
        QCOMPARE(position, parsed.text.size());
    }
}

void MarkdownInlineTest::opensOnlyWebAndMailLinks_data() {
    QTest::addColumn<QString>("destination");
    QTest::addColumn<bool>("openable");
    QTest::newRow("https") << "https://example.com/a?b=1" << true;
    QTest::newRow("http") << "http://example.com" << true;
    // The scheme is compared without regard to case.
    QTest::newRow("upper-case scheme") << "HTTPS://example.com" << true;
    QTest::newRow("mailto") << "mailto:me@example.com" << true;
    QTest::newRow("javascript") << "javascript:alert(1)" << false;
    QTest::newRow("file") << "file:///etc/passwd" << false;
    QTest::newRow("custom scheme") << "claude://new" << false;
    QTest::newRow("relative") << "notes/today" << false;
    // An accepted scheme is not enough: a web link needs a host, and a mailto link, in the next
    // row, needs something after the colon.
    QTest::newRow("http without host") << "http:///path" << false;
    QTest::newRow("empty mailto") << "mailto:" << false;
    QTest::newRow("empty") << "" << false;
}

void MarkdownInlineTest::opensOnlyWebAndMailLinks() {
    QFETCH(QString, destination);
    QFETCH(bool, openable);
    QCOMPARE(MarkdownInline::isOpenableLink(destination), openable);
}

QTEST_GUILESS_MAIN(MarkdownInlineTest)
#include "tst_markdowninline.moc"

// The block rules of the journal's Markdown dialect: every line form and the
// edge cases of fences and tables.
#include <random>

#include <QtTest>

#include "TestSandbox.h"
#include "markdown/MarkdownBlocks.h"
#include "markdown/MarkdownDocument.h"

namespace {

// One readable line per block, so a failing row shows what was parsed.
QStringList describe(const QList<MarkdownBlock>& blocks) {
    // A row can tell apart only what is written here: the kind, the text, a heading's level and a
    // table's cells. The lines keep the order of the blocks, so a block that is missing, doubled
    // or moved fails the row too.
    QStringList lines;
    for (const MarkdownBlock& block : blocks) {
        // There is no default case: a kind without its own case adds no line, and its blocks would
        // drop out of the comparison unnoticed.
        switch (block.kind) {
        case MarkdownBlock::Kind::heading:
            // The level goes in before the text. The text is then inserted last, so a "%1" typed
            // in a heading is not taken for a placeholder.
            lines << QStringLiteral("h%1:%2").arg(block.level).arg(block.text);
            break;
        case MarkdownBlock::Kind::quote:
            lines << "quote:" + block.text;
            break;
        case MarkdownBlock::Kind::codeBlock:
            lines << "code:" + block.text;
            break;
        case MarkdownBlock::Kind::listItem:
            lines << "item:" + block.text;
            break;
        case MarkdownBlock::Kind::paragraph:
            lines << "para:" + block.text;
            break;
        case MarkdownBlock::Kind::table: {
            // The header becomes the first row, so "| a |" above "| 1 | 2 | 3 |" reads
            // "table:a;1|2|3". Cells are joined by bars and rows by semicolons, without padding
            // short rows.
            QStringList rows{block.header.join('|')};
            for (const QStringList& row : block.rows)
                rows << row.join('|');
            lines << "table:" + rows.join(';');
            break;
        }
        case MarkdownBlock::Kind::horizontalRule:
            lines << "rule";
            break;
        }
    }
    return lines;
}

} // namespace

// Qt Test runs the private slots in their declared order and calls a slot once per row of the slot
// with the same name plus "_data". The first two pairs pin exact results for short inputs; the
// last two slots check rules that must hold over many inputs.
class MarkdownBlocksTest : public QObject {
    Q_OBJECT
public:
    // QTEST_GUILESS_MAIN calls this static method before it creates the application object, so the
    // sandbox is in place before any Qt application code runs.
    static void initMain() { TestSandbox::install(); }

private slots:
    void parsesEveryLineForm_data();
    void parsesEveryLineForm();
    void splitsTableRows_data();
    void splitsTableRows();
    void survivesRandomInput();
    void readingOnFromTheSettledPartMatchesReadingWhole();
};

void MarkdownBlocksTest::parsesEveryLineForm_data() {
    // Names and types of the columns must match the QFETCH lines in parsesEveryLineForm, and each
    // row streams its values in this order.
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("blocks");

    // Nothing to show.
    QTest::newRow("empty") << "" << QStringList{};
    QTest::newRow("blank lines only") << "\n  \n\t\n" << QStringList{};

    // Headings.
    QTest::newRow("h1") << "# One" << QStringList{"h1:One"};
    QTest::newRow("h2") << "## Two" << QStringList{"h2:Two"};
    QTest::newRow("h3") << "### Three" << QStringList{"h3:Three"};
    // Three levels are the limit. A fourth hash makes the whole line a paragraph, and its hashes
    // stay in the text.
    QTest::newRow("four hashes") << "#### Four" << QStringList{"para:#### Four"};
    QTest::newRow("hash then letter") << "#tag" << QStringList{"para:#tag"};
    // The marker needs a blank behind it, so a hash at the end of the line is plain text.
    QTest::newRow("hash alone") << "#" << QStringList{"para:#"};
    QTest::newRow("text after marker not trimmed again")
        << "#  spaced" << QStringList{"h1: spaced"};
    QTest::newRow("ideographic space is a blank")
        << QString::fromUtf8("\u3000# 标题") << QStringList{QString::fromUtf8("h1:标题")};

    // List items.
    QTest::newRow("dash") << "- a" << QStringList{"item:a"};
    QTest::newRow("star") << "* b" << QStringList{"item:b"};
    QTest::newRow("numbered") << "12. c" << QStringList{"item:c"};
    QTest::newRow("numbered with tab") << "3.\td" << QStringList{"item:d"};
    // Any Unicode digit counts as a number, here an Arabic-Indic three. The number itself is
    // dropped from the item's text.
    QTest::newRow("non-ASCII digits") << QString::fromUtf8("٣. e") << QStringList{"item:e"};
    QTest::newRow("paren number") << "1) x" << QStringList{"para:1) x"};
    QTest::newRow("number without blank") << "1.x" << QStringList{"para:1.x"};
    QTest::newRow("plus") << "+ x" << QStringList{"para:+ x"};
    QTest::newRow("indented item is not nested") << "    - deep" << QStringList{"item:deep"};

    // Rules.
    QTest::newRow("dashes") << "---" << QStringList{"rule"};
    QTest::newRow("stars") << "***" << QStringList{"rule"};
    QTest::newRow("underscores") << "___" << QStringList{"rule"};
    QTest::newRow("rule with trailing blank") << "--- " << QStringList{"rule"};
    // A rule is exactly three equal characters once outer blanks are gone. Here the first star and
    // its blank match the item marker instead, which leaves "* *" as the text.
    QTest::newRow("spaced stars are an item") << "* * *" << QStringList{"item:* *"};
    QTest::newRow("four dashes") << "----" << QStringList{"para:----"};

    // Quotes.
    QTest::newRow("quote") << "> said" << QStringList{"quote:said"};
    QTest::newRow("quote without blank") << ">said" << QStringList{"para:>said"};
    QTest::newRow("two quotes stay two") << "> a\n> b" << QStringList{"quote:a", "quote:b"};

    // Paragraphs.
    QTest::newRow("lines never join") << "one\ntwo" << QStringList{"para:one", "para:two"};
    QTest::newRow("br forms") << "a<br>b<br/>c<br />d" << QStringList{"para:a\nb\nc\nd"};
    QTest::newRow("upper-case br stays") << "a<BR>b" << QStringList{"para:a<BR>b"};
    // Lines are cut at "\n" alone and the heading keeps its "\r". A trim that also removed
    // carriage returns would change this row.
    QTest::newRow("carriage return stays") << "# a\r\nb" << QStringList{"h1:a\r", "para:b"};
    QTest::newRow("bar inside a line") << "a | b" << QStringList{"para:a | b"};

    // Fenced code.
    QTest::newRow("fence with language")
        << "```swift\nlet a = 1\n  **b** # c\n```" << QStringList{"code:let a = 1\n  **b** # c"};
    // A closed fence gives a block even with no lines inside.
    QTest::newRow("empty fence pair") << "```\n```" << QStringList{"code:"};
    // A fence counts only in the first column. Headings, items and table lines may be indented, a
    // fence may not.
    QTest::newRow("indented fence is text") << " ```\nx" << QStringList{"para:```", "para:x"};
    QTest::newRow("unclosed fence runs to the end")
        << "intro\n```\na\n\n| b |" << QStringList{"para:intro", "code:a\n\n| b |"};
    // An opening fence with nothing after it, not even a newline, gives no block. One newline
    // more, as in the next row, and an empty code block appears.
    QTest::newRow("lone fence at the end") << "text\n```" << QStringList{"para:text"};
    QTest::newRow("open fence and an empty line") << "```\n" << QStringList{"code:"};

    // Tables.
    QTest::newRow("table") << "| a | b |\n|---|:-:|\n| 1 | 2 |" << QStringList{"table:a|b;1|2"};
    QTest::newRow("ragged table") << "| a |\n| 1 | 2 | 3 |" << QStringList{"table:a;1|2|3"};
    // Separator lines are dropped, and a table left without a row gives no block. That is why
    // survivesRandomInput can demand a header of every table.
    QTest::newRow("separator alone") << "|---|:--|" << QStringList{};
    QTest::newRow("lone bar") << "|" << QStringList{};
    // The header is the first line that is not a separator, wherever the separator stands.
    QTest::newRow("separator first") << "|---|\n| a |\n| 1 |" << QStringList{"table:a;1"};
    QTest::newRow("separator between rows") << "|a|\n|1|\n|--|\n|2|" << QStringList{"table:a;1;2"};
    QTest::newRow("blank line splits tables") << "|a|\n\n|b|" << QStringList{"table:a", "table:b"};
    QTest::newRow("br in a cell") << "| x<br/>y |" << QStringList{"table:x\ny"};
    QTest::newRow("text ends a table") << "|a|\nafter" << QStringList{"table:a", "para:after"};
    // The fence is checked before the bar: "|b|" between the fences is code and does not continue
    // the table.
    QTest::newRow("fence ends a table")
        << "|a|\n```\n|b|\n```" << QStringList{"table:a", "code:|b|"};
    QTest::newRow("indented table line") << "   | a |" << QStringList{"table:a"};

    // A mixed entry.
    QTest::newRow("mixed") << "# 今天\n\n散步了。\n- 买菜\n1. 做饭\n> 好天气\n---\n| 项 | 值 "
                              "|\n|--|--|\n| 步数 | 8000 |"
                           << QStringList{QString::fromUtf8("h1:今天"),
                                          QString::fromUtf8("para:散步了。"),
                                          QString::fromUtf8("item:买菜"),
                                          QString::fromUtf8("item:做饭"),
                                          QString::fromUtf8("quote:好天气"),
                                          "rule",
                                          QString::fromUtf8("table:项|值;步数|8000")};
}

void MarkdownBlocksTest::parsesEveryLineForm() {
    QFETCH(QString, text);
    QFETCH(QStringList, blocks);
    // For lists QCOMPARE reports the first index that differs, which points straight at the wrong
    // block.
    QCOMPARE(describe(MarkdownBlocks::parseBlocks(text)), blocks);
}

void MarkdownBlocksTest::splitsTableRows_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<QStringList>("cells");
    QTest::newRow("outer bars") << "| a | b |" << QStringList{"a", "b"};
    QTest::newRow("no trailing bar") << "| a | b" << QStringList{"a", "b"};
    QTest::newRow("empty cells stay") << "| a || c |" << QStringList{"a", "", "c"};
    // The outer bars are removed first, and what is left between them is one empty cell. The
    // result is never an empty list, even for the single bar below, for which parseBlocks gives no
    // block at all.
    QTest::newRow("only bars") << "||" << QStringList{""};
    QTest::newRow("single bar") << "|" << QStringList{""};
    QTest::newRow("cells trimmed of tabs") << "|\ta\t|" << QStringList{"a"};
    QTest::newRow("br in cells") << "| a<br>b | c<br />d |" << QStringList{"a\nb", "c\nd"};
}

void MarkdownBlocksTest::splitsTableRows() {
    QFETCH(QString, line);
    QFETCH(QStringList, cells);
    QCOMPARE(MarkdownBlocks::splitTableRow(line), cells);
}

void MarkdownBlocksTest::survivesRandomInput() {
    // Random lines made of the characters that start blocks: never a crash,
    // headings stay within three levels, tables always have a header.
    const QString alphabet = QStringLiteral("#>-*_|`:1. \t\r\na<br/>");
    // The fixed seed, and plain modulo instead of a library distribution, give the same 3000 texts
    // on every run and platform, so a failure can be repeated.
    std::mt19937 random(11);
    for (int round = 0; round < 3000; ++round) {
        QString text;
        // Lengths run from 0 to 79, so the empty text is among them.
        const int length = int(random() % 80);
        for (int i = 0; i < length; ++i)
            text += alphabet[int(random() % alphabet.size())];
        for (const MarkdownBlock& block : MarkdownBlocks::parseBlocks(text)) {
            if (block.kind == MarkdownBlock::Kind::heading)
                QVERIFY(block.level >= 1 && block.level <= 3);
            if (block.kind == MarkdownBlock::Kind::table)
                QVERIFY(!block.header.isEmpty());
        }
    }
}

// A text that grows (a streaming reply) is read again only from its settled
// part on: cut anywhere, the two readings are the same, and the settled part
// never reaches into the last line, which may still grow.
void MarkdownBlocksTest::readingOnFromTheSettledPartMatchesReadingWhole() {
    // The sample holds each kind of block, a blank line inside a closed fence, and a last fence
    // that stays open. Cuts therefore also fall inside markers, between table rows and within
    // code.
    const QString text = QStringLiteral(
        "# 标题\n段落 **粗体** 和 [链接](https://example.com)\n- 一\n1. 二\n> 引用\n\n"
        "| a | b |\n|---|---|\n| 1 | 2<br>3 |\n结束表格\n```js\nlet x = 1;\n\n```\n"
        "***\n```\n没有关上的代码\n| 不是表格 |");
    const MarkdownDocument whole = MarkdownDocument::parse(text);
    // Both ends count: cut 0 starts from an empty document, and the last cut appends nothing.
    for (qsizetype cut = 0; cut <= text.size(); ++cut) {
        const QStringView before = QStringView(text).left(cut);
        const MarkdownDocument first = MarkdownDocument::parse(before);
        // Without a newline lastIndexOf gives -1, so the bound is 0 and nothing may be settled
        // yet. With "# 标题\n段" the newline is at 4, and at most 5 characters are settled.
        QVERIFY(first.settledLength <= before.lastIndexOf(u'\n') + 1);
        QVERIFY(first.settledParts <= first.parts.size());
        // The second argument is the whole grown text, not just the added piece.
        const MarkdownDocument grown = MarkdownDocument::parseAppended(first, text);
        QVERIFY2(grown.parts == whole.parts, qPrintable(QString::number(cut)));
        // The settled marks must match as well, so that a grown document can be the start of the
        // next reading.
        QCOMPARE(grown.settledLength, whole.settledLength);
        QCOMPARE(grown.settledParts, whole.settledParts);
    }
}

// Parsing needs no window, so a QCoreApplication is enough. The moc include below is needed
// because the Q_OBJECT class is declared in a .cpp file.
QTEST_GUILESS_MAIN(MarkdownBlocksTest)
#include "tst_markdownblocks.moc"

// The Markdown editor's formatting commands on a text and its selection.
#include <QtTest>

#include "TestSandbox.h"
#include "markdown/MarkdownFormatting.h"

// Lets a QVariant hold the action, which addColumn and QFETCH rely on. The macro has to stand
// outside any namespace and before the first use of the type as a column.
Q_DECLARE_METATYPE(MarkdownEditAction)

class MarkdownFormattingTest : public QObject {
    Q_OBJECT
public:
    static void initMain() { TestSandbox::install(); }

private slots:
    void appliesCommands_data();
    void appliesCommands();
    void commandsEqualByCaseAndLevel();
};

void MarkdownFormattingTest::appliesCommands_data() {
    // Text, location, length and action go in; the new text and the selection after the edit come
    // out. Positions count UTF-16 units from the start of the whole text, not of the line.
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("location");
    QTest::addColumn<int>("length");
    QTest::addColumn<MarkdownEditAction>("action");
    QTest::addColumn<QString>("result");
    QTest::addColumn<int>("selectedLocation");
    QTest::addColumn<int>("selectedLength");

    using A = MarkdownEditAction;
    // Inline markers.
    QTest::newRow("bold, nothing selected")
        << "" << 0 << 0 << A::bold() << QString::fromUtf8("**粗体文本**") << 2 << 4;
    // The selection stays on the word and moves by the opening marker: 6 + 2 = 8, with the length
    // still 5.
    QTest::newRow("bold on a word")
        << "hello world" << 6 << 5 << A::bold() << "hello **world**" << 8 << 5;
    // Inline commands do not toggle. Markers already around the selection are left alone and a
    // second pair goes inside them.
    QTest::newRow("bold twice wraps again")
        << "**world**" << 2 << 5 << A::bold() << "****world****" << 4 << 5;
    // With nothing selected a placeholder is inserted and selected, so typing replaces it: 2 + 1 =
    // 3, four characters long.
    QTest::newRow("italic at the end")
        << "ab" << 2 << 0 << A::italic() << QString::fromUtf8("ab*斜体文本*") << 3 << 4;
    QTest::newRow("strikethrough on a word")
        << "a word" << 2 << 4 << A::strikethrough() << "a ~~word~~" << 4 << 4;
    QTest::newRow("strikethrough, nothing selected")
        << "" << 0 << 0 << A::strikethrough() << QString::fromUtf8("~~删除线文本~~") << 2 << 5;
    QTest::newRow("inline code, nothing selected")
        << "x" << 1 << 0 << A::inlineCode() << QString::fromUtf8("x`代码`") << 2 << 2;
    QTest::newRow("link, nothing selected")
        << "" << 0 << 0 << A::link() << QString::fromUtf8("[链接文本](url)") << 7 << 3;
    // The word becomes the link's text and "url" is selected, as the part still to be filled in.
    // It starts behind "go [word](", at 10.
    QTest::newRow("link on a word")
        << "go word" << 3 << 4 << A::link() << "go [word](url)" << 10 << 3;

    // Line prefixes.
    QTest::newRow("h2 replaces h1") << "# Title" << 3 << 0 << A::heading(2) << "## Title" << 3 << 0;
    // The same command on a line that already has its prefix takes the prefix away. The cursor
    // moves back by its three characters, from 5 to 2.
    QTest::newRow("same heading removes it")
        << "## Title" << 5 << 0 << A::heading(2) << "Title" << 2 << 0;
    // The cursor stood inside the removed prefix. 1 - 2 would be negative and is held at the start
    // of the line.
    QTest::newRow("removal keeps the cursor at the line start")
        << "- a" << 1 << 0 << A::bulletList() << "a" << 0 << 0;
    // After a prefix is set, the cursor goes right behind it, wherever it was in the line: from 4
    // to 2 here.
    QTest::newRow("quote replaces a heading") << "## T" << 4 << 0 << A::quote() << "> T" << 2 << 0;
    QTest::newRow("bullet replaces a number")
        << "1. item" << 7 << 0 << A::bulletList() << "- item" << 2 << 0;
    QTest::newRow("number replaces another number")
        << "23. x" << 0 << 0 << A::numberedList() << "1. x" << 3 << 0;
    QTest::newRow("bullet on a plain line")
        << "plain" << 2 << 0 << A::bulletList() << "- plain" << 2 << 0;
    // The line is found from the cursor. It starts at 6, so the cursor ends at 6 + 2 = 8.
    QTest::newRow("second line") << "first\nsecond" << 8 << 0 << A::heading(1) << "first\n# second"
                                 << 8 << 0;
    QTest::newRow("empty last line") << "a\n" << 2 << 0 << A::bulletList() << "a\n- " << 4 << 0;
    QTest::newRow("empty text") << "" << 0 << 0 << A::quote() << "> " << 2 << 0;
    // The tab variant is recognised as a prefix but is not the same as "# ", so it is replaced and
    // not removed.
    QTest::newRow("heading prefix with a tab")
        << "#\tT" << 0 << 0 << A::heading(1) << "# T" << 2 << 0;
    QTest::newRow("seven hashes are no prefix")
        << "####### x" << 0 << 0 << A::heading(1) << "# ####### x" << 2 << 0;
    // Only the line where the selection starts is changed, and the selection shrinks to a cursor.
    QTest::newRow("selection length is ignored")
        << "ab\ncd" << 1 << 3 << A::heading(1) << "# ab\ncd" << 2 << 0;

    // A bare marker at the end of a line is not a prefix: the lines stay apart.
    QTest::newRow("bare hash keeps the next line")
        << "#\nnext" << 0 << 0 << A::heading(2) << "## #\nnext" << 3 << 0;
    // If the newline counted as the blank after the number, "1.\n" would be replaced and the
    // result would be "- next".
    QTest::newRow("bare number keeps the next line")
        << "1.\nnext" << 0 << 0 << A::bulletList() << "- 1.\nnext" << 2 << 0;
    QTest::newRow("bare dash keeps the next line")
        << "-\nx" << 1 << 0 << A::quote() << "> -\nx" << 2 << 0;

    // A selection from outside the text is clamped.
    QTest::newRow("selection past the end")
        << "ab" << 5 << 3 << A::bold() << QString::fromUtf8("ab**粗体文本**") << 4 << 4;
}

void MarkdownFormattingTest::appliesCommands() {
    QFETCH(QString, text);
    QFETCH(int, location);
    QFETCH(int, length);
    QFETCH(MarkdownEditAction, action);
    QFETCH(QString, result);
    QFETCH(int, selectedLocation);
    QFETCH(int, selectedLength);

    // The command returns a change and leaves the text as it is; appliedTo then builds the new
    // text. The selection afterwards refers to that new text.
    const TextEdit edit = MarkdownFormatting::edit(text, {location, length}, action);
    QCOMPARE(edit.appliedTo(text), result);
    QCOMPARE(edit.selectionAfter.location, selectedLocation);
    QCOMPARE(edit.selectionAfter.length, selectedLength);
}

void MarkdownFormattingTest::commandsEqualByCaseAndLevel() {
    QVERIFY(MarkdownEditAction::heading(2) == MarkdownEditAction::heading(2));
    QVERIFY(!(MarkdownEditAction::heading(2) == MarkdownEditAction::heading(3)));
    // The level counts only for headings, so a stray 7 on a bold action makes no difference.
    QVERIFY(MarkdownEditAction::bold() == (MarkdownEditAction{MarkdownEditAction::Kind::bold, 7}));
    QVERIFY(!(MarkdownEditAction::bold() == MarkdownEditAction::italic()));
}

QTEST_GUILESS_MAIN(MarkdownFormattingTest)
#include "tst_markdownformatting.moc"

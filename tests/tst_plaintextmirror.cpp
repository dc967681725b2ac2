// The exact text behind a plain-text editor, after edits made through a real
// text document: only the edited stretch changes.
#include <QAbstractTextDocumentLayout>
#include <QTextCursor>
#include <QTextDocument>
#include <QtTest>

#include "platform/PlainTextMirror.h"

// Keeps a PlainTextMirror beside a QTextDocument and checks that the mirror still holds the exact
// stored text after an edit, although the document turns several kinds of break into one. Each row
// gives a stored text, a stretch to replace and the text typed there. The test loads both sides,
// confirms that they agree, records where the edit starts and then hands the document's raw text
// to the mirror.
class PlainTextMirrorTest : public QObject {
    Q_OBJECT
private slots:
    void editsChangeOnlyWhatTheyTouch_data();
    void editsChangeOnlyWhatTheyTouch();
};

void PlainTextMirrorTest::editsChangeOnlyWhatTheyTouch_data() {
    QTest::addColumn<QString>("stored");
    // A CR LF pair is one position in the document: in "one\r\ntwo" the break is at 3 and "two"
    // covers 4 to 7.
    QTest::addColumn<int>("from"); // document positions of the replaced stretch
    QTest::addColumn<int>("to");
    QTest::addColumn<QString>("typed"); // "\n" is a typed line break
    QTest::addColumn<QString>("expected");
    const QString nbsp = QString(QChar(0x00a0)), ls = QString(QChar(0x2028));
    QTest::newRow("appending keeps every kind of break")
        << "a" + nbsp + "b" + ls + "c\r\nd\re\u2029f\n"
        << 12 << 12 << "!"
        << "a" + nbsp + "b" + ls + "c\r\nd\re\u2029f\n!";
    QTest::newRow("a line replaced between CR LF breaks") << "one\r\ntwo\r\nthree" << 4 << 7 << "二"
                                                          << "one\r\n二\r\nthree";
    QTest::newRow("a typed break is LF") << "a\r\nb" << 1 << 1 << "\n"
                                         << "a\n\r\nb";
    // Positions 1 to 2 hold the single document break, behind which the stored text has two
    // characters; leaving either one would be wrong.
    QTest::newRow("a deleted CR LF break goes whole") << "a\r\nb" << 1 << 2 << ""
                                                      << "ab";
    // Shift+Return, or a pasted line separator: the text knows only LF.
    QTest::newRow("a typed line separator is LF") << "ab" << 1 << 1 << ls << "a\nb";
    QTest::newRow("a pasted no-break space stays") << "x" << 1 << 1 << "1" + nbsp + "2"
                                                   << "x1" + nbsp + "2";
    QTest::newRow("everything replaced") << "a\r\nb" << 0 << 3 << "c"
                                         << "c";
}

void PlainTextMirrorTest::editsChangeOnlyWhatTheyTouch() {
    QFETCH(QString, stored);
    QFETCH(int, from);
    QFETCH(int, to);
    QFETCH(QString, typed);
    QFETCH(QString, expected);
    QTextDocument document;
    PlainTextMirror mirror;
    mirror.reset(stored);
    document.setPlainText(stored);
    QCOMPARE(document.toRawText(), PlainTextMirror::documentForm(stored));
    // Without an edit the mirror must return the stored text, even though the raw text it receives
    // has lost the difference between the breaks.
    mirror.documentChanged(document.toRawText());
    QCOMPARE(mirror.text(), stored);

    document.documentLayout(); // as in an editor: it reports where edits happen
    // Watching starts after setPlainText, so loading the text does not count as an edit; -1 stands
    // for no edit yet.
    qsizetype editStart = -1;
    connect(&document, &QTextDocument::contentsChange, this,
            [&](int position, int, int) { PlainTextMirror::noteEdit(editStart, position); });
    QTextCursor cursor(&document);
    cursor.setPosition(from);
    cursor.setPosition(to, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    // Breaks are entered as new blocks, as the Return key does. "\n" splits into two empty
    // strings, giving one block and no text; an empty string gives one empty piece, a plain
    // deletion.
    const QStringList lines = typed.split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (i > 0)
            cursor.insertBlock();
        cursor.insertText(lines[i]);
    }
    // The removal and the insertions reach the mirror as one change, with the start that noteEdit
    // gathered from their signals.
    mirror.documentChanged(document.toRawText(), editStart);
    QCOMPARE(mirror.text(), expected);
}

QTEST_MAIN(PlainTextMirrorTest)
#include "tst_plaintextmirror.moc"

// The Markdown layout without a widget: blocks stacked 10 apart, text laid
// out as written (never as markup), the positions, words and copied text
// across blocks, and a growing text laying out only what changed.
#include <memory>

#include <QtTest>

#include "LineBreakWork.h"
#include "TestSandbox.h"
#include "markdown/MarkdownLayoutEngine.h"
#include "platform/style/TextStyle.h"

namespace {

std::unique_ptr<MarkdownLayoutEngine> layoutOf(const QString& text) {
    auto engine = std::make_unique<MarkdownLayoutEngine>();
    engine->setStyle({Fonts::font(TextStyle::body), Qt::black, Qt::red, Qt::black});
    engine->setText(text);
    return engine;
}

} // namespace

class MarkdownLayoutTest : public QObject {
    Q_OBJECT
public:
    static void initMain() { TestSandbox::install(); }

private slots:
    void stacksBlocksTenApart();
    void emptyTextTakesNoSpace();
    void showsMarkupAsWritten();
    void lineLimitCutsWholeLines();
    void appendedTextKeepsEarlierBlocksInPlace();
    void findsPositionsAndWordsAcrossBlocks();
    void longUnbrokenRunLaysOutInProportion_data();
    void longUnbrokenRunLaysOutInProportion();
    void growingParagraphLaysOutOnlyItsEnd();
};

void MarkdownLayoutTest::stacksBlocksTenApart() {
    const auto engine =
        layoutOf("# Title\nplain line\n- item\n> quote\n---\n|a|b|\n|1|2|\n```\ncode\n```");
    const QList<QRectF> rects = engine->layoutAt(400).blockRects;
    QCOMPARE(rects.size(), 7);
    for (int i = 1; i < rects.size(); ++i)
        QCOMPARE(rects[i].top() - rects[i - 1].bottom(), 10.0);
    QCOMPARE(engine->heightForWidth(400), int(std::ceil(rects.last().bottom())));
    // A level-1 heading is larger than a paragraph and has 8 above it.
    QVERIFY(rects[0].height() > rects[1].height());
    QCOMPARE(rects[4].height(), 9.0); // a rule: 4, the line, 4
    // Narrower means taller (text wraps).
    const auto wrapped =
        layoutOf(QString(40, QLatin1Char('w')) + " " + QString(40, QLatin1Char('w')));
    QVERIFY(wrapped->heightForWidth(120) > wrapped->heightForWidth(2000));
}

void MarkdownLayoutTest::lineLimitCutsWholeLines() {
    const auto engine = layoutOf("# 标题\n一\n二\n三\n四\n五\n六\n七");
    const QList<QRectF> rects = engine->layoutAt(300).blockRects;
    // Six lines end with the sixth block (a heading is a line too).
    QCOMPARE(engine->heightOfLines(300, 6), int(std::ceil(rects[5].bottom())));
    QCOMPARE(engine->heightOfLines(300, 20), engine->heightForWidth(300));
}

void MarkdownLayoutTest::emptyTextTakesNoSpace() {
    const auto engine = layoutOf("\n   \n");
    QCOMPARE(engine->heightForWidth(300), 0);
    QVERIFY(engine->document().parts.isEmpty());
}

void MarkdownLayoutTest::showsMarkupAsWritten() {
    const auto engine =
        layoutOf("<b>not bold</b> <img src=x onerror=alert(1)>\n```\n**kept** # too\n```");
    QCOMPARE(engine->layoutAt(400).plainText(),
             QStringLiteral("<b>not bold</b> <img src=x onerror=alert(1)>\n**kept** # too"));
}

void MarkdownLayoutTest::appendedTextKeepsEarlierBlocksInPlace() {
    const auto engine = layoutOf("# Reply\nfirst");
    const QList<QRectF> before = engine->layoutAt(400).blockRects;
    const qint64 laidOut = engine->laidOutCharacters();
    engine->setText("# Reply\nfirst\nsecond piece");
    const QList<QRectF> after = engine->layoutAt(400).blockRects;
    QCOMPARE(after.size(), 3);
    QCOMPARE(after.mid(0, 2), before);
    // Only the new block was laid out.
    QCOMPARE(engine->laidOutCharacters() - laidOut, qint64(QStringLiteral("second piece").size()));
}

void MarkdownLayoutTest::findsPositionsAndWordsAcrossBlocks() {
    const auto engine = layoutOf("first block\n**second** block\n|a|b|");
    const MarkdownLayout& layout = engine->layoutAt(400);
    const QList<QRectF> rects = layout.blockRects;
    // Markers take no positions; one position separates blocks and cells.
    QCOMPARE(layout.plainText(), QStringLiteral("first block\nsecond block\na\tb"));
    QCOMPARE(layout.documentLength, int(layout.plainText().size()));
    QCOMPARE(layout.positionAt(QPointF(0, rects[1].center().y())), 12);
    QCOMPARE(layout.positionAt(QPointF(0, rects.last().bottom() + 50)), layout.documentLength);
    QCOMPARE(layout.wordAt(14), std::make_pair(12, 18));
    QCOMPARE(layout.textBetween(6, 18), QStringLiteral("block\nsecond"));
    QCOMPARE(layout.textBetween(22, layout.documentLength), QStringLiteral("ck\na\tb"));
}

void MarkdownLayoutTest::longUnbrokenRunLaysOutInProportion_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("copied");
    QString letters(400'000, QLatin1Char('a'));
    QString hex;
    hex.reserve(400'000);
    for (int i = 0; hex.size() < 400'000; ++i)
        hex += QString::number((i * 2654435761u) & 0xffffffffu, 16).rightJustified(8, u'0');
    QTest::newRow("paragraph of one letter") << letters << letters;
    QTest::newRow("paragraph of hex") << "hash: " + hex << "hash: " + hex;
    QTest::newRow("list item") << "- " + hex << hex;
    QTest::newRow("quote") << "> " + letters << letters;
    QTest::newRow("code block") << "```\n" + hex + "\n```" << hex;
    QTest::newRow("table cell") << "|" + letters.left(100'000) + "|b|"
                                << letters.left(100'000) + "\tb";
}

// 400 KB without a break opportunity costs the line breaker work in
// proportion to its length, its lines are full, and it copies exactly.
void MarkdownLayoutTest::longUnbrokenRunLaysOutInProportion() {
    QFETCH(QString, text);
    QFETCH(QString, copied);
    const auto engine = layoutOf(text);
    const MarkdownLayout& layout = engine->layoutAt(300);
    qint64 work = 0;
    for (const MarkdownLayout::Piece& piece : layout.pieces)
        work += lineBreakWork(*piece.layout);
    QVERIFY2(work <= 4 * copied.size(),
             qPrintable(QStringLiteral("%1 characters read for %2").arg(work).arg(copied.size())));

    QCOMPARE(layout.plainText(), copied);
    QCOMPARE(layout.documentLength, int(copied.size()));
    QCOMPARE(layout.textBetween(0, layout.documentLength), copied);
    // Each line but a piece's last is full, and a line copies as it shows.
    for (const MarkdownLayout::Piece& piece : layout.pieces) {
        for (int i = 0; i + 1 < piece.layout->lineCount(); i += 97) {
            const QTextLine line = piece.layout->lineAt(i);
            QVERIFY2(line.naturalTextWidth() >= 0.9 * piece.rect.width(),
                     qPrintable(QString::number(line.naturalTextWidth())));
            const auto startOf = [&](const QTextLine& shown) {
                return layout.positionAt(piece.origin + QPointF(0, shown.y() + shown.height() / 2));
            };
            const QString shown =
                piece.layout->text().mid(line.textStart(), line.textLength()).remove(QChar(0x200B));
            QCOMPARE(layout.textBetween(startOf(line), startOf(piece.layout->lineAt(i + 1))),
                     shown);
        }
    }
}

// A reply that grows as one long paragraph lays out only its end each time,
// and ends up laid out as if it had come whole.
void MarkdownLayoutTest::growingParagraphLaysOutOnlyItsEnd() {
    const QString words = QStringLiteral("今天的风很大，我们沿着河边走了很久 and talked a lot. ");
    QString text;
    MarkdownLayoutEngine engine;
    engine.setStyle({Fonts::font(TextStyle::body), Qt::black, Qt::red, Qt::black});
    while (text.size() < 100'000) {
        for (int i = 0; i < 12; ++i)
            text += words;
        engine.setText(text);
        engine.layoutAt(300);
    }
    QVERIFY2(engine.laidOutCharacters() <= 5 * text.size(),
             qPrintable(QStringLiteral("%1 characters laid out for %2")
                            .arg(engine.laidOutCharacters())
                            .arg(text.size())));
    const auto whole = layoutOf(text);
    const MarkdownLayout& grown = engine.layoutAt(300);
    const MarkdownLayout& fresh = whole->layoutAt(300);
    QCOMPARE(grown.height, fresh.height);
    QCOMPARE(grown.plainText(), text.trimmed()); // a paragraph's blanks at its end are not shown
    const auto lineStarts = [](const MarkdownLayout& layout) {
        QList<qreal> tops;
        for (const MarkdownLayout::Piece& piece : layout.pieces) {
            for (int i = 0; i < piece.layout->lineCount(); ++i)
                tops << piece.origin.y() + piece.layout->lineAt(i).y();
        }
        return tops;
    };
    QCOMPARE(lineStarts(grown), lineStarts(fresh));
    // A line starts with the same text either way.
    for (qreal y : {5.0, grown.height / 3, grown.height / 2, grown.height - 5})
        QCOMPARE(grown.positionAt(QPointF(0, y)), fresh.positionAt(QPointF(0, y)));
}

QTEST_MAIN(MarkdownLayoutTest)
#include "tst_markdownlayout.moc"

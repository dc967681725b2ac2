// The Markdown layout without a widget: blocks stacked 10 apart, text laid
// out as written (never as markup), the positions, words and copied text
// across blocks, and a growing text laying out only what changed.
#include <memory>

#include <QtTest>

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

QTEST_MAIN(MarkdownLayoutTest)
#include "tst_markdownlayout.moc"

// The Markdown renderer on screen: what it draws, selection and copy across
// blocks, links that open only for http, https and mailto. The layout itself
// is tested without a widget in tst_markdownlayout.
#include <QClipboard>
#include <QGuiApplication>
#include <QtTest>

#include "TestSandbox.h"
#include "markdown/ui/MarkdownBlockText.h"
#include "platform/URLOpener.h"
#include "platform/style/TextStyle.h"

// The tests drive a real widget. Those that only need pixels or a selection never show it; those
// that send keys or mouse events first wait until its window is exposed.
class MarkdownBlockTextTest : public QObject {
    Q_OBJECT
public:
    static void initMain() { TestSandbox::install(); }

private slots:
    void initTestCase();
    void cleanupTestCase();
    void selectsAndCopiesAcrossBlocks();
    void dragSelectsFromOneBlockIntoTheNext();
    void opensOnlyWebAndMailLinks_data();
    void opensOnlyWebAndMailLinks();
    void restylingKeepsTheParsedTextAndSelection();
    void codeReadsOnADarkTheme();
    void emojiFormIsDrawnInColour();

private:
    // Filled by the recorder from initTestCase and shared by all rows, so a test that counts
    // openings must clear it first.
    QList<QUrl> m_opened; // what the browser or mail program was asked to open
};

void MarkdownBlockTextTest::initTestCase() {
    // Installed once for the whole class. Links that pass the scheme check end in this list
    // instead of starting a browser or mail program.
    URLOpener::setRecorder({[this](const QUrl& url) {
                                m_opened << url;
                                return true;
                            },
                            {}});
}

void MarkdownBlockTextTest::cleanupTestCase() {
    // The recorder holds a pointer to this object, so it is replaced by an empty one before the
    // object is gone.
    URLOpener::setRecorder({});
}

void MarkdownBlockTextTest::codeReadsOnADarkTheme() {
    // A card of the midnight theme: light text on navy; the widget's own
    // palette still has the default black text.
    const QColor navy(0x23, 0x2D, 0x4F);
    MarkdownBlockText view("```\nWWWW code\n```", QColor(0xE0, 0xE0, 0xE0),
                           QColor(0x7C, 0x83, 0xFF));
    // A plain widget does not paint its Window colour by itself. Without this the navy set below
    // would not be filled in behind the text.
    view.setAutoFillBackground(true);
    QPalette palette = view.palette();
    palette.setColor(QPalette::Window, navy);
    view.setPalette(palette);
    view.resize(300, view.heightForWidth(300));
    const QImage image = view.grab().toImage();
    int light = 0;
    // Lightness runs from 0 to 255: the navy has 57, the given text colour 224, and black letters
    // would have 0. The limit of 160 therefore counts the light letters and not the card.
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            light += image.pixelColor(x, y).lightness() > 160;
    QVERIFY2(light > 30, qPrintable(QString::number(light))); // the code's letters stand out
}

void MarkdownBlockTextTest::emojiFormIsDrawnInColour() {
    // "⚠" alone is a black-and-white symbol in the Chinese font; "⚠️" asks
    // for the colour emoji.
    const auto saturated = [](const QString& text) {
        // Black, white and the greys between them have no saturation, so a saturated pixel can
        // come only from a coloured glyph.
        MarkdownBlockText view(text, Qt::black, Qt::black);
        view.setBaseFont(Fonts::system(40));
        view.setAutoFillBackground(true);
        QPalette palette = view.palette();
        palette.setColor(QPalette::Window, Qt::white);
        view.setPalette(palette);
        view.resize(200, view.heightForWidth(200));
        const QImage image = view.grab().toImage();
        int count = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                count += image.pixelColor(x, y).hsvSaturation() > 120;
        return count;
    };
    // The two strings differ only in U+FE0F, the selector for the emoji form, so the difference in
    // colour comes from it alone.
    QCOMPARE(saturated(QStringLiteral("\u26A0 错误")), 0);
    QVERIFY(saturated(QStringLiteral("\u26A0\uFE0F 错误")) > 100);
}

void MarkdownBlockTextTest::selectsAndCopiesAcrossBlocks() {
    MarkdownBlockText view("# Title\n**bold** text\n|a|b|\n|1|2|", Qt::black, Qt::red);
    view.resize(400, 300);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QVERIFY(!view.hasSelection());
    // Key events are handled by the focused widget, and both shortcuts below depend on it.
    view.setFocus();
    QTest::keyClick(&view, Qt::Key_A, Qt::ControlModifier);
    QVERIFY(view.hasSelection());
    // Markers are not copied; table cells are separated by tabs.
    const QString expected = QStringLiteral("Title\nbold text\na\tb\n1\t2");
    // Checked before the clipboard, so a failure shows whether the selection or the copying is
    // wrong.
    QCOMPARE(view.selectedText(), expected);
    QTest::keyClick(&view, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), expected);
}

void MarkdownBlockTextTest::dragSelectsFromOneBlockIntoTheNext() {
    MarkdownBlockText view("first block\nsecond block", Qt::black, Qt::red);
    view.resize(400, 200);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    // The points come from the laid-out blocks, so the test does not depend on the height of a
    // line in the current font.
    const QList<QRectF> rects = view.blockRects();
    const QPoint start(1, int(rects[0].center().y()));
    const QPoint end(int(rects[1].left() + 30), int(rects[1].center().y()));
    QTest::mousePress(&view, Qt::LeftButton, {}, start);
    // The first move stays in the first block and the second crosses into the next, as a real drag
    // would.
    QTest::mouseMove(&view, QPoint(start.x() + 40, start.y()));
    QTest::mouseMove(&view, end);
    QTest::mouseRelease(&view, Qt::LeftButton, {}, end);
    // How many letters fit into 30 pixels depends on the font, so only the first letter of the
    // second block is required.
    QVERIFY2(view.selectedText().startsWith(QStringLiteral("first block\ns")),
             qPrintable(view.selectedText()));
}

void MarkdownBlockTextTest::opensOnlyWebAndMailLinks_data() {
    QTest::addColumn<QString>("destination");
    QTest::addColumn<bool>("opens");
    QTest::newRow("https") << "https://example.com/a" << true;
    QTest::newRow("mailto") << "mailto:me@example.com" << true;
    QTest::newRow("javascript") << "javascript:alert(1)" << false;
    QTest::newRow("file") << "file:///etc/passwd" << false;
    QTest::newRow("app scheme") << "claude://new" << false;
}

void MarkdownBlockTextTest::opensOnlyWebAndMailLinks() {
    QFETCH(QString, destination);
    QFETCH(bool, opens);
    m_opened.clear();
    MarkdownBlockText view("[open me](" + destination + ")", Qt::black, Qt::red);
    view.resize(400, 100);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    // The spy must exist before the click, since it records only signals sent after it was made.
    QSignalSpy activated(&view, &MarkdownBlockText::linkActivated);
    const QPoint onLink(10, int(view.blockRects().first().center().y()));
    // The destination is reported for refused schemes too. The scheme is judged on the click,
    // which then neither emits linkActivated nor opens anything.
    QCOMPARE(view.linkAt(onLink), destination);
    QTest::mouseClick(&view, Qt::LeftButton, {}, onLink);
    QCOMPARE(activated.size(), opens ? 1 : 0);
    QCOMPARE(m_opened.size(), opens ? 1 : 0);
    if (opens)
        QCOMPARE(m_opened.first(), QUrl(destination));
    // Beside the link's text nothing is a link.
    QVERIFY(view.linkAt(QPoint(390, onLink.y())).isEmpty());
}

void MarkdownBlockTextTest::restylingKeepsTheParsedTextAndSelection() {
    MarkdownBlockText view("# Title\nbody", Qt::black, Qt::red);
    view.resize(400, 200);
    view.selectAll();
    // The address of the parts stands for their identity: if it is unchanged after restyling, the
    // list was not built anew. constData is used because it never detaches a shared list.
    const MarkdownDocument::Part* parsed = view.document().parts.constData();
    // New colours and fonts redo the layout, but the same text is not read again.
    view.setForegroundColor(Qt::blue);
    view.setAccentColor(Qt::green);
    view.setBaseFont(QFont(view.baseFont().family(), 30));
    // Setting an equal text must keep the parts and the selection. The different text further down
    // must replace the parts and clear the selection.
    view.setText("# Title\nbody");
    QCOMPARE(view.document().parts.constData(), parsed);
    QVERIFY(view.hasSelection());
    QCOMPARE(view.selectedText(), QStringLiteral("Title\nbody"));
    view.setText("other");
    QVERIFY(!view.hasSelection());
    QCOMPARE(view.document().parts.size(), 1);
}

// Widgets need a QApplication, which QTEST_MAIN creates here.
QTEST_MAIN(MarkdownBlockTextTest)
#include "tst_markdownblocktext.moc"

// The flow layout: where items go (as a rule) and the QLayout that applies it.
#include <QWidget>
#include <QtTest>

#include "TestSandbox.h"
#include "entries/FlowArrangement.h"
#include "entries/ui/FlowLayout.h"

// Tests the flow layout in two steps. The table feeds sizes to FlowArrangement::arrange(), which
// needs no widgets, and compares the points and the total size; the last test then checks that
// FlowLayout gives real widgets the same places. Spacing follows each item, the last in a line
// included, so it counts in the total width but not in deciding whether an item still fits.
class FlowLayoutTest : public QObject {
    Q_OBJECT
public:
    static void initMain() { TestSandbox::install(); }

private slots:
    void arranges_data();
    void arranges();
    void layoutPlacesWidgetsAtTheirIdealSizes();
};

void FlowLayoutTest::arranges_data() {
    QTest::addColumn<QList<QSizeF>>("sizes");
    QTest::addColumn<double>("maxWidth");
    QTest::addColumn<double>("spacing");
    QTest::addColumn<QList<QPointF>>("points");
    QTest::addColumn<QSizeF>("size");

    QTest::newRow("nothing") << QList<QSizeF>{} << 100.0 << 6.0 << QList<QPointF>{} << QSizeF(0, 0);
    // The third item would start at 92 and end at 132, past 100, so it goes to y = 20 + 6. The
    // width 92 is twice 40 + 6.
    QTest::newRow("third wraps") << QList<QSizeF>{{40, 20}, {40, 20}, {40, 20}} << 100.0 << 6.0
                                 << QList<QPointF>{{0, 0}, {46, 0}, {0, 26}} << QSizeF(92, 46);
    // The second item ends at 53 + 47 = 100, which still fits; the spacing after it brings the
    // width to 106.
    QTest::newRow("ending exactly on the width stays")
        << QList<QSizeF>{{47, 20}, {47, 20}} << 100.0 << 6.0 << QList<QPointF>{{0, 0}, {53, 0}}
        << QSizeF(106, 20);
    // An item too wide for a line stays at the top instead of leaving an empty line above it.
    QTest::newRow("one item wider than the width")
        << QList<QSizeF>{{150, 20}} << 100.0 << 6.0 << QList<QPointF>{{0, 0}} << QSizeF(156, 20);
    // The second line starts below the 25 high item, at 25 + 6 = 31.
    QTest::newRow("lines are as tall as their tallest")
        << QList<QSizeF>{{30, 10}, {30, 25}, {30, 10}, {30, 5}} << 70.0 << 6.0
        << QList<QPointF>{{0, 0}, {36, 0}, {0, 31}, {36, 31}} << QSizeF(72, 41);
    QTest::newRow("no width: a line each")
        << QList<QSizeF>{{30, 10}, {30, 10}, {30, 10}} << 0.0 << 6.0
        << QList<QPointF>{{0, 0}, {0, 16}, {0, 32}} << QSizeF(36, 42);
    QTest::newRow("no spacing") << QList<QSizeF>{{50, 10}, {50, 10}, {1, 10}} << 100.0 << 0.0
                                << QList<QPointF>{{0, 0}, {50, 0}, {0, 10}} << QSizeF(100, 20);
}

void FlowLayoutTest::arranges() {
    QFETCH(QList<QSizeF>, sizes);
    QFETCH(double, maxWidth);
    QFETCH(double, spacing);
    QFETCH(QList<QPointF>, points);
    QFETCH(QSizeF, size);
    const FlowArrangement arrangement = FlowArrangement::arrange(sizes, maxWidth, spacing);
    QCOMPARE(arrangement.points, points);
    QCOMPARE(arrangement.size, size);
}

void FlowLayoutTest::layoutPlacesWidgetsAtTheirIdealSizes() {
    QWidget container;
    auto* layout = new FlowLayout(6, &container);
    QList<QWidget*> items;
    for (int width : {40, 40, 40}) {
        auto* item = new QWidget(&container);
        item->setFixedSize(width, 20);
        layout->addWidget(item);
        items << item;
    }
    QVERIFY(layout->hasHeightForWidth());
    QCOMPARE(layout->heightForWidth(100), 46);
    QCOMPARE(layout->heightForWidth(200), 20);
    QCOMPARE(layout->minimumSize().width(), 0); // never widens its container

    // Positions are relative to the rectangle's corner: 10 + 46 = 56 across and 5 + 26 = 31 down.
    layout->setGeometry(QRect(10, 5, 100, 46));
    QCOMPARE(items[0]->geometry(), QRect(10, 5, 40, 20));
    QCOMPARE(items[1]->geometry(), QRect(56, 5, 40, 20));
    QCOMPARE(items[2]->geometry(), QRect(10, 31, 40, 20));

    // A hidden item takes no place.
    items[1]->hide();
    layout->setGeometry(QRect(0, 0, 100, 46));
    QCOMPARE(items[2]->pos(), QPoint(46, 0));
}

QTEST_MAIN(FlowLayoutTest)
#include "tst_flowlayout.moc"

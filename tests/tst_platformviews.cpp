// Our stand-ins for the platform's views: every symbol the screens name is
// drawn, the navigation stack pushes and pops pages, and spring animations
// end on their target.
#include <QLabel>
#include <QSignalSpy>
#include <QtTest>

#include "TestSandbox.h"
#include "platform/style/Spring.h"
#include "platform/ui/NavigationStack.h"
#include "platform/ui/Painting.h"
#include "platform/ui/SystemSymbols.h"

namespace {

// The names the screens use, throughout the app.
const QStringList kAppSymbols{"book.fill",
                              "book.closed",
                              "book.closed.fill",
                              "plus",
                              "pencil",
                              "trash",
                              "pencil.circle",
                              "trash.circle",
                              "chevron.left",
                              "checkmark",
                              "xmark",
                              "xmark.circle",
                              "xmark.circle.fill",
                              "checkmark.circle.fill",
                              "heart.fill",
                              "star.fill",
                              "leaf.fill",
                              "camera",
                              "camera.fill",
                              "paintbrush.fill",
                              "graduationcap.fill",
                              "briefcase.fill",
                              "house.fill",
                              "airplane",
                              "figure.run",
                              "music.note",
                              "sparkles",
                              "photo",
                              "photo.on.rectangle",
                              "magnifyingglass",
                              "tag",
                              "calendar",
                              "gearshape",
                              "stop.fill",
                              "arrow.up",
                              "arrow.up.circle.fill",
                              "arrow.down.circle",
                              "arrow.right.circle",
                              "doc.text",
                              "doc.richtext",
                              "doc.on.doc",
                              "text.quote",
                              "bold",
                              "italic",
                              "strikethrough",
                              "list.bullet",
                              "list.number",
                              "link",
                              "chevron.left.forwardslash.chevron.right",
                              "exclamationmark.triangle",
                              "exclamationmark.bubble",
                              "bubble.left",
                              "brain.head.profile",
                              "heart.text.clipboard",
                              "internaldrive",
                              "cpu",
                              "globe",
                              "moon.fill",
                              "cloud.fill",
                              "bolt.fill",
                              "circle.dashed",
                              "icloud",
                              "checkmark.icloud.fill",
                              "xmark.icloud.fill",
                              "ellipsis",
                              "pencil.line",
                              "arrow.up.left.and.arrow.down.right"};

int inkedPixels(const QImage& image, QColor* colour = nullptr) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (pixel.alpha() > 200)
                ++count;
            if (pixel.alpha() == 255 && colour)
                *colour = pixel;
        }
    }
    return count;
}

} // namespace

class PlatformViewsTest : public QObject {
    Q_OBJECT
public:
    static void initMain() { TestSandbox::install(); }

private slots:
    void everyAppSymbolIsDrawn_data();
    void everyAppSymbolIsDrawn();
    void symbolsDifferFromOneAnother();
    void unknownSymbolDrawsAPlaceholder();
    void navigationStackPushesAndPops();
    void springAnimationEndsOnItsTarget();
    void textIsCutToItsLines();
};

void PlatformViewsTest::everyAppSymbolIsDrawn_data() {
    QTest::addColumn<QString>("name");
    for (const QString& name : kAppSymbols)
        QTest::newRow(qPrintable(name)) << name;
}

void PlatformViewsTest::everyAppSymbolIsDrawn() {
    QFETCH(QString, name);
    QVERIFY(SystemSymbols::isKnown(name));
    const QColor tint(0x20, 0x80, 0xC0);
    const QImage image = SystemSymbols::pixmap(name, tint, 48, 1.0).toImage();
    QCOMPARE(image.size(), QSize(48, 48));
    QColor seen;
    const int inked = inkedPixels(image, &seen);
    QVERIFY2(inked > 20, qPrintable(QStringLiteral("%1 inked pixels").arg(inked)));
    QVERIFY(inked < 48 * 48 * 0.8);   // a glyph, not a filled square
    QCOMPARE(seen.rgb(), tint.rgb()); // drawn in the caller's colour
    QVERIFY(!SystemSymbols::icon(name, tint).isNull());
}

void PlatformViewsTest::symbolsDifferFromOneAnother() {
    QHash<QByteArray, QString> seen;
    for (const QString& name : kAppSymbols) {
        const QImage image = SystemSymbols::pixmap(name, Qt::black, 32, 1.0).toImage();
        const QByteArray key(reinterpret_cast<const char*>(image.constBits()), image.sizeInBytes());
        QVERIFY2(!seen.contains(key),
                 qPrintable(name + QStringLiteral(" looks like ") + seen.value(key)));
        seen.insert(key, name);
    }
}

void PlatformViewsTest::unknownSymbolDrawsAPlaceholder() {
    QVERIFY(!SystemSymbols::isKnown(QStringLiteral("no.such.symbol")));
    QVERIFY(!SystemSymbols::isKnown(QStringLiteral("no.such.circle")));
    const QImage image =
        SystemSymbols::pixmap(QStringLiteral("no.such.symbol"), Qt::black, 32, 1.0).toImage();
    QVERIFY(inkedPixels(image) > 0); // never nothing
}

void PlatformViewsTest::navigationStackPushesAndPops() {
    auto* root = new QLabel(QStringLiteral("root"));
    NavigationStack stack(root);
    QSignalSpy changed(&stack, &NavigationStack::pathChanged);
    QCOMPARE(stack.depth(), 1);
    QPointer<QWidget> first = new QLabel(QStringLiteral("first"));
    QPointer<QWidget> second = new QLabel(QStringLiteral("second"));
    stack.push(first);
    stack.push(second);
    QCOMPARE(stack.depth(), 3);
    QCOMPARE(stack.top(), second.data());
    QCOMPARE(stack.currentWidget(), second.data());
    stack.pop();
    QCOMPARE(stack.top(), first.data());
    QCOMPARE(stack.currentWidget(), first.data());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!second); // a popped page goes
    stack.push(second = new QLabel);
    stack.popToRoot();
    QCOMPARE(stack.depth(), 1);
    QCOMPARE(stack.currentWidget(), root);
    stack.pop(); // the root stays
    QCOMPARE(stack.depth(), 1);
    QCOMPARE(changed.size(), 5);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!first && !second);
}

void PlatformViewsTest::springAnimationEndsOnItsTarget() {
    SpringAnimation animation(Spring{0.3, 0.6});
    QList<double> values;
    connect(&animation, &QVariantAnimation::valueChanged, this,
            [&](const QVariant& value) { values << value.toDouble(); });
    animation.animateTo(0.0, 1.0);
    QTRY_COMPARE_WITH_TIMEOUT(animation.state(), QAbstractAnimation::Stopped, 3000);
    QCOMPARE(values.last(), 1.0);
    QVERIFY(*std::max_element(values.begin(), values.end()) > 1.0); // a bouncy spring overshoots

    // Retargeting a running spring starts from where it is.
    animation.animateTo(0.0, 10.0);
    QTest::qWait(50);
    const double now = animation.currentValue().toDouble();
    animation.animateTo(0.0, -5.0);
    QCOMPARE(animation.startValue().toDouble(), now);
}

void PlatformViewsTest::textIsCutToItsLines() {
    QFont font;
    font.setPixelSize(12);
    const QString text = QStringLiteral("很长的一段文字").repeated(30);
    const double line = QFontMetricsF(font).lineSpacing();
    QCOMPARE(Painting::textHeight(text, font, 200, 2), 2 * line);
    QVERIFY(Painting::textHeight(text, font, 200, 0) > 3 * line);
    QCOMPARE(Painting::textHeight(QStringLiteral("短"), font, 200, 2), line);
}

QTEST_MAIN(PlatformViewsTest)
#include "tst_platformviews.moc"

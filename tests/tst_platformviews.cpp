// Our stand-ins for the platform's views: every symbol the screens name is
// drawn, the navigation stack pushes and pops pages, and spring animations
// end on their target.
#include <cmath>
#include <memory>

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QtTest>

#include "FileDialogStart.h"
#include "TestSandbox.h"
#include "platform/AppLocale.h"
#include "platform/style/Spring.h"
#include "platform/style/SystemColors.h"
#include "platform/style/TextStyle.h"
#include "platform/ui/NavigationStack.h"
#include "platform/ui/PhotoPicker.h"
#include "platform/ui/Sheet.h"
#include "platform/ui/StripScroller.h"
#include "platform/ui/grouped/GroupedList.h"
#include "platform/ui/grouped/SectionCard.h"
#include "platform/ui/painted/Painting.h"
#include "platform/ui/painted/SystemSymbols.h"
#include "platform/ui/painted/WrappingLabel.h"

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

// A plain window of one colour, shown, to present sheets on.
std::unique_ptr<QWidget> makeWindow(QSize size) {
    // The fixed white background gives grabbed pixels a known colour whatever the desktop theme.
    // The caller owns the window, and with it the sheets that are presented on it as child
    // widgets.
    auto window = std::make_unique<QWidget>();
    window->setAutoFillBackground(true);
    QPalette palette = window->palette();
    palette.setColor(QPalette::Window, Qt::white);
    window->setPalette(palette);
    window->resize(size);
    window->show();
    return window;
}

// Content that reports unsaved changes, as the editors do.
class Editor : public QWidget {
    Q_OBJECT
    Q_PROPERTY(bool hasUnsavedChanges MEMBER unsaved)
public:
    // Readable by name as the property hasUnsavedChanges, so a sheet need not know this class.
    // MEMBER reads the field itself, so a test can flip it between two clicks without a setter.
    bool unsaved = false;
};

// Counts pixels with alpha above 200, which leaves out the faint edges of antialiased shapes. The
// colour is taken from fully opaque pixels, the last one winning, because blending changes partly
// covered ones. If there is none, the caller's colour stays as it was.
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

// Drives each widget the way a user or a screen would, with real clicks, wheel turns and resizes,
// and then reads geometry, signals or grabbed pixels. The tests share no state, so each builds its
// own widgets. Where a result arrives through the event loop the test waits with a QTRY macro or
// sends the pending events itself; a plain check there would run too early.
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
    void sheetDimsTheWindowAndFollowsItsSize_data();
    void sheetDimsTheWindowAndFollowsItsSize();
    void backdropClickDismissesOnlyWhatMayBeSwipedAway();
    void coverFromInsideASheetCoversTheWindow();
    void wrappingLabelBreaksLongWordsAndNeverWidens();
    void wrappingLabelWithRoomKeepsOneLine_data();
    void wrappingLabelWithRoomKeepsOneLine();
    void sectionCardRulesOnlyBetweenShownRows();
    void stripScrollsWithVerticalWheelAndDrag();
    void emojiAreDrawnInColour();
    void qtsOwnTextsAreChinese();
    void photoPickerOpensInThePicturesFolder_data();
    void photoPickerOpensInThePicturesFolder();
};

void PlatformViewsTest::everyAppSymbolIsDrawn_data() {
    QTest::addColumn<QString>("name");
    // Each symbol is its own row, named after the symbol, so one missing drawing is reported by
    // name and the others are still tested.
    for (const QString& name : kAppSymbols)
        QTest::newRow(qPrintable(name)) << name;
}

void PlatformViewsTest::everyAppSymbolIsDrawn() {
    QFETCH(QString, name);
    QVERIFY(SystemSymbols::isKnown(name));
    const QColor tint(0x20, 0x80, 0xC0);
    // With a scale of 1.0 the 48-point symbol has 48 x 48 pixels, on which the limits below are
    // based.
    const QImage image = SystemSymbols::pixmap(name, tint, 48, 1.0).toImage();
    QCOMPARE(image.size(), QSize(48, 48));
    QColor seen;
    const int inked = inkedPixels(image, &seen);
    QVERIFY2(inked > 20, qPrintable(QStringLiteral("%1 inked pixels").arg(inked)));
    // 48 x 48 is 2304 pixels, so a glyph may ink up to about 1843 of them.
    QVERIFY(inked < 48 * 48 * 0.8);   // a glyph, not a filled square
    // If no pixel was fully opaque, seen is still the default colour, whose rgb is black, and the
    // comparison with the blue tint fails.
    QCOMPARE(seen.rgb(), tint.rgb()); // drawn in the caller's colour
    QVERIFY(!SystemSymbols::icon(name, tint).isNull());
}

void PlatformViewsTest::symbolsDifferFromOneAnother() {
    QHash<QByteArray, QString> seen;
    for (const QString& name : kAppSymbols) {
        // Size and colour are the same for all names, so two equal images mean two equal shapes.
        const QImage image = SystemSymbols::pixmap(name, Qt::black, 32, 1.0).toImage();
        // This constructor copies the bytes, which the key needs because the image is gone at the
        // end of each round.
        const QByteArray key(reinterpret_cast<const char*>(image.constBits()), image.sizeInBytes());
        QVERIFY2(!seen.contains(key),
                 qPrintable(name + QStringLiteral(" looks like ") + seen.value(key)));
        seen.insert(key, name);
    }
}

void PlatformViewsTest::unknownSymbolDrawsAPlaceholder() {
    QVERIFY(!SystemSymbols::isKnown(QStringLiteral("no.such.symbol")));
    // Real names such as "xmark.circle" end this way too; a familiar ending must not make an
    // unknown name known.
    QVERIFY(!SystemSymbols::isKnown(QStringLiteral("no.such.circle")));
    const QImage image =
        SystemSymbols::pixmap(QStringLiteral("no.such.symbol"), Qt::black, 32, 1.0).toImage();
    // A mistyped name should be visible on the screen instead of leaving an empty spot.
    QVERIFY(inkedPixels(image) > 0); // never nothing
}

void PlatformViewsTest::navigationStackPushesAndPops() {
    auto* root = new QLabel(QStringLiteral("root"));
    NavigationStack stack(root);
    QSignalSpy changed(&stack, &NavigationStack::pathChanged);
    QCOMPARE(stack.depth(), 1);
    // QPointer turns null when its widget is destroyed, which lets the test see that the stack
    // deletes the pages it was given.
    QPointer<QWidget> first = new QLabel(QStringLiteral("first"));
    QPointer<QWidget> second = new QLabel(QStringLiteral("second"));
    stack.push(first);
    stack.push(second);
    // The root counts as a level, so two pushed pages make a depth of 3.
    QCOMPARE(stack.depth(), 3);
    QCOMPARE(stack.top(), second.data());
    QCOMPARE(stack.currentWidget(), second.data());
    stack.pop();
    QCOMPARE(stack.top(), first.data());
    QCOMPARE(stack.currentWidget(), first.data());
    // Popped pages are deleted later, and no event loop runs here, so the deferred deletions have
    // to be delivered by hand before the pointer is checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!second); // a popped page goes
    stack.push(second = new QLabel);
    stack.popToRoot();
    QCOMPARE(stack.depth(), 1);
    QCOMPARE(stack.currentWidget(), root);
    stack.pop(); // the root stays
    QCOMPARE(stack.depth(), 1);
    // Three pushes, one pop and one popToRoot make five. popToRoot removes two pages but reports
    // one change, and the pop at the root reports none.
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
    // The animation runs on real time, so the test waits for it to stop; the limit of 3000 ms
    // keeps one that does not settle from hanging the run.
    QTRY_COMPARE_WITH_TIMEOUT(animation.state(), QAbstractAnimation::Stopped, 3000);
    QCOMPARE(values.last(), 1.0);
    // The target is 1.0, so a value above it along the way proves the overshoot, while the check
    // before this one proves that it still ends on the target.
    QVERIFY(*std::max_element(values.begin(), values.end()) > 1.0); // a bouncy spring overshoots

    // Retargeting a running spring starts from where it is.
    animation.animateTo(0.0, 10.0);
    QTest::qWait(50);
    // Read right before the second animateTo, with no event processing between them, so the value
    // cannot move on before it is compared.
    const double now = animation.currentValue().toDouble();
    animation.animateTo(0.0, -5.0);
    // The 0.0 passed as the start is set aside while the spring is running; using it would make
    // the view jump back.
    QCOMPARE(animation.startValue().toDouble(), now);
}

void PlatformViewsTest::textIsCutToItsLines() {
    QFont font;
    font.setPixelSize(12);
    const QString text = QStringLiteral("很长的一段文字").repeated(30);
    const double line = QFontMetricsF(font).lineSpacing();
    // The text has 210 characters of about 12 pixels each, some 2500 pixels, so at a width of 200
    // it needs far more than the two lines allowed.
    QCOMPARE(Painting::textHeight(text, font, 200, 2), 2 * line);
    // A line count of 0 means no limit.
    QVERIFY(Painting::textHeight(text, font, 200, 0) > 3 * line);
    // The count is an upper limit, not a fixed height: a single character takes one line even if
    // two are allowed.
    QCOMPARE(Painting::textHeight(QStringLiteral("短"), font, 200, 2), line);
}

void PlatformViewsTest::sheetDimsTheWindowAndFollowsItsSize_data() {
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QSize>("resized");
    // Both sizes of a row stay on the same side of the 600-pixel limit that the test uses to tell
    // a tablet from a phone, so a resize does not change the layout.
    QTest::newRow("tablet") << QSize(900, 700) << QSize(1180, 820);
    QTest::newRow("phone") << QSize(390, 844) << QSize(430, 700);
}

void PlatformViewsTest::sheetDimsTheWindowAndFollowsItsSize() {
    QFETCH(QSize, size);
    QFETCH(QSize, resized);
    auto window = makeWindow(size);
    auto* content = new QWidget;
    content->setAutoFillBackground(true);
    QPalette palette = content->palette();
    palette.setColor(QPalette::Window, Qt::white); // a white sheet on a white window
    content->setPalette(palette);
    Sheet* sheet = Sheet::present(window.get(), content);
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));

    // The first round keeps the size the window already has; the second shows that an open sheet
    // follows a resize.
    for (const QSize& now : {size, resized}) {
        window->resize(now);
        QTRY_COMPARE(sheet->geometry(), QRect(QPoint(0, 0), now)); // the backdrop covers the window
        const QRect panel = sheet->panelGeometry();
        QVERIFY(QRect(QPoint(0, 0), now).contains(panel)); // never hangs outside
        if (now.width() >= 600) {
            // At 900 x 700 the panel could be 660 high and at 1180 x 820 it could be 780, so in
            // both rows the cap of 620 decides.
            QCOMPARE(panel.size(), QSize(540, std::min(now.height() - 40, 620)));
            // QRect::center() rounds down: a panel 540 wide in a window of 900 covers 180 to 719
            // and reports 449, not 450.
            QVERIFY(std::abs(panel.center().x() - now.width() / 2) <= 1);
        } else {
            QCOMPARE(panel.top(), 10); // the dimmed window shows above a phone sheet
            QCOMPARE(panel.width(), now.width());
        }
        const QImage shot = window->grab().toImage();
        // Beside the sheet the white window is dimmed; the sheet stays white
        // and a darker edge sets it apart.
        const QColor backdrop = shot.pixelColor(std::max(2, panel.left() / 2), 4);
        QVERIFY2(backdrop.lightness() < 200, qPrintable(backdrop.name()));
        QCOMPARE(shot.pixelColor(panel.center()), QColor(Qt::white));
        // The row right above the panel; it may not be lighter than the backdrop, or a white sheet
        // would blend into a white window.
        const QColor edge = shot.pixelColor(panel.center().x(), panel.top() - 1);
        QVERIFY2(edge.lightness() < backdrop.lightness() + 1, qPrintable(edge.name()));
    }
}

void PlatformViewsTest::backdropClickDismissesOnlyWhatMayBeSwipedAway() {
    auto window = makeWindow(QSize(900, 700));
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    // The panel is 540 wide and centred in 900, so it starts at 180 and this point is on the
    // backdrop.
    const QPoint beside(20, 20);

    QPointer<Sheet> plain = Sheet::present(window.get(), new QWidget);
    // The sheet covers the whole window and receives clicks on the backdrop too, so it must tell
    // them apart by position.
    QTest::mouseClick(plain, Qt::LeftButton, {}, plain->panelGeometry().center());
    QVERIFY(plain && plain->isVisible()); // a click on the sheet itself does nothing
    QSignalSpy dismissed(plain.data(), &Sheet::dismissed);
    QTest::mouseClick(plain, Qt::LeftButton, {}, beside);
    // The signal comes during the click, while the sheet object itself goes later, which is why
    // the next check waits.
    QCOMPARE(dismissed.size(), 1);
    QTRY_VERIFY(!plain);

    auto* editor = new Editor;
    editor->unsaved = true;
    QPointer<Sheet> guarded = Sheet::present(window.get(), editor);
    QTest::mouseClick(guarded, Qt::LeftButton, {}, beside);
    QVERIFY(guarded && guarded->isVisible()); // typed text is not thrown away
    // The same sheet now closes on the same click, so the flag is asked for at the click and not
    // remembered from when the sheet was presented.
    editor->unsaved = false;
    QTest::mouseClick(guarded, Qt::LeftButton, {}, beside);
    QTRY_VERIFY(!guarded);

    QPointer<Sheet> cover =
        Sheet::present(window.get(), new QWidget, Sheet::Style::fullScreenCover);
    // A cover has no backdrop: its panel fills the window, so the point used above now lies on the
    // cover itself and must not close it.
    QCOMPARE(cover->panelGeometry(), window->rect());
    QTest::mouseClick(cover, Qt::LeftButton, {}, beside);
    QVERIFY(cover && cover->isVisible());
    cover->reject();
}

void PlatformViewsTest::coverFromInsideASheetCoversTheWindow() {
    auto window = makeWindow(QSize(1000, 760));
    auto* page = new QWidget;
    Sheet* sheet = Sheet::present(window.get(), page);
    auto* photo = new QWidget;
    // Presented from the sheet's content, not from the window. The cover must still attach to the
    // window, or it would be confined to the sheet's panel.
    Sheet* cover = Sheet::present(page, photo, Sheet::Style::fullScreenCover);
    QCOMPARE(cover->parentWidget(), window.get());
    QCOMPARE(cover->geometry(), window->rect());
    QCOMPARE(photo->size(), window->size());
    QCOMPARE(Sheet::topmost(window.get()), cover);
    // dismiss() is given the content and finds the sheet around it, so a page can close itself
    // without holding a pointer to its sheet.
    QVERIFY(Sheet::dismiss(photo));
    // The cover goes with some delay; once it has, the sheet below is on top again and was not
    // closed along with it.
    QTRY_COMPARE(Sheet::topmost(window.get()), sheet);
}

void PlatformViewsTest::wrappingLabelBreaksLongWordsAndNeverWidens() {
    QWidget box;
    auto* layout = new QVBoxLayout(&box);
    // A single word without a place to break, as a long link would be.
    auto* label = new WrappingLabel(QStringLiteral("x").repeated(400), &box);
    layout->addWidget(label);
    box.resize(200, 400);
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    // A label that asked for the full width of its word as a minimum would make the layout push
    // the box beyond 200.
    QCOMPARE(box.width(), 200);
    QVERIFY(label->width() <= 200);
    // One word of 400 letters is broken over lines, all shown.
    const int line = label->fontMetrics().lineSpacing();
    QVERIFY(label->heightForWidth(label->width()) > 3 * line);
    // The layout may need another pass after the label learns its width, so the final height is
    // waited for.
    QTRY_VERIFY(label->height() >= label->heightForWidth(label->width()));
    label->setMaxLines(2);
    // The same text at the same width now reports two lines, so the limit takes effect on a label
    // that is already shown.
    QCOMPARE(label->heightForWidth(label->width()), 2 * line);
}

void PlatformViewsTest::wrappingLabelWithRoomKeepsOneLine_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("pixelSize");
    // Notebook names in the journal's header, at its text sizes: the last
    // glyphs reach past their advance.
    QTest::newRow("Diary, 16 px") << "Diary" << 16;
    QTest::newRow("Work, 19 px") << "Work" << 19;
    QTest::newRow("Diary, 21 px") << "Diary" << 21;
    QTest::newRow("日记, 17 px") << "日记" << 17;
}

// Beside a stretch the label gets the width it asks for, and on that width
// the text stays on one line.
void PlatformViewsTest::wrappingLabelWithRoomKeepsOneLine() {
    QFETCH(QString, text);
    QFETCH(int, pixelSize);
    QWidget box;
    auto* row = new QHBoxLayout(&box);
    auto* label = new WrappingLabel(text, &box);
    // A second line is allowed on purpose: if the width asked for were a pixel short, the text
    // would wrap and the height below would double.
    label->setMaxLines(2);
    label->setFont(Fonts::system(pixelSize, QFont::DemiBold));
    row->addWidget(label, 0);
    // The stretch takes the surplus width, so the label is left with its size hint and not with a
    // roomy 600.
    row->addStretch(1);
    box.resize(600, 100);
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    QCOMPARE(label->width(), label->sizeHint().width());
    // heightForWidth returns whole pixels, so the line spacing is rounded up: 18.4 would be
    // expected as 19.
    QCOMPARE(label->heightForWidth(label->width()),
             int(std::ceil(QFontMetricsF(label->font()).lineSpacing())));
}

void PlatformViewsTest::sectionCardRulesOnlyBetweenShownRows() {
    auto card = std::make_unique<SectionCard>();
    QList<QWidget*> rows;
    for (int i = 0; i < 3; ++i) {
        auto* row = new QWidget;
        // Three rows of 44 add up to the card's height of 132, so no spare height is spread
        // between them.
        row->setFixedHeight(44);
        card->addRow(row);
        rows << row;
    }
    card->resize(300, 132);
    card->show();
    QVERIFY(QTest::qWaitForWindowExposed(card.get()));
    // The hairlines run from the text's leading edge to the card's end.
    const QColor rule = SystemColors::separator(false);
    // Returns the rows of pixels, top to bottom, that carry a hairline in the middle of the card.
    const auto rules = [&] {
        // Hiding a row posts a layout request. Delivering it here puts the remaining rows in place
        // before the card is drawn.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        const QImage image = card->grab().toImage();
        QList<int> found;
        for (int y = 0; y < image.height(); ++y) {
            if (image.pixelColor(150, y) == rule) {
                found << y;
                // A line that also reaches into the leading inset adds -1 to the list, so
                // comparing the list checks both the height and the start of the hairlines.
                if (image.pixelColor(GroupedList::kRowInset - 2, y) == rule)
                    found << -1; // drawn into the inset
            }
        }
        return found;
    };
    const QList<int> all = rules();
    // A hairline sits on the top pixel row of the row below it, and the first row has none.
    QCOMPARE(all, (QList<int>{rows[1]->y(), rows[2]->y()}));
    // A hidden row takes its hairline with it: none above the first shown row.
    rows[0]->hide();
    const QList<int> shown = rules();
    // The second row is now the first one shown and loses its hairline; only the one above the
    // third row is left.
    QCOMPARE(shown, QList<int>{rows[2]->y()});
}

void PlatformViewsTest::stripScrollsWithVerticalWheelAndDrag() {
    QScrollArea strip;
    strip.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    strip.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    strip.setWidgetResizable(true);
    auto* row = new QWidget;
    auto* chips = new QHBoxLayout(row);
    QList<QPushButton*> buttons;
    for (int i = 0; i < 30; ++i) {
        // Thirty chips are far wider than the 300-pixel strip, which gives the scroll bar a range
        // to move in.
        auto* chip = new QPushButton(QStringLiteral("标签 %1").arg(i));
        buttons << chip;
        chips->addWidget(chip);
    }
    strip.setWidget(row);
    StripScroller::install(&strip);
    strip.resize(300, 50);
    strip.show();
    QVERIFY(QTest::qWaitForWindowExposed(&strip));
    QScrollBar* bar = strip.horizontalScrollBar();
    // Room for the drag of 120 pixels further down; with a shorter range the bar could stop at its
    // end and hide a wrong distance.
    QVERIFY(bar->maximum() > 300);

    // A notch of a vertical wheel over a chip moves the strip sideways.
    QPushButton* first = buttons.first();
    const QPoint at = first->rect().center();
    // Sent to the chip and not to the strip, because the widget under the pointer is the one that
    // gets the wheel. The delta of -120 is one notch downwards.
    QWheelEvent down(at, first->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
                     Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(first, &down);
    QVERIFY(bar->value() > 0);
    // Two notches back after one forward: the bar must stop at 0.
    QWheelEvent up(at, first->mapToGlobal(at), QPoint(), QPoint(0, 240), Qt::NoButton,
                   Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(first, &up);
    QCOMPARE(bar->value(), 0);

    // A drag that starts on a chip moves the strip and clicks nothing.
    QPushButton* chip = buttons.at(1);
    QSignalSpy clicked(chip, &QPushButton::clicked);
    // The pointer moves on the screen; the chip moves under it.
    const QPoint start = chip->mapToGlobal(chip->rect().center());
    // The press point is kept in screen coordinates and mapped to the chip anew for each event,
    // since the chip travels with the strip.
    QTest::mousePress(chip, Qt::LeftButton, {}, chip->mapFromGlobal(start));
    // Ten steps of 12 pixels to the left. With fixed chip coordinates the strip's own movement
    // would be added to the pointer's and the distance would come out wrong.
    for (int step = 1; step <= 10; ++step)
        QTest::mouseMove(chip, chip->mapFromGlobal(start - QPoint(12 * step, 0)));
    QTest::mouseRelease(chip, Qt::LeftButton, {}, chip->mapFromGlobal(start - QPoint(120, 0)));
    // The strip follows the pointer pixel for pixel, including the first step, so no distance is
    // lost before the drag takes hold.
    QCOMPARE(bar->value(), 120);
    QCOMPARE(clicked.size(), 0);
    // A press that does not move still clicks.
    QPushButton* shown = chip;
    QTest::mouseClick(shown, Qt::LeftButton, {}, shown->rect().center());
    // The spy has watched the same chip since before the drag, so a total of one means that this
    // click came through and the drag added none.
    QCOMPARE(clicked.size(), 1);
}

void PlatformViewsTest::emojiAreDrawnInColour() {
    QLabel label(QStringLiteral("✨📚❌"));
    label.setFont(Fonts::system(40));
    label.setAutoFillBackground(true);
    QPalette palette = label.palette();
    palette.setColor(QPalette::Window, Qt::white);
    palette.setColor(QPalette::WindowText, Qt::black);
    label.setPalette(palette);
    label.adjustSize();
    const QImage image = label.grab().toImage();
    // Saturation runs from 0 to 255 and is 0 for black, white and grey, so with black text on
    // white the count comes from coloured glyphs.
    int coloured = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            coloured += image.pixelColor(x, y).hsvSaturation() > 120;
    // A box or black-and-white glyph has no saturated pixels at all.
    QVERIFY2(coloured > 200, qPrintable(QString::number(coloured)));
}

// The buttons and labels Qt writes itself (standard buttons, file dialogs)
// speak the app's language.
void PlatformViewsTest::qtsOwnTextsAreChinese() {
    // Installed before the box is built, because the standard buttons get their texts when they
    // are created.
    AppLocale::install();
    QDialogButtonBox box(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Save);
    QCOMPARE(box.button(QDialogButtonBox::Ok)->text(), QStringLiteral("确定"));
    QCOMPARE(box.button(QDialogButtonBox::Cancel)->text(), QStringLiteral("取消"));
    QCOMPARE(box.button(QDialogButtonBox::Save)->text(), QStringLiteral("保存"));

    QFileDialog dialog;
    // A native dialog is drawn by the system and has no child widgets whose texts could be read;
    // Qt's own one has.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // Two letters in a row count as English, so a lone letter such as a drive name does not fail
    // the test.
    const QRegularExpression english(QStringLiteral("[A-Za-z]{2,}"));
    QStringList shown;
    for (const QAbstractButton* button : dialog.findChildren<QAbstractButton*>()) {
        // Hidden buttons may keep texts that a user does not see, so they are left out.
        if (button->isVisible())
            shown << button->text();
    }
    for (const QLabel* label : dialog.findChildren<QLabel*>()) {
        if (label->isVisible())
            shown << label->text();
    }
    // Buttons that show just an icon have no text to check.
    shown.removeAll(QString());
    // Guards the loop below, which would pass without checking anything if no texts were found.
    QVERIFY(shown.size() >= 4);
    for (const QString& text : shown)
        QVERIFY2(!english.match(text).hasMatch(), qPrintable(shown.join(QLatin1String(" | "))));
}

void PlatformViewsTest::photoPickerOpensInThePicturesFolder_data() {
    QTest::addColumn<bool>("picturesExist");
    QTest::newRow("without a Pictures folder: home") << false;
    QTest::newRow("with one") << true;
}

// Never in the folder the process happens to run in.
void PlatformViewsTest::photoPickerOpensInThePicturesFolder() {
    QFETCH(bool, picturesExist);
    // Set up before the picker opens, so that the Pictures folder is there or missing when the
    // dialog picks its folder.
    const FileDialogStart start(QStandardPaths::PicturesLocation, picturesExist);
    QVERIFY(start.isValid());

    QWidget window;
    window.show();
    // present() returns while the dialog is still open, so the test can read its folder; the
    // QPointer notices if the dialog goes away.
    QPointer<QFileDialog> dialog = PhotoPicker::present(&window, 9, {});
    QVERIFY(dialog);
    // Canonical paths resolve symbolic links, so two spellings of the same folder compare as
    // equal.
    QCOMPARE(QDir(dialog->directory()).canonicalPath(),
             QDir(start.expectedFolder()).canonicalPath());
    // Closes the dialog as a user would who picks nothing, while its window still exists.
    dialog->reject();
}

QTEST_MAIN(PlatformViewsTest)
#include "tst_platformviews.moc"

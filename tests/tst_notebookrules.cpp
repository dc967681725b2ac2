// The rules behind the notebook screens, without widgets: the carousel's
// arithmetic, what a card shows, the editor's rules, the notebook operations
// on a real store, the spring curve and the command line.
#include <QTemporaryDir>
#include <QtTest>

#include "TestSandbox.h"
#include "app/LaunchOptions.h"
#include "models/JournalEntry.h"
#include "models/Notebook.h"
#include "models/PhotoAsset.h"
#include "models/QuillmereSchema.h"
#include "notebooks/NotebookCarouselState.h"
#include "notebooks/NotebookEditorModel.h"
#include "notebooks/NotebookOperations.h"
#include "notebooks/NotebookSummary.h"
#include "platform/LocaleDates.h"
#include "platform/style/Spring.h"
#include "store/ModelContext.h"

using Feedback = NotebookCarouselState::Feedback;
// Test data rows are stored as QVariants, so the enum must be a known metatype before addColumn
// and QFETCH can carry it.
Q_DECLARE_METATYPE(Feedback)

class NotebookRulesTest : public QObject {
    Q_OBJECT
public:
    // Called by Qt Test ahead of the application object, so the sandbox is ready before the stores
    // below are opened.
    static void initMain() { TestSandbox::install(); }

private slots:
    void cardWidthAndCentring_data();
    void cardWidthAndCentring();
    void pagingRuleAtTheEndOfADrag_data();
    void pagingRuleAtTheEndOfADrag();
    void tappingACard_data();
    void tappingACard();
    void creatingAndDeletingMoveTheCentre_data();
    void creatingAndDeletingMoveTheCentre();
    void cardAppearance();

    void leadingCharacters_data();
    void leadingCharacters();
    void newestEntryAndCount();
    void abbreviatedDate_data();
    void abbreviatedDate();
    void shortTime_data();
    void shortTime();

    void editorTitleAndSaving_data();
    void editorTitleAndSaving();
    void editorTables();

    void operationsOnTheStore();

    void springCurve_data();
    void springCurve();

    void launchOptions_data();
    void launchOptions();
};

// --- carousel -------------------------------------------------------------

void NotebookRulesTest::cardWidthAndCentring_data() {
    // The card takes 0.72 of the area's width, up to 280 points. For 320 that gives 230.4, which
    // stays; for 1180 it gives 849.6, which is cut to 280.
    QTest::addColumn<double>("areaWidth");
    QTest::addColumn<double>("cardWidth");
    QTest::newRow("390: 0.72 W = 280.8 is capped") << 390.0 << 280.0;
    QTest::newRow("375") << 375.0 << 270.0;
    QTest::newRow("320") << 320.0 << 230.4;
    QTest::newRow("1180: capped") << 1180.0 << 280.0;
}

void NotebookRulesTest::cardWidthAndCentring() {
    QFETCH(double, areaWidth);
    QFETCH(double, cardWidth);
    // QCOMPARE compares doubles with a small relative tolerance, so rounding in 0.72 W does not
    // matter.
    QCOMPARE(NotebookCarouselState::cardWidth(areaWidth), cardWidth);
    // The first card is centred with its left edge at (W - C) / 2.
    NotebookCarouselState state;
    const QRectF first = state.cardFrame(areaWidth, 0);
    // For an area of 390 the left edge is (390 - 280) / 2 = 55.
    QCOMPARE(first.left(), (areaWidth - cardWidth) / 2);
    // The height is 340 for all four widths; it does not scale with the card.
    QCOMPARE(first.size(), QSizeF(cardWidth, 340));
    QCOMPARE(first.center().x(), areaWidth / 2);
    // Any centred card sits in the middle; its neighbours are C + 16 away.
    state.setCurrentIndex(3);
    QCOMPARE(state.cardFrame(areaWidth, 3).center().x(), areaWidth / 2);
    // At 390 the step from one card to the next is 280 + 16 = 296 points.
    QCOMPARE(state.cardFrame(areaWidth, 4).left() - state.cardFrame(areaWidth, 3).left(),
             cardWidth + 16);
    // A drag moves the strip point for point.
    state.dragChanged(-37.5);
    // At 390 the centre goes from 195 to 157.5: the offset is added as it is, without damping or a
    // threshold.
    QCOMPARE(state.cardFrame(areaWidth, 3).center().x(), areaWidth / 2 - 37.5);
}

// Negative translations are drags to the left, towards the next card. The page turns when the drag
// is longer than 50 points, so exactly 50 in either direction still springs back.
void NotebookRulesTest::pagingRuleAtTheEndOfADrag_data() {
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("index");
    QTest::addColumn<double>("translation");
    QTest::addColumn<int>("expectedIndex");
    QTest::addColumn<Feedback>("feedback");
    QTest::newRow("-51 turns to the next card") << 4 << 1 << -51.0 << 2 << Feedback::selection;
    QTest::newRow("-50 does not") << 4 << 1 << -50.0 << 1 << Feedback::none;
    QTest::newRow("-49 does not") << 4 << 1 << -49.0 << 1 << Feedback::none;
    // Distance beyond the threshold adds nothing: 300 points, about one card's width on a phone,
    // count the same as 51.
    QTest::newRow("-300 moves one card only") << 4 << 0 << -300.0 << 1 << Feedback::selection;
    QTest::newRow("+51 turns back") << 4 << 2 << 51.0 << 1 << Feedback::selection;
    QTest::newRow("+50 does not") << 4 << 2 << 50.0 << 2 << Feedback::none;
    // A drag past either end leaves the index alone and gives no feedback, however long it is.
    QTest::newRow("left on the last card springs back") << 4 << 3 << -200.0 << 3 << Feedback::none;
    QTest::newRow("right on the first card springs back") << 4 << 0 << 200.0 << 0 << Feedback::none;
    QTest::newRow("one notebook, any drag") << 1 << 0 << -500.0 << 0 << Feedback::none;
    // With a count of 0 there is no next card, and the index must not slip to -1.
    QTest::newRow("no notebooks") << 0 << 0 << -80.0 << 0 << Feedback::none;
    // Past the end of a list that shrank elsewhere: only rightward drags move it.
    QTest::newRow("beyond the end, right") << 2 << 5 << 60.0 << 4 << Feedback::selection;
    // Index 5 with two cards has no next card, so a left drag does nothing. The right drag above
    // steps to 4, which is still past the end: a drag moves one card and does not clamp to the
    // list.
    QTest::newRow("beyond the end, left") << 2 << 5 << -60.0 << 5 << Feedback::none;
}

void NotebookRulesTest::pagingRuleAtTheEndOfADrag() {
    QFETCH(int, count);
    QFETCH(int, index);
    QFETCH(double, translation);
    QFETCH(int, expectedIndex);
    QFETCH(Feedback, feedback);
    NotebookCarouselState state;
    state.setCurrentIndex(index);
    // Gives the offset a value other than zero first, so the last check proves that ending the
    // drag resets it.
    state.dragChanged(translation);
    // dragEnded() does two things: it moves the index if the rule allows and returns the feedback
    // to play. The count is passed in, as setCurrentIndex() takes an index alone.
    QCOMPARE(state.dragEnded(translation, count), feedback);
    QCOMPARE(state.currentIndex(), expectedIndex);
    QCOMPARE(state.dragOffset(), 0.0);
}

// A tap opens a notebook just when its card is already centred, and then the index stays. Tapping
// another card centres it without opening, so reaching a side notebook takes two taps.
void NotebookRulesTest::tappingACard_data() {
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("tapped");
    QTest::addColumn<bool>("opens");
    QTest::addColumn<int>("expectedIndex");
    QTest::addColumn<Feedback>("feedback");
    QTest::newRow("the centred card opens") << 2 << 2 << true << 2 << Feedback::lightImpact;
    QTest::newRow("a side card is centred") << 2 << 3 << false << 3 << Feedback::selection;
    QTest::newRow("any visible card") << 0 << 1 << false << 1 << Feedback::selection;
}

void NotebookRulesTest::tappingACard() {
    QFETCH(int, index);
    QFETCH(int, tapped);
    QFETCH(bool, opens);
    QFETCH(int, expectedIndex);
    QFETCH(Feedback, feedback);
    NotebookCarouselState state;
    state.setCurrentIndex(index);
    // The result tells the caller what to do, while the new index is already set in the state when
    // the call returns.
    const NotebookCarouselState::TapResult result = state.tapCard(tapped);
    QCOMPARE(result.opensNotebook, opens);
    QCOMPARE(result.feedback, feedback);
    QCOMPARE(state.currentIndex(), expectedIndex);
}

// Both operations take the count from before the change. Creating centres the new last card, whose
// index equals the old count: 3 becomes index 3. Deleting keeps the index but limits it to the new
// last card, and to 0 when the list becomes empty.
void NotebookRulesTest::creatingAndDeletingMoveTheCentre_data() {
    QTest::addColumn<QString>("operation");
    QTest::addColumn<int>("countBefore");
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("expectedIndex");
    QTest::newRow("first notebook created") << "create" << 0 << 0 << 0;
    QTest::newRow("fourth notebook created") << "create" << 3 << 1 << 3;
    QTest::newRow("delete with the last of four centred") << "delete" << 4 << 3 << 2;
    QTest::newRow("delete with the second centred") << "delete" << 4 << 1 << 1;
    QTest::newRow("delete the only notebook") << "delete" << 1 << 0 << 0;
    // Three cards become two, so the last index is 1 and the stray 7 is pulled back to it.
    QTest::newRow("delete while past the end") << "delete" << 3 << 7 << 1;
    QTest::newRow("delete with the first of two centred") << "delete" << 2 << 0 << 0;
}

void NotebookRulesTest::creatingAndDeletingMoveTheCentre() {
    QFETCH(QString, operation);
    QFETCH(int, countBefore);
    QFETCH(int, index);
    QFETCH(int, expectedIndex);
    NotebookCarouselState state;
    state.setCurrentIndex(index);
    // Whatever is not "create" is treated as a deletion, so the operation texts in the rows must
    // be spelled exactly.
    if (operation == QLatin1String("create"))
        state.notebookCreated(countBefore);
    else
        state.notebookDeleted(countBefore);
    QCOMPARE(state.currentIndex(), expectedIndex);
}

// The argument tells whether the card is the centred one. A side card is smaller and fainter, and
// its three shadow values are half of the centred card's: 0.15 for 0.3, 6 for 12, 4 for 8.
void NotebookRulesTest::cardAppearance() {
    const auto centre = NotebookCarouselState::appearance(true);
    const auto side = NotebookCarouselState::appearance(false);
    QCOMPARE(centre.scale, 1.0);
    QCOMPARE(centre.opacity, 1.0);
    QCOMPARE(centre.shadowOpacity, 0.3);
    QCOMPARE(centre.shadowRadius, 12.0);
    QCOMPARE(centre.shadowOffsetY, 8.0);
    QCOMPARE(side.scale, 0.9);
    QCOMPARE(side.opacity, 0.6);
    QCOMPARE(side.shadowOpacity, 0.15);
    QCOMPARE(side.shadowRadius, 6.0);
    QCOMPARE(side.shadowOffsetY, 4.0);
}

// --- card content ---------------------------------------------------------

void NotebookRulesTest::leadingCharacters_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    const QString sixty = QString(60, QLatin1Char('a'));
    // The cut adds no ellipsis, so the result is a plain prefix of the text.
    QTest::newRow("longer: exactly 50, nothing added") << sixty << QString(50, QLatin1Char('a'));
    QTest::newRow("shorter stays") << QStringLiteral("今天") << QStringLiteral("今天");
    QTest::newRow("empty") << QString() << QString();
    // A family emoji (several code points joined) and a letter with a
    // combining accent each count as one character.
    const QString family = QStringLiteral("👨‍👩‍👧");
    const QString accented = QStringLiteral("e\u0301");
    // One family takes eight UTF-16 units, so 55 of them are 440 units and 400 must remain. A
    // plain left(50) would cut inside the seventh emoji.
    QTest::newRow("joined emoji count once") << family.repeated(55) << family.repeated(50);
    // The letter and its accent are two units, so 102 units shrink to 100. Counting units would
    // keep 25 letters instead of 50.
    QTest::newRow("combining marks stay with their letter")
        << accented.repeated(51) << accented.repeated(50);
    QTest::newRow("Chinese") << QStringLiteral("字").repeated(70)
                             << QStringLiteral("字").repeated(50);
}

void NotebookRulesTest::leadingCharacters() {
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(NotebookSummary::leadingCharacters(text), expected);
}

void NotebookRulesTest::newestEntryAndCount() {
    // Declared before the container, so it is destroyed after it: the store is closed before its
    // directory is removed.
    QTemporaryDir dir;
    QString error;
    auto container =
        QuillmereSchema::openContainer(dir.filePath(QStringLiteral("s.store")), &error);
    // On failure the message from openContainer() is printed, which tells more than a null
    // container.
    QVERIFY2(container, qPrintable(error));
    ModelContext* context = container->mainContext();
    // The context takes over the object and hands back a plain pointer, which the test uses but
    // must not delete.
    auto* notebook = context->insert(std::make_unique<Notebook>(
        QStringLiteral("n"), QStringLiteral("FF8C00"), QStringLiteral("book.fill"), 0));
    QCOMPARE(NotebookSummary::entryCount(*notebook), 0);
    // Without entries the result is null, so callers have to check before reading it.
    QVERIFY(!NotebookSummary::newestEntry(*notebook));

    // One base time serves all the entries, so the two at +50 get exactly equal dates. Reading the
    // clock for each entry could set them apart and lose the tie.
    const QDateTime base = QDateTime::currentDateTimeUtc();
    const auto add = [&](const QString& text, qint64 seconds) {
        return context->insert(std::make_unique<JournalEntry>(text, QStringList(), QStringList(),
                                                              notebook, base.addSecs(seconds),
                                                              base.addSecs(seconds)));
    };
    // The insertion order differs from the date order, so taking the first or the last entry would
    // fail.
    add(QStringLiteral("old"), -100);
    JournalEntry* firstOfEqual = add(QStringLiteral("first newest"), 50);
    add(QStringLiteral("second newest"), 50);
    add(QStringLiteral("middle"), 10);
    QCOMPARE(NotebookSummary::entryCount(*notebook), 4);
    // Two entries share the newest date, and the one inserted first wins. A search that also
    // replaced its candidate on equal dates would return the second.
    QCOMPARE(NotebookSummary::newestEntry(*notebook), firstOfEqual);
}

// The short and long forms differ just in the two English rows, by the month's name. Chinese and
// German are expected to give the same text for both.
void NotebookRulesTest::abbreviatedDate_data() {
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QString>("expectedLong");
    QTest::newRow("Chinese") << "zh_CN"
                             << "2025年3月8日"
                             << "2025年3月8日";
    QTest::newRow("US English") << "en_US"
                                << "Mar 8, 2025"
                                << "March 8, 2025";
    QTest::newRow("German") << "de_DE"
                            << "8. März 2025"
                            << "8. März 2025";
    QTest::newRow("British English") << "en_GB"
                                     << "8 Mar 2025"
                                     << "8 March 2025";
}

void NotebookRulesTest::abbreviatedDate() {
    QFETCH(QString, locale);
    QFETCH(QString, expected);
    QFETCH(QString, expectedLong);
    // Noon local time keeps the day the same in every time zone.
    const QDateTime moment(QDate(2025, 3, 8), QTime(12, 0), Qt::LocalTime);
    // The moment is handed over in UTC and must be turned back to local time before formatting. At
    // UTC+13, noon on 8 March is 23:00 UTC on 7 March, so the UTC date would be a day early.
    QCOMPARE(LocaleDates::abbreviatedDate(moment.toUTC(), QLocale(locale)), expected);
    QCOMPARE(LocaleDates::longDate(moment.toUTC(), QLocale(locale)), expectedLong);
}

void NotebookRulesTest::shortTime_data() {
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("expected");
    QTest::newRow("Chinese") << "zh_CN"
                             << "15:10";
    QTest::newRow("US English") << "en_US"
                                << "3:10 PM";
    // The expected text has no seconds, so the locale's short format cannot be used unchanged
    // here.
    QTest::newRow("C (its short format has seconds)") << "C"
                                                      << "15:10";
}

void NotebookRulesTest::shortTime() {
    QFETCH(QString, locale);
    QFETCH(QString, expected);
    // The 59 seconds show that the time is cut, not rounded: 15:10:59 gives 15:10 and not 15:11.
    const QDateTime moment(QDate(2025, 3, 8), QTime(15, 10, 59), Qt::LocalTime);
    QCOMPARE(LocaleDates::shortTime(moment.toUTC(), QLocale(locale)), expected);
}

// --- editor ---------------------------------------------------------------

void NotebookRulesTest::editorTitleAndSaving_data() {
    // initialName stands for the notebook as opened and decides the title; typed is what the user
    // leaves in the field and decides whether saving is possible.
    QTest::addColumn<QString>("initialName");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("title");
    QTest::addColumn<bool>("canSave");
    QTest::addColumn<QString>("saved");
    QTest::newRow("new, empty") << ""
                                << ""
                                << "新笔记本" << false << "";
    QTest::newRow("new, only spaces") << ""
                                      << "   "
                                      << "新笔记本" << false << "";
    QTest::newRow("new, only tabs and spaces") << ""
                                               << "\t \t"
                                               << "新笔记本" << false << "";
    QTest::newRow("spaces around go") << ""
                                      << "  旅行 \t"
                                      << "新笔记本" << true << "旅行";
    QTest::newRow("inner spaces stay") << ""
                                       << " a  b "
                                       << "新笔记本" << true << "a  b";
    // Trimming takes off spaces and tabs and nothing else. QString::trimmed() would also strip
    // line breaks and the ideographic space, and so fail this row and the next.
    QTest::newRow("line breaks are not trimmed") << ""
                                                 << "\n旅行\n"
                                                 << "新笔记本" << true << "\n旅行\n";
    // A name made of this one character counts as not blank, so it can be saved and is kept as it
    // is.
    QTest::newRow("ideographic space is not trimmed") << ""
                                                      << "\u3000"
                                                      << "新笔记本" << true << "\u3000";
    // The field is empty here, yet the title remains the editing one, because it follows
    // initialName.
    QTest::newRow("edit keeps its title when cleared") << "生活"
                                                       << ""
                                                       << "编辑笔记本" << false << "";
    QTest::newRow("edit") << "生活"
                          << "生活 2"
                          << "编辑笔记本" << true << "生活 2";
}

void NotebookRulesTest::editorTitleAndSaving() {
    QFETCH(QString, initialName);
    QFETCH(QString, typed);
    QFETCH(QString, title);
    QFETCH(bool, canSave);
    QFETCH(QString, saved);
    NotebookEditorModel model(initialName, QStringLiteral("123456"), QStringLiteral("tag"));
    // The values given to the constructor are held back until appear(); until then the model shows
    // its default colour.
    QCOMPARE(model.selectedColorHex(), QStringLiteral("FF8C00")); // before the content appears
    // Copies the opening name, colour and icon into the editable state. It has to come before
    // setName(), since it sets the name itself.
    model.appear();
    QCOMPARE(model.name(), initialName);
    QCOMPARE(model.selectedColorHex(), QStringLiteral("123456"));
    QCOMPARE(model.selectedIcon(), QStringLiteral("tag"));
    model.setName(typed);
    QCOMPARE(model.title(), title);
    QCOMPARE(model.canSave(), canSave);
    // A blank name has nothing to save, so nameToSave() is checked just for rows that allow
    // saving.
    if (canSave)
        QCOMPARE(model.nameToSave(), saved);
}

void NotebookRulesTest::editorTables() {
    QStringList hexes;
    for (const auto& option : NotebookEditorModel::colorOptions())
        hexes << option.hex;
    // Compares the whole list, so the order of the swatches is fixed as well as their values. The
    // first one is also the model's colour before appear().
    QCOMPARE(hexes, (QStringList{"FF8C00", "FF6B8A", "9B59B6", "3498DB", "27AE60", "E74C3C",
                                 "1ABC9C", "8B6914"}));
    QCOMPARE(NotebookEditorModel::colorOptions().first().name, QStringLiteral("橙色"));
    // The icon names are compared in order too; adding, dropping or moving one must be matched
    // here.
    QCOMPARE(NotebookEditorModel::iconOptions(),
             (QStringList{"book.fill", "heart.fill", "star.fill", "leaf.fill", "camera.fill",
                          "paintbrush.fill", "graduationcap.fill", "briefcase.fill", "house.fill",
                          "airplane", "figure.run", "music.note"}));
}

// --- operations -----------------------------------------------------------

void NotebookRulesTest::operationsOnTheStore() {
    QTemporaryDir dir;
    // The same path is opened twice, first to write and later to read back what reached the disk.
    const QString path = dir.filePath(QStringLiteral("ops.store"));
    QString error;
    auto container = QuillmereSchema::openContainer(path, &error);
    QVERIFY2(container, qPrintable(error));
    ModelContext* context = container->mainContext();

    QList<Notebook*> made;
    // The second argument is the number of notebooks before the call and becomes the sort order,
    // so the three get 0, 1 and 2.
    for (int i = 0; i < 3; ++i)
        made << NotebookOperations::create(context, i, QStringLiteral("n%1").arg(i),
                                           QStringLiteral("FF8C00"), QStringLiteral("book.fill"));
    QCOMPARE(made[2]->sortOrder(), 2);
    QVERIFY(!context->hasChanges()); // each operation saves

    // The entry belongs to the second notebook and refers to its photo by file name. The
    // PhotoAsset is a separate object with the same name, which lets the test tell the fate of the
    // two apart.
    auto* entry = context->insert(std::make_unique<JournalEntry>(
        QStringLiteral("text"), QStringList{QStringLiteral("p.jpg")}, QStringList(), made[1]));
    context->insert(std::make_unique<PhotoAsset>(QStringLiteral("p.jpg"), QByteArray("jpeg")));
    // Objects inserted directly need a save of their own; just the notebook operations save by
    // themselves.
    QVERIFY(context->save());

    NotebookOperations::update(context, made[0], QStringLiteral("新名"), QStringLiteral("3498DB"),
                               QStringLiteral("star.fill"));
    NotebookOperations::remove(context, made[1]);
    // Removing the notebook takes its entries with it, although the test does not delete the entry
    // itself.
    QVERIFY(entry->isDeleted());
    // Sort orders are never renumbered: the next one can equal an existing one.
    Notebook* next = NotebookOperations::create(
        context, 2, QStringLiteral("n3"), QStringLiteral("FF8C00"), QStringLiteral("book.fill"));
    // Orders 0 and 2 are left after the removal, and the count of 2 gives the new notebook order 2
    // again. Code that sorts by this value must cope with ties.
    QCOMPARE(next->sortOrder(), 2);
    // Closes the store so that the next open reads from disk. The pointers in made, entry, next
    // and context belong to the old container and must not be used from here on.
    container.reset();

    container = QuillmereSchema::openContainer(path, &error);
    context = container->mainContext();
    const QList<Notebook*> notebooks = context->fetch<Notebook>().value();
    // Three created, one removed and one more created leave three.
    QCOMPARE(notebooks.size(), 3);
    QCOMPARE(notebooks[0]->name(), QStringLiteral("新名"));
    QCOMPARE(notebooks[0]->colorHex(), QStringLiteral("3498DB"));
    QCOMPARE(notebooks[0]->icon(), QStringLiteral("star.fill"));
    // The entry's deletion must have reached the disk too, not just the flag in memory.
    QVERIFY(context->fetch<JournalEntry>().value().isEmpty());
    QCOMPARE(context->fetch<PhotoAsset>().value().size(), 1); // photos stay
}

// --- animations -----------------------------------------------------------

void NotebookRulesTest::springCurve_data() {
    // Damping below 1 makes the curve pass its target and come back; at 1 or above it rises to the
    // target without passing it.
    QTest::addColumn<double>("response");
    QTest::addColumn<double>("damping");
    QTest::addColumn<bool>("overshoots");
    QTest::newRow("carousel 0.4 / 0.8") << 0.4 << 0.8 << true;
    QTest::newRow("theme dots 0.3 / 0.6") << 0.3 << 0.6 << true;
    QTest::newRow("critical") << 0.5 << 1.0 << false;
    QTest::newRow("overdamped") << 0.5 << 1.5 << false;
}

void NotebookRulesTest::springCurve() {
    QFETCH(double, response);
    QFETCH(double, damping);
    QFETCH(bool, overshoots);
    const Spring spring{response, damping};
    // The curve runs from 0 to a target of 1, whatever the response and damping.
    QCOMPARE(spring.value(0), 0.0);
    double peak = 0;
    double previous = 0;
    bool monotonic = true;
    // Samples the curve once per millisecond up to its full duration. value() takes seconds, hence
    // the division by 1000.0.
    for (int ms = 1; ms <= spring.durationMs(); ++ms) {
        const double value = spring.value(ms / 1000.0);
        peak = std::max(peak, value);
        // Near the target the curve is almost flat, and rounding could make a sample a hair
        // smaller than the one before; the tolerance of 1e-12 lets that pass.
        monotonic = monotonic && value >= previous - 1e-12;
        previous = value;
    }
    // The margin of 1e-6 keeps rounding around 1 from counting as an overshoot.
    QCOMPARE(peak > 1.0 + 1e-6, overshoots);
    // A curve that passes 1 has to fall back to it, so overshooting and rising steadily exclude
    // each other.
    QCOMPARE(monotonic, !overshoots);
    // When the spring counts as settled, it may be at most 0.2 % away from the target, so ending
    // the animation there shows no visible jump.
    QVERIFY(std::abs(spring.value(spring.settlingSeconds()) - 1) < 0.002);
    // A stiffer spring (shorter response) settles sooner.
    const Spring stiffer{response / 2, damping};
    // Damping is kept the same, so the halved response alone must account for the shorter
    // duration.
    QVERIFY(stiffer.durationMs() < spring.durationMs());
}

// --- command line ---------------------------------------------------------

void NotebookRulesTest::launchOptions_data() {
    // The first argument is the program's name, as on a real command line. In the rows that are
    // not valid the later columns are not compared, because the test returns before reaching them.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<bool>("phone");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QString>("screenshot");
    QTest::newRow("nothing: pad") << QStringList{"quillmere"} << true << false << QSize(1180, 820)
                                  << "";
    // Choosing the phone also changes the default window size, from 1180 x 820 to 390 x 844.
    QTest::newRow("phone") << QStringList{"quillmere", "--idiom", "phone"} << true << true
                           << QSize(390, 844) << "";
    QTest::newRow("screenshot and size")
        << QStringList{"quillmere", "--screenshot", "a.png", "--size", "800x600"} << true << false
        << QSize(800, 600) << "a.png";
    // Values may follow an equals sign as well as a space. An explicit size wins over the phone's
    // default.
    QTest::newRow("= forms") << QStringList{"quillmere", "--screenshot=b.png", "--idiom=phone",
                                            "--size=400x900"}
                             << true << true << QSize(400, 900) << "b.png";
    QTest::newRow("bad size") << QStringList{"quillmere", "--size", "big"} << false << false
                              << QSize() << "";
    // The text has the right form, but a width of 0 is refused, so well-formed numbers are not
    // enough.
    QTest::newRow("zero size") << QStringList{"quillmere", "--size", "0x10"} << false << false
                               << QSize() << "";
    QTest::newRow("unknown idiom")
        << QStringList{"quillmere", "--idiom", "watch"} << false << false << QSize() << "";
    // The option stands last with no value after it, which must be an error and not an empty path.
    QTest::newRow("screenshot without file")
        << QStringList{"quillmere", "--screenshot"} << false << false << QSize() << "";
}

void NotebookRulesTest::launchOptions() {
    QFETCH(QStringList, arguments);
    QFETCH(bool, valid);
    QFETCH(bool, phone);
    QFETCH(QSize, size);
    QFETCH(QString, screenshot);
    QString error;
    const std::optional<LaunchOptions> options = LaunchOptions::parse(arguments, &error);
    QCOMPARE(options.has_value(), valid);
    if (!options) {
        // A refusal has to come with a message, so the caller has something to show.
        QVERIFY(!error.isEmpty());
        return;
    }
    QCOMPARE(options->idiom == UserInterfaceIdiom::phone, phone);
    // windowSize() gives the size from the command line when there is one and the idiom's default
    // otherwise.
    QCOMPARE(options->windowSize(), size);
    QCOMPARE(options->screenshotPath, screenshot);
}

// Creates a QCoreApplication without a GUI, which is enough because no test here makes a widget;
// the run needs no display.
QTEST_GUILESS_MAIN(NotebookRulesTest)
#include "tst_notebookrules.moc"

// The root view and the notebook screens, driven like a user would: the
// layout by idiom, the phone's carousel, sheets and alerts, the theme dots,
// and the tablet sidebar, on a real store in a temporary folder.
#include <QContextMenuEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QtTest>

#include "OnScreen.h"
#include "Settle.h"
#include "TestSandbox.h"
#include "app/ui/ContentView.h"
#include "app/ui/iPadContentView.h"
#include "journal/ui/JournalView.h"
#include "models/JournalEntry.h"
#include "models/Notebook.h"
#include "models/PhotoAsset.h"
#include "models/QuillmereSchema.h"
#include "notebooks/NotebookSelection.h"
#include "notebooks/ui/NotebookCarouselView.h"
#include "notebooks/ui/NotebookEditorSheet.h"
#include "notebooks/ui/NotebookFlows.h"
#include "notebooks/ui/NotebookListView.h"
#include "notebooks/ui/NotebookSidebarRow.h"
#include "notebooks/ui/NotebookTile.h"
#include "platform/Device.h"
#include "platform/Haptics.h"
#include "platform/UserDefaults.h"
#include "platform/ui/NavigationStack.h"
#include "platform/ui/Sheet.h"
#include "platform/ui/painted/PaintedButton.h"
#include "platform/ui/painted/SymbolButton.h"
#include "store/ModelContext.h"
#include "theme/ThemeManager.h"

namespace {

// Presses one button of the open alert, found by the object name "alertButton_" plus its visible
// title, so the titles passed in must match the alert's own text exactly. A QVERIFY that fails
// here returns from this helper only. The calling test is marked failed but runs on, so its later
// checks may fail as well.
void clickAlertButton(QWidget* window, const QString& title) {
    QMessageBox* alert = openAlert(window);
    QVERIFY(alert);
    auto* button = alert->findChild<QPushButton*>(QStringLiteral("alertButton_") + title);
    QVERIFY(button);
    button->click();
    settle();
}

} // namespace

// QtTest runs init() before and cleanup() after each test function and each data row, so no test
// inherits a store, a view or a recorded haptic from another. A typical test fills the store,
// calls showRoot(), acts through real mouse events or the flows object, then checks the selection,
// the widgets, the store and m_haptics.
class NotebookScreensTest : public QObject {
    Q_OBJECT
public:
    // QTEST_MAIN calls a public static initMain() before it creates the application object, so the
    // sandbox is in place before any application start-up code runs. The name and signature must
    // stay as they are, or QtTest would not call it.
    static void initMain() { TestSandbox::install(); }

private slots:
    void init();
    void cleanup();

    void rootPicksTheLayoutFromTheIdiomAlone_data();
    void rootPicksTheLayoutFromTheIdiomAlone();

    void phoneOpensTheCentredNotebookAndBackReturns();
    void phoneEmptyStateAndTheFirstNotebook();
    void phoneNewNotebookIsCentredAndOpened();
    void phoneDragsTurnOnePage();
    void phoneEditsFromTheCardButton();
    void phoneDeletesFromTheCardButton_data();
    void phoneDeletesFromTheCardButton();
    void phoneCancelledDeleteKeepsTheNotebook();
    void phoneListFollowsTheStore();
    void themeDotsSetAndPersistTheTheme();

    void padSidebarListsTheNotebooks();
    void padSidebarFollowsALiveThemeChange();
    void padSelectsAndReturnsToThePlaceholder();
    void padCreatesEditsAndDeletes();
    void padDeletingAnotherNotebookKeepsTheSelection();
    void padCancelledDeleteKeepsTheNotebook();
    void padJournalIsRebuiltOnlyForAnotherNotebook();

private:
    // Hands out raw pointers that the fixture keeps owning. A view built from it must therefore be
    // destroyed before m_container and m_theme are reset.
    Environment environment() const {
        return Environment{m_container->mainContext(), m_theme.get(), nullptr};
    }
    // Asks the container on every call instead of caching the pointer, so it stays right after
    // phoneDeletesFromTheCardButton() closes the store and opens it again.
    ModelContext* context() const { return m_container->mainContext(); }
    Notebook* addNotebook(const QString& name, qint64 sortOrder, int entries = 0);
    ContentView* showRoot(UserInterfaceIdiom idiom, QSize size);
    NotebookListView* phoneList() const;
    void centreCard(int index);
    void tapAt(QPointF point);
    void drag(double dx);

    // Declared in order of dependence: the store lives in the folder, and the root view uses the
    // store and the theme. Should a test end without cleanup(), reverse destruction still takes
    // the view down before what it points to.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<ModelContainer> m_container;
    std::unique_ptr<ThemeManager> m_theme;
    std::unique_ptr<ContentView> m_root;
    // Haptic events in the order they were played, as text such as "impact:light". Tests compare
    // the whole list, so a step that must be checked alone needs a clear() before it.
    QStringList m_haptics;
};

// Builds a fresh store and theme, but no view, so that each test can add its notebooks before
// showRoot() or after it. If the store can't be opened, QVERIFY2 fails here and QtTest skips the
// test function.
void NotebookScreensTest::init() {
    // Has to come before the ThemeManager is made, because a new one reads this key. Without it,
    // the forest theme saved by themeDotsSetAndPersistTheTheme() would be the starting theme of
    // the next test.
    UserDefaults::standard().removeObject(QStringLiteral("appTheme"));
    m_dir = std::make_unique<QTemporaryDir>();
    QString error;
    m_container =
        QuillmereSchema::openContainer(m_dir->filePath(QStringLiteral("default.store")), &error);
    QVERIFY2(m_container, qPrintable(error));
    m_theme = std::make_unique<ThemeManager>();
    m_haptics.clear();
    // The recorder captures this fixture, so cleanup() has to take it out again.
    Haptics::setRecorder([this](const QString& event) { m_haptics << event; });
}

// Tears down in the order the pointers demand: the recorder first, so nothing played during
// teardown is noted, then the view, then the store and theme it was using. The folder goes last
// because QTemporaryDir deletes its contents on destruction, and the store file is inside.
void NotebookScreensTest::cleanup() {
    Haptics::setRecorder({});
    m_root.reset();
    // Lets work still pending after the view's destruction finish while the store and theme exist.
    settle();
    m_container.reset();
    m_theme.reset();
    m_dir.reset();
}

// Inserts a notebook with the given number of entries and saves them together. The context takes
// ownership, so the returned pointer is only borrowed and is valid no longer than the container.
// Colour and icon are fixed, which lets the edit tests tell a changed value from an untouched one.
Notebook* NotebookScreensTest::addNotebook(const QString& name, qint64 sortOrder, int entries) {
    auto* notebook = context()->insert(std::make_unique<Notebook>(
        name, QStringLiteral("3498DB"), QStringLiteral("book.fill"), sortOrder));
    // The last constructor argument ties the entry to the notebook, which is what makes it show up
    // in entries() and go when the notebook is deleted.
    for (int i = 0; i < entries; ++i)
        context()->insert(std::make_unique<JournalEntry>(QStringLiteral("第 %1 条").arg(i),
                                                         QStringList(), QStringList(), notebook));
    context()->save();
    return notebook;
}

// Sets the idiom before the root is constructed, since the layout is chosen from it. The size is
// applied before show(), so the first layout already has it. m_root keeps ownership and the
// returned pointer is for convenience.
ContentView* NotebookScreensTest::showRoot(UserInterfaceIdiom idiom, QSize size) {
    Device::setIdiom(idiom);
    m_root = std::make_unique<ContentView>(environment());
    m_root->resize(size);
    m_root->show();
    settle();
    return m_root.get();
}

// Finds the list by type in the current root. It gives null in the tablet layout, so tapAt(),
// centreCard() and drag() are for phone tests only.
NotebookListView* NotebookScreensTest::phoneList() const {
    return m_root->findChild<NotebookListView*>();
}

// Clicks the carousel itself at a point in its own coordinates, as given by cardRect(),
// editButtonRect() and deleteButtonRect(). Whether a tap hits a card or one of its buttons is
// decided by position alone.
void NotebookScreensTest::tapAt(QPointF point) {
    NotebookCarouselView* carousel = phoneList()->carouselView();
    QTest::mouseClick(carousel, Qt::LeftButton, {}, point.toPoint());
    settle();
}

// Taps side cards until `index` is centred, then lets the strip settle.
void NotebookScreensTest::centreCard(int index) {
    NotebookListView* list = phoneList();
    // Moves one neighbour at a time: from 0 to 3 it taps card 1, then 2, then 3. The loop ends
    // only when the index is reached, so the argument must be the index of an existing card.
    while (list->carouselState().currentIndex() != index) {
        const int step = list->carouselState().currentIndex() < index ? 1 : -1;
        tapAt(list->carouselView()->cardRect(list->carouselState().currentIndex() + step).center());
        // Ends the slide at once, so the next round takes its card rectangle from a strip at rest.
        list->carouselView()->finishAnimations();
    }
    // Each tap on a side card played a selection haptic. Dropping them lets the caller compare
    // m_haptics with just what its own next step plays.
    m_haptics.clear();
}

// Plays a horizontal drag from the middle of the carousel: press, a move to half the distance, a
// move to the full distance, release. Negative dx drags left, towards the next card, so drag(-120)
// moves by -60 and then to -120. On return the animation is finished and index and offset have
// their final values.
void NotebookScreensTest::drag(double dx) {
    NotebookCarouselView* carousel = phoneList()->carouselView();
    const QPoint start(carousel->width() / 2, 150);
    QTest::mousePress(carousel, Qt::LeftButton, {}, start);
    QTest::mouseMove(carousel, start + QPoint(int(dx / 2), 0));
    QTest::mouseMove(carousel, start + QPoint(int(dx), 0));
    QTest::mouseRelease(carousel, Qt::LeftButton, {}, start + QPoint(int(dx), 0));
    settle();
    carousel->finishAnimations();
}

// --- root -----------------------------------------------------------------

void NotebookScreensTest::rootPicksTheLayoutFromTheIdiomAlone_data() {
    QTest::addColumn<bool>("phone");
    QTest::addColumn<QSize>("size");
    QTest::newRow("pad in a tablet window") << false << QSize(1180, 820);
    // The size of each idiom is also tried with the other one. A layout picked by window width
    // would pass the first and third rows but fail this one and the last.
    QTest::newRow("pad in a phone-sized window") << false << QSize(390, 844);
    QTest::newRow("phone in a phone window") << true << QSize(390, 844);
    QTest::newRow("phone in a wide window") << true << QSize(1180, 820);
}

void NotebookScreensTest::rootPicksTheLayoutFromTheIdiomAlone() {
    QFETCH(bool, phone);
    QFETCH(QSize, size);
    ContentView* root = showRoot(phone ? UserInterfaceIdiom::phone : UserInterfaceIdiom::pad, size);
    // Each layout is checked both ways, so exactly one of the two may exist: a root that built
    // both and hid one would fail as well.
    QCOMPARE(root->navigationStack() != nullptr, phone);
    QCOMPARE(root->splitView() != nullptr, !phone);
    QCOMPARE(root->findChild<NotebookListView*>() != nullptr, phone);
    QCOMPARE(root->findChild<iPadContentView*>() != nullptr, !phone);
    QVERIFY(root->selectedNotebook()->isEmpty()); // every start opens no notebook
}

// --- phone ----------------------------------------------------------------

void NotebookScreensTest::phoneOpensTheCentredNotebookAndBackReturns() {
    addNotebook(QStringLiteral("日记"), 0);
    // Sorted second, so it starts as the side card at index 1 while the first notebook is centred.
    Notebook* travel = addNotebook(QStringLiteral("旅行"), 1);
    ContentView* root = showRoot(UserInterfaceIdiom::phone, QSize(390, 844));
    NotebookListView* list = phoneList();
    NavigationStack* stack = root->navigationStack();

    // A side card is centred first, with a selection haptic; nothing opens.
    tapAt(list->carouselView()->cardRect(1).center());
    QCOMPARE(list->carouselState().currentIndex(), 1);
    QCOMPARE(m_haptics, QStringList{"selection"});
    // Depth 1 is the list alone, and an open journal makes it 2.
    QCOMPARE(stack->depth(), 1);
    list->carouselView()->finishAnimations();

    // The centred card opens its journal with a light impact.
    m_haptics.clear();
    tapAt(list->carouselView()->cardRect(1).center());
    QCOMPARE(m_haptics, QStringList{"impact:light"});
    QCOMPARE(root->selectedNotebook()->notebook(), travel);
    QCOMPARE(stack->depth(), 2);
    auto* journal = qobject_cast<JournalView*>(stack->top());
    QVERIFY(journal);
    QCOMPARE(journal->notebook(), travel);
    QCOMPARE(child<QLabel>(journal, "journalTitle")->text(), QStringLiteral("旅行"));

    // Back clears the selection, then plays a light impact; the list keeps its place.
    m_haptics.clear();
    QTest::mouseClick(child<SymbolButton>(journal, "backButton"), Qt::LeftButton);
    settle();
    QVERIFY(root->selectedNotebook()->isEmpty());
    QCOMPARE(m_haptics, QStringList{"impact:light"});
    QCOMPARE(stack->depth(), 1);
    // The very same list object is on top again, not a new one, which is why its carousel can
    // still be at index 1.
    QCOMPARE(stack->top(), list);
    QCOMPARE(list->carouselState().currentIndex(), 1);
}

// Starts from a store without notebooks and creates the first one through the sheet. That covers
// the empty state, the defaults of the sheet and the switch to the normal list in one run.
void NotebookScreensTest::phoneEmptyStateAndTheFirstNotebook() {
    ContentView* root = showRoot(UserInterfaceIdiom::phone, QSize(390, 844));
    NotebookListView* list = phoneList();
    QCOMPARE(child<QLabel>(list, "notebookCount")->text(), QStringLiteral("0 个笔记本"));
    QVERIFY(child<QWidget>(list, "emptyState")->isVisible());
    QCOMPARE(child<QLabel>(list, "emptyTitle")->text(), QStringLiteral("还没有笔记本"));
    QCOMPARE(child<QLabel>(list, "emptyHint")->text(), QStringLiteral("点击下方按钮创建第一个"));
    QVERIFY(!list->carouselView()->isVisible());
    QVERIFY(!child<QWidget>(list, "pageIndicator")->isVisible());
    QVERIFY(list->hasAppeared());

    QTest::mouseClick(child<SymbolButton>(list, "addButton"), Qt::LeftButton);
    QCOMPARE(m_haptics, QStringList{"impact:light"});
    Sheet* sheet = openSheet(root);
    QVERIFY(sheet);
    QCOMPARE(child<QLabel>(sheet, "sheetTitle")->text(), QStringLiteral("新笔记本"));
    // The blanks around the name are deliberate: the stored name checked below is the trimmed one.
    child<QLineEdit>(sheet, "nameField")->insert(QStringLiteral("  日记 "));
    QTest::mouseClick(child<SymbolButton>(sheet, "saveButton"), Qt::LeftButton);
    settle();

    const QList<Notebook*> notebooks = context()->fetch<Notebook>().value();
    QCOMPARE(notebooks.size(), 1);
    QCOMPARE(notebooks[0]->name(), QStringLiteral("日记"));
    // The test touched neither a swatch nor an icon cell, so this colour and the icon below are
    // what the sheet offers by default.
    QCOMPARE(notebooks[0]->colorHex(), QStringLiteral("FF8C00"));
    QCOMPARE(notebooks[0]->icon(), QStringLiteral("book.fill"));
    QCOMPARE(notebooks[0]->sortOrder(), 0);
    QVERIFY(!context()->hasChanges());
    QCOMPARE(list->carouselState().currentIndex(), 0);
    // Saving selects the new notebook, and the selection is what pushes the journal, hence depth 2
    // in the next check.
    QCOMPARE(root->selectedNotebook()->notebook(), notebooks[0]); // opened at once
    QCOMPARE(root->navigationStack()->depth(), 2);
    QVERIFY(!openSheet(root));
    // Only looks for the event, because the list still holds the impact from the add button and
    // was not cleared in between.
    QVERIFY(m_haptics.contains(QStringLiteral("notification:success")));

    // isVisible() is also false when an ancestor is hidden, so the journal has to leave and the
    // list has to be on top before the widgets below can be checked.
    root->selectedNotebook()->clear();
    settle();
    QCOMPARE(child<QLabel>(list, "notebookCount")->text(), QStringLiteral("1 个笔记本"));
    QVERIFY(!child<QWidget>(list, "emptyState")->isVisible());
    QVERIFY(list->carouselView()->isVisible());
    QVERIFY(!child<QWidget>(list, "pageIndicator")->isVisible()); // one notebook: no dots
}

// With notebooks at sort orders 0, 1 and 2, a new one must get 3, be the card at index 3 and open
// by itself. The page dots are visible from the start, as there is more than one notebook.
void NotebookScreensTest::phoneNewNotebookIsCentredAndOpened() {
    for (int i = 0; i < 3; ++i)
        addNotebook(QStringLiteral("n%1").arg(i), i);
    ContentView* root = showRoot(UserInterfaceIdiom::phone, QSize(390, 844));
    NotebookListView* list = phoneList();
    QVERIFY(child<QWidget>(list, "pageIndicator")->isVisible());

    // Goes through the flows object directly, as the add button is already covered by the test of
    // the empty state.
    list->flows()->presentCreateSheet();
    Sheet* sheet = openSheet(root);
    QVERIFY(sheet);
    child<QLineEdit>(sheet, "nameField")->insert(QStringLiteral("第四"));
    // Swatches are named after their colour value and icon cells after their symbol, so the names
    // clicked here are the values expected in the store below.
    QTest::mouseClick(child<PaintedButton>(sheet, "colorSwatch_27AE60"), Qt::LeftButton);
    QTest::mouseClick(child<PaintedButton>(sheet, "iconCell_music.note"), Qt::LeftButton);
    QTest::mouseClick(child<SymbolButton>(sheet, "saveButton"), Qt::LeftButton);
    settle();

    Notebook* created = root->selectedNotebook()->notebook();
    QVERIFY(created);
    QCOMPARE(created->name(), QStringLiteral("第四"));
    QCOMPARE(created->colorHex(), QStringLiteral("27AE60"));
    QCOMPARE(created->icon(), QStringLiteral("music.note"));
    QCOMPARE(created->sortOrder(), 3);
    QCOMPARE(list->carouselState().currentIndex(), 3);
    root->selectedNotebook()->clear();
    settle();
    QCOMPARE(list->notebooks().value(3), created); // back on the list, the new card is centred
}

void NotebookScreensTest::phoneDragsTurnOnePage() {
    for (int i = 0; i < 3; ++i)
        addNotebook(QStringLiteral("n%1").arg(i), i);
    showRoot(UserInterfaceIdiom::phone, QSize(390, 844));
    NotebookListView* list = phoneList();

    drag(-120);
    // A drag of 120 to the left is enough for one page, while the 40 used further down is not.
    QCOMPARE(list->carouselState().currentIndex(), 1);
    QCOMPARE(m_haptics, QStringList{"selection"});
    // The offset has to be back at zero once the page has turned, or the strip would rest between
    // two cards.
    QCOMPARE(list->carouselState().dragOffset(), 0.0);

    m_haptics.clear();
    drag(-40); // under the threshold: springs back
    QCOMPARE(list->carouselState().currentIndex(), 1);
    QVERIFY(m_haptics.isEmpty());

    drag(-300); // a long drag still moves one card
    QCOMPARE(list->carouselState().currentIndex(), 2);
    m_haptics.clear();
    drag(-120); // the last card only springs back
    QCOMPARE(list->carouselState().currentIndex(), 2);
    QVERIFY(m_haptics.isEmpty());

    // Dragging right goes back, from 2 to 1. m_haptics was cleared before the drag on the last
    // card and stayed empty, so the single selection event belongs to this drag.
    drag(120);
    QCOMPARE(list->carouselState().currentIndex(), 1);
    QCOMPARE(m_haptics, QStringList{"selection"});
    QVERIFY(m_root->selectedNotebook()->isEmpty()); // a drag never opens a notebook
}

void NotebookScreensTest::phoneEditsFromTheCardButton() {
    addNotebook(QStringLiteral("日记"), 0);
    Notebook* second = addNotebook(QStringLiteral("旅行"), 1);
    ContentView* root = showRoot(UserInterfaceIdiom::phone, QSize(390, 844));
    NotebookListView* list = phoneList();

    // The buttons work on a side card too, without moving the carousel.
    tapAt(list->carouselView()->editButtonRect(1).center());
    // A tap on the card body would have centred it and played a selection haptic. None was played
    // and the index is still 0, so the button took the tap.
    QVERIFY(m_haptics.isEmpty());
    QCOMPARE(list->carouselState().currentIndex(), 0);
    Sheet* sheet = openSheet(root);
    QVERIFY(sheet);
    QCOMPARE(child<QLabel>(sheet, "sheetTitle")->text(), QStringLiteral("编辑笔记本"));
    auto* field = child<QLineEdit>(sheet, "nameField");
    QCOMPARE(field->text(), QStringLiteral("旅行"));
    // insert() adds at the cursor and leaves other text alone, so the old name has to be cleared
    // first.
    field->clear();
    field->insert(QStringLiteral("远行"));
    QTest::mouseClick(child<PaintedButton>(sheet, "colorSwatch_E74C3C"), Qt::LeftButton);
    QTest::mouseClick(child<SymbolButton>(sheet, "saveButton"), Qt::LeftButton);
    settle();

    // Checked through the pointer taken before the edit: the sheet changes the existing notebook
    // and does not replace it. The icon was not picked again and keeps its value.
    QCOMPARE(second->name(), QStringLiteral("远行"));
    QCOMPARE(second->colorHex(), QStringLiteral("E74C3C"));
    QCOMPARE(second->icon(), QStringLiteral("book.fill"));
    QVERIFY(!context()->hasChanges());
    QCOMPARE(list->carouselState().currentIndex(), 0);
    QVERIFY(root->selectedNotebook()->isEmpty());
    // The carousel draws from its own card data, so the new name has to arrive there too, not just
    // in the store.
    QCOMPARE(list->carouselView()->cards().value(1).name, QStringLiteral("远行"));
}

void NotebookScreensTest::phoneDeletesFromTheCardButton_data() {
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("centred");
    QTest::addColumn<int>("deleted");
    QTest::addColumn<int>("expectedIndex");
    // The index stays where it was unless the shorter list no longer reaches it. Four cards with 3
    // centred leave 0 to 2, so the index becomes 2 whichever card went. With 1 centred and
    // deleted, it stays 1 and now shows the former card 2. An emptied list gives 0.
    QTest::newRow("fourth centred, delete a side card") << 4 << 3 << 0 << 2;
    QTest::newRow("fourth centred, delete it") << 4 << 3 << 3 << 2;
    QTest::newRow("second centred, delete it") << 4 << 1 << 1 << 1;
    QTest::newRow("the only notebook") << 1 << 0 << 0 << 0;
}

void NotebookScreensTest::phoneDeletesFromTheCardButton() {
    QFETCH(int, count);
    QFETCH(int, centred);
    QFETCH(int, deleted);
    QFETCH(int, expectedIndex);
    QList<Notebook*> notebooks;
    for (int i = 0; i < count; ++i)
        notebooks << addNotebook(QStringLiteral("n%1").arg(i), i, 2);
    // Belongs to no notebook, and is there to show that the deletion removes entries but no
    // photos.
    context()->insert(std::make_unique<PhotoAsset>(QStringLiteral("p.jpg"), QByteArray("jpeg")));
    context()->save();
    ContentView* root = showRoot(UserInterfaceIdiom::phone, QSize(390, 844));
    NotebookListView* list = phoneList();
    centreCard(centred);
    // Taken before the deletion, while the notebook still lists its entries, so that each one can
    // be asked for isDeleted() afterwards.
    const QList<JournalEntry*> doomed = notebooks[deleted]->entries();
    QStringList remaining;
    // Copies the names now, because the Notebook pointers can't be used once the store has been
    // closed further down.
    for (int i = 0; i < count; ++i) {
        if (i != deleted)
            remaining << notebooks[i]->name();
    }

    tapAt(list->carouselView()->deleteButtonRect(deleted).center());
    QCOMPARE(m_haptics, QStringList{"notification:warning"});
    // The flows object holds the target while the alert is open. Both answers, delete and cancel,
    // must leave it null.
    QCOMPARE(list->flows()->notebookToDelete(), notebooks[deleted]);
    QMessageBox* alert = openAlert(root);
    QVERIFY(alert);
    QCOMPARE(alert->text(), QStringLiteral("确认删除"));
    QCOMPARE(alert->informativeText(), QStringLiteral("笔记本及其所有日志将被永久删除"));
    clickAlertButton(root, QStringLiteral("删除"));

    // The deleted objects can still be asked for their state while their container is open, so
    // these checks have to stay before it is reset.
    QVERIFY(notebooks[deleted]->isDeleted());
    for (JournalEntry* entry : doomed)
        QVERIFY(entry->isDeleted());
    QVERIFY(!list->flows()->notebookToDelete());
    QCOMPARE(list->carouselState().currentIndex(), expectedIndex);
    QVERIFY(!openAlert(root));

    // The deletion reached the disk; photos stay.
    m_root.reset();
    settle();
    const QString path = m_dir->filePath(QStringLiteral("default.store"));
    // Closes the store before it is opened again from the same path, so what is fetched next comes
    // from the file and not from objects still in memory. The view had to go first, as it uses
    // this container's context.
    m_container.reset();
    QString error;
    m_container = QuillmereSchema::openContainer(path, &error);
    QVERIFY(m_container);
    QStringList left;
    const QList<Notebook*> notebooksLeft = context()->fetch<Notebook>().value();
    for (Notebook* notebook : notebooksLeft)
        left << notebook->name();
    // Compares in order, so it also counts on fetch() returning the notebooks in the order they
    // were created, which here is their sort order too.
    QCOMPARE(left, remaining);
    // Each notebook was given two entries: four notebooks with one deleted leave 6, and deleting
    // the only one leaves 0.
    QCOMPARE(context()->fetch<JournalEntry>().value().size(), 2 * (count - 1));
    QCOMPARE(context()->fetch<PhotoAsset>().value().size(), 1);
}

void NotebookScreensTest::phoneCancelledDeleteKeepsTheNotebook() {
    Notebook* notebook = addNotebook(QStringLiteral("n"), 0, 1);
    ContentView* root = showRoot(UserInterfaceIdiom::phone, QSize(390, 844));
    NotebookListView* list = phoneList();
    tapAt(list->carouselView()->deleteButtonRect(0).center());
    // Proves that the tap really asked for a deletion. Otherwise the notebook would survive for
    // the wrong reason.
    QCOMPARE(list->flows()->notebookToDelete(), notebook);
    clickAlertButton(root, QStringLiteral("取消"));
    QVERIFY(!notebook->isDeleted());
    QVERIFY(!list->flows()->notebookToDelete());
    // A delete confirmed after the target was cleared does nothing.
    list->flows()->deleteNotebook();
    QVERIFY(!notebook->isDeleted());
}

// Changes the store behind the view's back, with no sheet or flow involved, and expects count,
// cards, preview and dots to follow.
void NotebookScreensTest::phoneListFollowsTheStore() {
    Notebook* notebook = addNotebook(QStringLiteral("日记"), 0);
    showRoot(UserInterfaceIdiom::phone, QSize(390, 844));
    NotebookListView* list = phoneList();
    QCOMPARE(list->carouselView()->cards().value(0).preview, std::nullopt); // "暂无日志"
    QCOMPARE(list->carouselView()->cards().value(0).entryCount, 0);

    // Longer than the preview allows: of the 60 characters, the card must show the first 50.
    const QString longText = QStringLiteral("字").repeated(60);
    context()->insert(
        std::make_unique<JournalEntry>(longText, QStringList(), QStringList(), notebook));
    // Its save() also commits the entry inserted just above, so the list has both changes to pick
    // up.
    addNotebook(QStringLiteral("旅行"), 1);
    settle();
    QCOMPARE(list->notebooks().size(), 2);
    QCOMPARE(child<QLabel>(list, "notebookCount")->text(), QStringLiteral("2 个笔记本"));
    QCOMPARE(list->carouselView()->cards().value(0).entryCount, 1);
    QCOMPARE(list->carouselView()->cards().value(0).preview, QStringLiteral("字").repeated(50));
    QVERIFY(child<QWidget>(list, "pageIndicator")->isVisible());
    // Only a notebook made through the sheet is centred and opened. One that merely turns up in
    // the store leaves the carousel where it is.
    QCOMPARE(list->carouselState().currentIndex(), 0); // no reaction beyond redrawing
}

void NotebookScreensTest::themeDotsSetAndPersistTheTheme() {
    showRoot(UserInterfaceIdiom::phone, QSize(390, 844));
    NotebookListView* list = phoneList();
    QCOMPARE(list->findChildren<PaintedButton*>(QRegularExpression("^themeDot_")).size(), 8);
    // Counts real theme changes, apart from the haptics, which are played on every tap. The second
    // tap on the same dot tells the two apart.
    QSignalSpy changed(m_theme.get(), &ThemeManager::currentChanged);

    QTest::mouseClick(child<PaintedButton>(list, "themeDot_midnight"), Qt::LeftButton);
    QCOMPARE(m_theme->current(), AppTheme(AppTheme::midnight));
    QCOMPARE(UserDefaults::standard().string(QStringLiteral("appTheme")),
             QStringLiteral("midnight"));
    QCOMPARE(m_haptics, QStringList{"impact:light"});
    QCOMPARE(changed.size(), 1);

    // The current dot again: saved again, a haptic again, no change to redraw.
    QTest::mouseClick(child<PaintedButton>(list, "themeDot_midnight"), Qt::LeftButton);
    QCOMPARE(m_haptics, (QStringList{"impact:light", "impact:light"}));
    QCOMPARE(changed.size(), 1);

    QTest::mouseClick(child<PaintedButton>(list, "themeDot_forest"), Qt::LeftButton);
    QCOMPARE(m_theme->current(), AppTheme(AppTheme::forest));
    // A second manager, built on the spot, shares nothing with m_theme but the saved key, so it
    // stands in for a restart.
    QCOMPARE(ThemeManager().current(), AppTheme(AppTheme::forest)); // the next start reads it
}

// --- tablet ---------------------------------------------------------------

void NotebookScreensTest::padSidebarListsTheNotebooks() {
    // The root is shown over an empty store first. The rows checked later can therefore only come
    // from the sidebar following the store.
    ContentView* root = showRoot(UserInterfaceIdiom::pad, QSize(1180, 820));
    iPadContentView* split = root->splitView();
    QVERIFY(split->rows().isEmpty());
    QCOMPARE(child<QLabel>(split, "sidebarTitle")->text(), QStringLiteral("Journal"));
    QVERIFY(child<QWidget>(split, "detailPlaceholder")->isVisible());
    QCOMPARE(child<QLabel>(split, "placeholderText")->text(), QStringLiteral("选择一个笔记本"));

    // Added in the order 2, 0, 1, so a sidebar that listed them as inserted would show 第三 first.
    // The entry counts differ as well, which catches a count shown on the wrong row.
    addNotebook(QStringLiteral("第三"), 2, 1);
    addNotebook(QStringLiteral("第一"), 0, 0);
    addNotebook(QStringLiteral("第二"), 1, 5);
    settle();
    const QList<NotebookSidebarRow*> rows = split->rows();
    QCOMPARE(rows.size(), 3);
    QStringList names;
    QStringList counts;
    for (NotebookSidebarRow* row : rows) {
        names << child<QLabel>(row, "rowName")->text();
        counts << child<QLabel>(row, "rowCount")->text();
    }
    QCOMPARE(names, (QStringList{"第一", "第二", "第三"}));
    QCOMPARE(counts, (QStringList{"0 条日志", "5 条日志", "1 条日志"}));
    QVERIFY(root->selectedNotebook()->isEmpty()); // nothing is selected by itself
}

void NotebookScreensTest::padSidebarFollowsALiveThemeChange() {
    // Set before the root is built, to have a known first colour. The themes in the loop then
    // change under a sidebar that is already on screen.
    m_theme->setCurrent(AppTheme::claude);
    ContentView* root = showRoot(UserInterfaceIdiom::pad, QSize(1180, 820));
    QWidget* sidebar = child<QWidget>(root->splitView(), "sidebar");
    // Renders the sidebar and reads one pixel, so the test sees what is really painted and not
    // just what a palette or property says.
    const auto headerColour = [sidebar] {
        return sidebar->grab().toImage().pixelColor(5, 5); // beside the add button
    };
    const QColor light = headerColour();
    for (AppTheme::Case theme : {AppTheme::midnight, AppTheme::graphite, AppTheme::forest}) {
        m_theme->setCurrent(theme);
        settle();
        const AppTheme now(theme);
        // The sidebar is a shade away from the theme's background: lighter on dark themes, darker
        // on light ones. The factors are percentages of the colour's brightness, so 118 turns a
        // value of 50 into 59 and 103 turns 255 into about 248.
        const QColor expected =
            now.isDark() ? now.background().lighter(118) : now.background().darker(103);
        const QColor seen = headerColour();
        // Rounding in the colour conversion and in painting can shift a channel slightly, so a
        // difference of up to 2 is accepted.
        QVERIFY2(std::abs(seen.red() - expected.red()) <= 2 &&
                     std::abs(seen.blue() - expected.blue()) <= 2,
                 qPrintable(seen.name() + " != " + expected.name()));
    }
    QVERIFY(light != headerColour());
}

void NotebookScreensTest::padSelectsAndReturnsToThePlaceholder() {
    addNotebook(QStringLiteral("日记"), 0);
    Notebook* travel = addNotebook(QStringLiteral("旅行"), 1);
    ContentView* root = showRoot(UserInterfaceIdiom::pad, QSize(1180, 820));
    iPadContentView* split = root->splitView();

    // Rows follow the sort order, so row 1 is the travel notebook.
    QTest::mouseClick(split->rows().at(1), Qt::LeftButton);
    settle();
    QCOMPARE(root->selectedNotebook()->notebook(), travel);
    QVERIFY(split->rows().at(1)->isSelected());
    JournalView* journal = split->journalView();
    QVERIFY(journal);
    QCOMPARE(journal->notebook(), travel);
    QVERIFY(journal->isVisible());

    QTest::mouseClick(child<SymbolButton>(journal, "backButton"), Qt::LeftButton);
    settle();
    QVERIFY(root->selectedNotebook()->isEmpty());
    // Leaving the journal removes its view instead of hiding it, so journal must not be used from
    // here on.
    QVERIFY(!split->journalView());
    QVERIFY(child<QWidget>(split, "detailPlaceholder")->isVisible());
    QVERIFY(!split->rows().at(1)->isSelected());
    // The list was never cleared in this test, so this also shows that choosing a row plays no
    // haptic. The one impact comes from the back button.
    QCOMPARE(m_haptics, QStringList{"impact:light"});
}

// Walks one notebook through its whole life in the tablet layout. The steps build on each other:
// the notebook created first stays selected while another is edited, and is then deleted while its
// journal is open.
void NotebookScreensTest::padCreatesEditsAndDeletes() {
    for (int i = 0; i < 3; ++i)
        addNotebook(QStringLiteral("n%1").arg(i), i, 2);
    ContentView* root = showRoot(UserInterfaceIdiom::pad, QSize(1180, 820));
    iPadContentView* split = root->splitView();

    // Create: the plus button, the sheet, 保存.
    QTest::mouseClick(child<SymbolButton>(split, "addNotebookButton"), Qt::LeftButton);
    Sheet* sheet = openSheet(root);
    QVERIFY(sheet);
    child<QLineEdit>(sheet, "nameField")->insert(QStringLiteral("新的"));
    QTest::mouseClick(child<SymbolButton>(sheet, "saveButton"), Qt::LeftButton);
    settle();
    Notebook* created = root->selectedNotebook()->notebook();
    QVERIFY(created);
    QCOMPARE(created->name(), QStringLiteral("新的"));
    QCOMPARE(created->sortOrder(), 3);
    QCOMPARE(split->rows().size(), 4);
    QCOMPARE(split->rows().last()->notebook(), created);
    // The new notebook is selected on saving, and the detail side shows its journal without a
    // click on the row.
    QCOMPARE(split->journalView()->notebook(), created);

    // Edit through the row's context menu.
    NotebookSidebarRow* row = split->rows().first();
    // QTest has no call for a context menu, so the event is made by hand. It needs the position
    // both within the row and on the screen.
    QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, QPoint(10, 10),
                                row->mapToGlobal(QPoint(10, 10)));
    // Delivered before the call returns, so the menu must exist right after it. The row has to
    // open it without blocking, or the test would hang here.
    QCoreApplication::sendEvent(row, &menuEvent);
    auto* menu = row->findChild<QMenu*>(QStringLiteral("rowContextMenu"));
    QVERIFY(menu);
    QCOMPARE(menu->actions().size(), 2);
    QCOMPARE(menu->actions().at(0)->text(), QStringLiteral("编辑"));
    QCOMPARE(menu->actions().at(1)->text(), QStringLiteral("删除"));
    // Triggers the action as a choice in the menu would. The popup is closed by hand because
    // trigger() does not close it.
    menu->actions().at(0)->trigger();
    menu->close();
    sheet = openSheet(root);
    QVERIFY(sheet);
    QCOMPARE(child<QLineEdit>(sheet, "nameField")->text(), QStringLiteral("n0"));
    QTest::mouseClick(child<PaintedButton>(sheet, "colorSwatch_9B59B6"), Qt::LeftButton);
    QTest::mouseClick(child<PaintedButton>(sheet, "iconCell_heart.fill"), Qt::LeftButton);
    QTest::mouseClick(child<SymbolButton>(sheet, "saveButton"), Qt::LeftButton);
    settle();
    // Still reads from the row fetched before the edit, so saving must update existing rows and
    // not replace them.
    Notebook* first = row->notebook();
    QCOMPARE(first->colorHex(), QStringLiteral("9B59B6"));
    QCOMPARE(first->icon(), QStringLiteral("heart.fill"));
    QCOMPARE(row->findChild<NotebookTile*>()->color(), QColor(0x9B, 0x59, 0xB6)); // recoloured
    QCOMPARE(root->selectedNotebook()->notebook(), created); // the selection stays

    // Delete the selected notebook: the detail lets go first, entries go with it.
    NotebookSidebarRow* createdRow = split->rows().last();
    // The created notebook has no entries yet. This one makes it possible to see that they are
    // deleted along with it.
    context()->insert(
        std::make_unique<JournalEntry>(QStringLiteral("x"), QStringList(), QStringList(), created));
    context()->save();
    const QList<JournalEntry*> doomed = created->entries();
    QCOMPARE(doomed.size(), 1);
    QContextMenuEvent secondEvent(QContextMenuEvent::Mouse, QPoint(10, 10),
                                  createdRow->mapToGlobal(QPoint(10, 10)));
    QCoreApplication::sendEvent(createdRow, &secondEvent);
    // Takes the last match, so a menu left over from an earlier opening would not be picked by
    // mistake.
    menu = createdRow->findChildren<QMenu*>(QStringLiteral("rowContextMenu")).last();
    menu->actions().at(1)->trigger();
    menu->close();
    QCOMPARE(split->flows()->notebookToDelete(), created);
    QVERIFY(openAlert(root));
    clickAlertButton(root, QStringLiteral("删除"));
    QVERIFY(root->selectedNotebook()->isEmpty());
    QVERIFY(created->isDeleted());
    QVERIFY(doomed.first()->isDeleted());
    QVERIFY(!split->flows()->notebookToDelete());
    // Back from four rows to the three that were there at the start.
    QCOMPARE(split->rows().size(), 3);
    QVERIFY(child<QWidget>(split, "detailPlaceholder")->isVisible());
    QVERIFY(!context()->hasChanges());
}

void NotebookScreensTest::padDeletingAnotherNotebookKeepsTheSelection() {
    Notebook* kept = addNotebook(QStringLiteral("kept"), 0);
    Notebook* other = addNotebook(QStringLiteral("other"), 1, 3);
    ContentView* root = showRoot(UserInterfaceIdiom::pad, QSize(1180, 820));
    iPadContentView* split = root->splitView();
    // Sets the shared selection directly. The split view has to react to it just as it does to a
    // click on a row.
    root->selectedNotebook()->set(kept);
    settle();
    // Kept to compare by address later: deleting the other notebook must leave this very view in
    // place, along with whatever the user was doing in it.
    JournalView* journal = split->journalView();
    split->flows()->presentDeleteAlert(other);
    clickAlertButton(root, QStringLiteral("删除"));
    QVERIFY(other->isDeleted());
    QCOMPARE(root->selectedNotebook()->notebook(), kept);
    QCOMPARE(split->journalView(), journal);
    QCOMPARE(split->rows().size(), 1);
}

void NotebookScreensTest::padCancelledDeleteKeepsTheNotebook() {
    Notebook* notebook = addNotebook(QStringLiteral("n"), 0, 1);
    ContentView* root = showRoot(UserInterfaceIdiom::pad, QSize(1180, 820));
    iPadContentView* split = root->splitView();
    split->flows()->presentDeleteAlert(notebook);
    clickAlertButton(root, QStringLiteral("取消"));
    QVERIFY(!notebook->isDeleted());
    QVERIFY(!split->flows()->notebookToDelete());
    // With the target cleared by the cancel, a direct call has nothing to delete and must leave
    // the notebook alone.
    split->flows()->deleteNotebook();
    QVERIFY(!notebook->isDeleted());
}

// Tells two cases apart: selecting another notebook replaces the journal view, while a change to
// the notebook on show keeps it.
void NotebookScreensTest::padJournalIsRebuiltOnlyForAnotherNotebook() {
    Notebook* first = addNotebook(QStringLiteral("a"), 0);
    Notebook* second = addNotebook(QStringLiteral("b"), 1);
    ContentView* root = showRoot(UserInterfaceIdiom::pad, QSize(1180, 820));
    iPadContentView* split = root->splitView();
    root->selectedNotebook()->set(first);
    settle();
    // A QPointer turns null when its object is destroyed. A plain pointer would not do, since a
    // new view could be placed at the old address and look like the same one.
    QPointer<JournalView> journal = split->journalView();
    root->selectedNotebook()->set(second);
    settle();
    QVERIFY(!journal); // a fresh view for another notebook
    journal = split->journalView();
    QCOMPARE(journal->notebook(), second);
    second->setColorHex(QStringLiteral("E74C3C"));
    context()->save();
    settle();
    // Same object as before the colour change, after the save has been noticed and settled.
    QCOMPARE(split->journalView(), journal.data()); // an edit does not rebuild it
}

// Creates the widget application and runs the slots. As the class with Q_OBJECT is declared in a
// source file, the generated moc code has to be included after it.
QTEST_MAIN(NotebookScreensTest)
#include "tst_notebookscreens.moc"

// The journal screen, built off screen over a real store in a temporary
// folder and driven with clicks and keys: the day sections and their cards,
// the header and its buttons, search and tag chips, the composer and posting,
// deleting, photos, the jump to a date, the sheets it opens, and the lazy
// timeline of a long journal.
#include <QCalendarWidget>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextEdit>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QtTest>

#include <sqlite3.h>

#include "HostWindow.h"
#include "JournalFixture.h"
#include "OnScreen.h"
#include "PhotoFixtures.h"
#include "SampleJournal.h"
#include "Settle.h"
#include "TestFiles.h"
#include "TestSandbox.h"
#include "ai/AISettings.h"
#include "chat/ui/AIChatView.h"
#include "entries/EntryDateText.h"
#include "entries/ui/EntryCardView.h"
#include "entries/ui/EntryEditorView.h"
#include "journal/JournalDates.h"
#include "journal/JournalViewState.h"
#include "journal/ui/JournalComposerView.h"
#include "journal/ui/JournalDatePickerSheet.h"
#include "journal/ui/JournalDayHeader.h"
#include "journal/ui/JournalHeaderView.h"
#include "journal/ui/JournalSearchArea.h"
#include "journal/ui/JournalTimelineView.h"
#include "journal/ui/JournalView.h"
#include "journal/ui/PostSuccessToast.h"
#include "models/JournalEntry.h"
#include "models/Notebook.h"
#include "models/PhotoAsset.h"
#include "models/PhotoStorage.h"
#include "photos/ui/CameraView.h"
#include "platform/AppLocale.h"
#include "platform/Haptics.h"
#include "platform/URLOpener.h"
#include "platform/ui/Sheet.h"
#include "platform/ui/painted/SymbolButton.h"
#include "settings/ui/SettingsView.h"
#include "store/ModelContext.h"
#include "theme/ThemeManager.h"

namespace {

using SampleJournal::daysAgo;
using SampleJournal::todayAt;

// Lists only the entries whose cards are on the screen now, in timeline order. The result
// therefore depends on the window's size and the scroll position as well as on the filters, and a
// long journal gives only a small part of itself.
QList<JournalEntry*> cardEntries(JournalView* view) {
    return view->timeline()->visibleEntries();
}

// The texts behind cardEntries(), in the same order, so one comparison checks both which cards
// show and how they are sorted. Expected lists read from the top of the screen down, the newest
// entry first.
QStringList cardTexts(JournalView* view) {
    QStringList texts;
    for (JournalEntry* entry : cardEntries(view))
        texts << entry->text();
    return texts;
}

// Presses the middle of the widget and then settles, so a caller can check the outcome on its next
// line. QVERIFY returns only from this helper: on a null widget the failure is recorded and no
// click is sent, but the calling test carries on.
void click(QWidget* widget) {
    QVERIFY(widget);
    QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
    settle();
}

} // namespace

// Every test, and each row of a data-driven one, starts from a new journal made by init() and
// calls open() for a window when it needs the whole screen. Tests then act either through the
// widgets, found by object name, or through view->state(), and compare what the cards, the state
// and the store say afterwards. Haptics and the back callback are written to one shared list.
class JournalViewTest : public QObject {
    Q_OBJECT
public:
    // Qt Test calls a static initMain() before it creates the application object, so the sandbox
    // is in place before anything can read settings or paths through the application.
    static void initMain() { TestSandbox::install(); }

private slots:
    // Qt Test finds these two slots by name and runs them around each test function and each data
    // row. They are not tests themselves.
    void init();
    void cleanup();

    void daySectionsWithTheirCards();
    void emptyStates();
    void headerShowsTheNotebookAndCount();
    void backCallsOnBackThenAHaptic();
    void headerFollowsTheTextSize_data();
    void headerFollowsTheTextSize();
    void searchAndClear();
    void tagChipsFilter();
    void composerPostsAnEntry();
    void composerTagInput();
    void composerKeepsWhatWasTyped();
    void sendRightAfterACaptureWaitsForThePhoto();
    void nothingToSendNoButton();
    void textFieldGrowsToFiveLines();
    void timelineTapFoldsAnIdleComposer();
    void importedPhotosWaitInTheComposer();
    void deleteSavesBeforeRemovingPhotos();
    void failedDeleteKeepsThePhotos();
    void jumpToADate();
    void sheetsOpenAndClose();
    void editorSheetPerEntry();
    void followsEntryChanges();
    void themeChangeRestylesCardsInPlace();
    void longJournalBuildsOnlyWhatIsSeen();
    void cardsThatGrowAreMeasuredAgain();
    void noRowShowsOutsideItsPlace();
    void tagWithAmpersandIsShownAsTyped();
    void tagStripScrollsWithAMouse();
    void keyboardSearchesAndSends();
    void wrappedCommentIsShownWhole();
    void datesAreChineseWhateverTheSystemLocale();
    void screenshots_data();
    void screenshots();

private:
    JournalView* open(QSize size = QSize(430, 900), AISettings* aiSettings = nullptr);
    // Gathers what the view works with: the fixture's context and theme manager, and AI settings
    // that stay null unless a test passes its own. It reads m_journal, so it can only be called
    // between init() and cleanup().
    Environment environment(AISettings* aiSettings = nullptr) const {
        return Environment{m_journal->context(), m_journal->themeManager(), aiSettings};
    }

    // Owns the store, the notebook and the theme manager that the view is given, so it has to
    // outlive m_window. cleanup() keeps that order by hand.
    std::unique_ptr<JournalFixture> m_journal;
    std::unique_ptr<HostWindow> m_window;
    // Not owned here: the window's layout makes the view a child of the window, which deletes it.
    // It must be cleared whenever m_window is reset.
    JournalView* m_view = nullptr;
    // Haptic events and the word "back" go into the same list in the order they happen, which lets
    // a test check what came first and not only that both came.
    QStringList m_events;
};

// Builds the state each test starts from. If the journal is not valid, QVERIFY fails here and Qt
// Test does not run the test function, so tests need not check the fixture again.
void JournalViewTest::init() {
    m_journal = std::make_unique<JournalFixture>();
    QVERIFY(m_journal->isValid());
    m_events.clear();
    // The recorder holds this and appends to m_events for as long as it is set, which is why
    // cleanup() takes it away again.
    Haptics::setRecorder([this](const QString& event) { m_events << event; });
}

// Takes things down in the reverse of their order of use: first the recorder, so nothing played
// while closing is recorded, then the window with its view, and last the journal whose notebook
// and context the view points to. Resetting the journal earlier would leave a living view with
// dangling pointers.
void JournalViewTest::cleanup() {
    Haptics::setRecorder({});
    m_window.reset();
    m_view = nullptr;
    settle();
    m_journal.reset();
}

// Shows a journal view over the fixture's notebook in a window of the given size and returns once
// it is exposed and settled. Entries added before the call are there from the start; those added
// later test that the view follows the store. A second call replaces the window and with it the
// earlier view.
JournalView* JournalViewTest::open(QSize size, AISettings* aiSettings) {
    m_window = std::make_unique<HostWindow>(size);
    // The back callback only records itself. The screen stays open after the back button, so a
    // test can go on using it.
    m_view = new JournalView(
        m_journal->notebook(), [this] { m_events << QStringLiteral("back"); },
        environment(aiSettings));
    m_window->layout()->addWidget(m_view);
    m_window->showExposed();
    settle();
    return m_view;
}

// --- timeline -----------------------------------------------------------------

void JournalViewTest::daySectionsWithTheirCards() {
    // Added oldest first, so the expected order, "today 3" before "today 1", can only come from
    // sorting by time and not from the order of insertion.
    m_journal->addEntry("today 1", {}, {}, {}, todayAt(9));
    m_journal->addEntry("today 2", {}, {}, {}, todayAt(10));
    m_journal->addEntry("today 3", {}, {}, {}, todayAt(11));
    m_journal->addEntry("yesterday", {}, {}, {}, daysAgo(1));
    JournalView* view = open();
    JournalTimelineView* timeline = view->timeline();

    const QString today = QDate::currentDate().toString("yyyy-MM-dd");
    const QString yesterday = QDate::currentDate().addDays(-1).toString("yyyy-MM-dd");
    QCOMPARE(timeline->dayKeys(), (QStringList{today, yesterday}));
    QCOMPARE(timeline->dayHeader(today)->text(), QStringLiteral("今天"));
    QCOMPARE(timeline->dayHeader(yesterday)->text(), QStringLiteral("昨天"));
    QCOMPARE(cardTexts(view), (QStringList{"today 3", "today 2", "today 1", "yesterday"}));

    // The index counts within each day; cards sit 16 in from both sides, 4 apart.
    QList<int> indexes;
    for (QWidget* card : timeline->visibleCards()) {
        QVERIFY(qobject_cast<EntryCardView*>(card));
        indexes << card->property("entryIndex").toInt();
        QCOMPARE(card->x(), 16);
        QCOMPARE(card->width(), timeline->viewport()->width() - 32);
    }
    QCOMPARE(indexes, (QList<int>{0, 1, 2, 0}));
    const QList<QWidget*> cards = timeline->visibleCards();
    // QRect::bottom() is the last row of pixels inside the rectangle, hence the 1 before the gap
    // of 4. A card at y 40 with height 100 has bottom 139, and the next one starts at 144.
    QCOMPARE(cards[1]->y(), cards[0]->geometry().bottom() + 1 + 4);
    // The day header sits right above its first card.
    QCOMPARE(timeline->dayHeader(yesterday)->geometry().bottom() + 1, cards[3]->y());
    QVERIFY(!timeline->emptyStateView());
}

// Walks through the timeline's empty states in turn: noEntries for a notebook without entries,
// none once there is a card, and noMatches when entries exist but the filter hides them all. The
// last two must not be mixed up, since the first hint invites the user to write and the other does
// not.
void JournalViewTest::emptyStates() {
    JournalView* view = open();
    JournalTimelineView* timeline = view->timeline();
    QCOMPARE(timeline->emptyState(), JournalTimelineView::EmptyState::noEntries);
    QWidget* empty = timeline->emptyStateView();
    QVERIFY(empty && empty->isVisible());
    QCOMPARE(child<QLabel>(empty, "emptyStateTitle")->text(), QStringLiteral("开始记录吧"));
    QCOMPARE(child<QLabel>(empty, "emptyStateHint")->text(),
             QStringLiteral("在下方输入框写下第一条日志"));
    QVERIFY(timeline->dayKeys().isEmpty());
    QCOMPARE(child<QLabel>(view, "entryCount")->text(), QStringLiteral("0"));
    // No tags: the search area holds the field alone.
    click(child<SymbolButton>(view, "searchButton"));
    QVERIFY(child<QWidget>(view, "searchField")->isVisible());
    QVERIFY(!child<QWidget>(view, "tagChipScroll")->isVisible());

    // The entry is added behind the view's back, straight through the fixture, so the empty state
    // has to go away because the store changed. The view gets a settle() to catch up.
    m_journal->addEntry("walk in the park", {}, {}, {}, todayAt(8));
    settle();
    QCOMPARE(timeline->emptyState(), JournalTimelineView::EmptyState::none);
    QCOMPARE(cardTexts(view), QStringList{"walk in the park"});

    // A search that matches nothing, then cleared.
    view->state()->setSearchText("zebra");
    // Checked without a settle(): a change of the search text has to refilter the timeline before
    // setSearchText() returns.
    QCOMPARE(timeline->emptyState(), JournalTimelineView::EmptyState::noMatches);
    QCOMPARE(child<QLabel>(timeline->emptyStateView(), "noMatchesText")->text(),
             QStringLiteral("没有匹配的日志"));
    QVERIFY(timeline->dayKeys().isEmpty());
    QVERIFY(cardTexts(view).isEmpty());
    view->state()->setSearchText("");
    QCOMPARE(timeline->emptyState(), JournalTimelineView::EmptyState::none);
    QCOMPARE(cardTexts(view), QStringList{"walk in the park"});
}

// --- header -------------------------------------------------------------------

void JournalViewTest::headerShowsTheNotebookAndCount() {
    m_journal->addEntry("a", {}, {"x"}, {}, todayAt(8));
    m_journal->addEntry("b", {}, {}, {}, daysAgo(3));
    JournalView* view = open();
    QCOMPARE(child<QLabel>(view, "journalTitle")->text(), QStringLiteral("日常"));
    QCOMPARE(child<QLabel>(view, "entryCount")->text(), QStringLiteral("2"));
    // The button carries today's date in Chinese, month and day followed by the weekday's full
    // name, in the form "5月3日 星期五". The expected text is built with an explicit Chinese locale, so
    // the check does not depend on the default one.
    QCOMPARE(child<SymbolButton>(view, "todayButton")->text(),
             QLocale(QLocale::Chinese, QLocale::China)
                 .toString(QDate::currentDate(), QStringLiteral("M月d日 dddd")));
    // Filters leave the count alone.
    view->state()->setSelectedTag(QString("x"));
    view->state()->setSearchText("nothing like it");
    QCOMPARE(child<QLabel>(view, "entryCount")->text(), QStringLiteral("2"));
    // The notebook's name follows its edits.
    m_journal->notebook()->setName(QStringLiteral("旅行"));
    QCOMPARE(child<QLabel>(view, "journalTitle")->text(), QStringLiteral("旅行"));
}

void JournalViewTest::backCallsOnBackThenAHaptic() {
    JournalView* view = open();
    click(child<SymbolButton>(view, "backButton"));
    // One comparison covers both the events and their order: the callback runs before the light
    // impact is played.
    QCOMPARE(m_events, (QStringList{"back", "impact:light"}));
    // The AI button also plays a light impact; the others none.
    m_events.clear();
    click(child<SymbolButton>(view, "settingsButton"));
    QVERIFY(m_events.isEmpty());
}

// Each row gives a text size and the pixel sizes expected for it: the title's font, the side of
// the square notebook tile and the font of the entry count. The level travels as an int and is
// cast back to FontSizeLevel in the test.
void JournalViewTest::headerFollowsTheTextSize_data() {
    QTest::addColumn<int>("level");
    QTest::addColumn<int>("name");
    QTest::addColumn<int>("tile");
    QTest::addColumn<int>("count");
    QTest::newRow("small") << int(FontSizeLevel::small) << 16 << 24 << 12;
    QTest::newRow("medium") << int(FontSizeLevel::medium) << 18 << 26 << 13;
    QTest::newRow("huge") << int(FontSizeLevel::huge) << 24 << 35 << 18;
}

void JournalViewTest::headerFollowsTheTextSize() {
    QFETCH(int, level);
    QFETCH(int, name);
    QFETCH(int, tile);
    QFETCH(int, count);
    JournalView* view = open();
    // Set after the view is open, so this checks that a living header resizes itself and not only
    // that a new one is built in the right size.
    m_journal->themeManager()->setFontSize(FontSizeLevel(FontSizeLevel::Case(level)));
    QCOMPARE(child<QLabel>(view, "journalTitle")->font().pixelSize(), name);
    QCOMPARE(child<QWidget>(view, "notebookTile")->size(), QSize(tile, tile));
    QCOMPARE(child<QLabel>(view, "entryCount")->font().pixelSize(), count);
    // The search area keeps its size.
    QCOMPARE(child<QLineEdit>(view, "searchField")->font().pixelSize(), 15);
    m_journal->themeManager()->setFontSize(FontSizeLevel::medium);
}

// --- search -----------------------------------------------------------------

void JournalViewTest::searchAndClear() {
    // The three entries cover the ways to match "Work": the first by its text in another case, the
    // second only by its tag, the third not at all. The result is newest first, so "lunch" at 12
    // comes before "Morning WORK" at 8.
    m_journal->addEntry("Morning WORK", {}, {}, {}, todayAt(8));
    m_journal->addEntry("lunch", {}, {"work"}, {}, todayAt(12));
    m_journal->addEntry("evening walk", {}, {}, {}, todayAt(20));
    JournalView* view = open();
    auto* searchButton = child<SymbolButton>(view, "searchButton");
    QCOMPARE(searchButton->symbol(), QStringLiteral("magnifyingglass"));
    click(searchButton);
    QVERIFY(view->state()->showSearch());
    QCOMPARE(searchButton->symbol(), QStringLiteral("xmark"));
    auto* field = child<QLineEdit>(view, "searchField");
    // The search area slides in and out, so its visibility is polled here and below instead of
    // being checked once right after the click.
    QTRY_VERIFY(field->isVisible());
    QCOMPARE(field->placeholderText(), QStringLiteral("搜索日志..."));
    auto* clear = child<SymbolButton>(view, "clearSearchButton");
    QVERIFY(!clear->isVisible());

    field->setFocus();
    QTest::keyClicks(field, "Work");
    settle();
    QCOMPARE(view->state()->searchText(), QStringLiteral("Work"));
    QCOMPARE(cardTexts(view), (QStringList{"lunch", "Morning WORK"}));
    QVERIFY(clear->isVisible());

    // Closing the area keeps the filter; opening it shows the same text.
    click(searchButton);
    QTRY_VERIFY(!field->isVisible());
    QCOMPARE(searchButton->symbol(), QStringLiteral("magnifyingglass"));
    QCOMPARE(cardTexts(view), (QStringList{"lunch", "Morning WORK"}));
    click(searchButton);
    QTRY_VERIFY(field->isVisible());
    QCOMPARE(field->text(), QStringLiteral("Work"));
    QWidget* area = view->searchArea();
    QTRY_COMPARE(area->height(), area->sizeHint().height()); // slid in

    click(clear);
    QCOMPARE(view->state()->searchText(), QString());
    QCOMPARE(field->text(), QString());
    QVERIFY(!clear->isVisible());
    QCOMPARE(cardTexts(view), (QStringList{"evening walk", "lunch", "Morning WORK"}));
}

// At most one tag is selected at a time. A tap on a chip selects it, a tap on another moves the
// selection, and a second tap on the same one, or the clear button, removes it. The clear button
// exists only while a tag is selected, so the test looks for the widget itself and not for its
// visibility.
void JournalViewTest::tagChipsFilter() {
    m_journal->addEntry("one", {}, {"b", "a"}, {}, todayAt(8));
    m_journal->addEntry("two", {}, {"b"}, {}, todayAt(9));
    m_journal->addEntry("three", {}, {}, {}, todayAt(10));
    JournalView* view = open();
    view->state()->setShowSearch(true);
    settle();
    // Reads the chips afresh on every call, as a change of selection may replace them, and writes
    // a selected one with a star: {"a", "b*"} means that b filters the list.
    const auto chips = [view] {
        QStringList tags;
        for (QPushButton* chip : view->findChildren<QPushButton*>("tagChip"))
            tags << chip->property("tag").toString() +
                        (chip->property("selected").toBool() ? "*" : "");
        return tags;
    };
    // Finds a chip by its tag property and not by the button's text, which can differ from the
    // tag. It gives null for an unknown tag, and click() reports that as a failure.
    const auto chip = [view](const QString& tag) -> QPushButton* {
        for (QPushButton* chip : view->findChildren<QPushButton*>("tagChip"))
            if (chip->property("tag") == tag)
                return chip;
        return nullptr;
    };
    // The entry carries its tags as b, a, and two entries share b; the strip still shows each tag
    // once and in alphabetical order.
    QCOMPARE(chips(), (QStringList{"a", "b"}));
    QVERIFY(!view->findChild<QWidget*>("clearTagButton"));

    click(chip("b"));
    QCOMPARE(view->state()->selectedTag(), std::optional<QString>("b"));
    QCOMPARE(m_events, QStringList{"selection"});
    settle();
    QCOMPARE(chips(), (QStringList{"a", "b*"}));
    QCOMPARE(cardTexts(view), (QStringList{"two", "one"}));
    QVERIFY(view->findChild<QWidget*>("clearTagButton"));

    click(chip("a")); // moves in one tap
    settle();
    QCOMPARE(chips(), (QStringList{"a*", "b"}));
    QCOMPARE(cardTexts(view), QStringList{"one"});
    click(chip("a")); // and off again
    settle();
    QVERIFY(!view->state()->selectedTag());
    QCOMPARE(cardTexts(view), (QStringList{"three", "two", "one"}));

    click(chip("b"));
    settle();
    click(view->findChild<QWidget*>("clearTagButton"));
    settle();
    QVERIFY(!view->state()->selectedTag());
    QVERIFY(!view->findChild<QWidget*>("clearTagButton"));
}

// --- composer -----------------------------------------------------------------

void JournalViewTest::composerPostsAnEntry() {
    // Placed at the very start of today, so that the entry posted below falls into the same day
    // section and sorts above it.
    m_journal->addEntry("earlier", {}, {}, {}, todayAt(0, 1));
    JournalView* view = open();
    // The folded and the open composer are both children of the view from the start. Expanding
    // only changes which of them is visible, so the pointers taken here stay useful through the
    // whole test.
    auto* collapsed = child<QWidget>(view, "collapsedComposer");
    QVERIFY(collapsed->isVisible());
    QVERIFY(!child<QWidget>(view, "expandedComposer")->isVisible());
    click(collapsed);
    QVERIFY(view->state()->inputExpanded());
    QVERIFY(!collapsed->isVisible());
    auto* text = child<QTextEdit>(view, "composerTextField");
    QVERIFY(text->isVisible());
    auto* send = child<SymbolButton>(view, "sendButton");
    QVERIFY(!send->isVisible());

    text->setFocus();
    // The typed text is "  Hello", a line break and "world  ". Posting trims both ends but keeps
    // the break inside, which gives "Hello\nworld".
    QTest::keyClicks(text, "  Hello");
    QTest::keyClick(text, Qt::Key_Return);
    QTest::keyClicks(text, "world  ");
    QVERIFY(send->isVisible());
    view->state()->setInputTags({"work"});
    // Taken just before sending, to show later that the new card appears at the top without the
    // list having moved.
    const int scroll = view->timeline()->verticalScrollBar()->value();

    // A lower bound for the creation time. Together with the next checks it shows that the entry
    // is stamped when it is sent and that created and updated times start out equal.
    const QDateTime before = QDateTime::currentDateTimeUtc();
    click(send);
    QCOMPARE(view->sortedEntries().size(), 2);
    JournalEntry* entry = view->sortedEntries().first();
    QCOMPARE(entry->text(), QStringLiteral("Hello\nworld"));
    QCOMPARE(entry->tags(), QStringList{"work"});
    QCOMPARE(entry->notebook(), m_journal->notebook());
    QVERIFY(entry->createdAt() >= before);
    QCOMPARE(entry->updatedAt(), entry->createdAt());
    // Posting has to save as well as insert: no unsaved change may be left in the context.
    QVERIFY(!m_journal->context()->hasChanges());
    QCOMPARE(m_events, QStringList{"notification:success"});

    // Reset and folded; the confirmation shows, then goes after 1.5 s.
    QCOMPARE(text->toPlainText(), QString());
    QVERIFY(view->state()->inputTags().isEmpty());
    QVERIFY(collapsed->isVisible());
    QVERIFY(view->state()->postSuccess());
    QVERIFY(view->postSuccessToast()->isVisible());
    // One pixel is allowed for whole-number rounding. In a view 430 wide, a toast 100 wide sits at
    // x 165 and ends at 264, so its centre comes out as 214 against 215.
    QVERIFY(qAbs(view->postSuccessToast()->geometry().center().x() - view->width() / 2) <= 1);
    settle();
    // At the top of today's section, without any scrolling.
    QCOMPARE(cardTexts(view).first(), QStringLiteral("Hello\nworld"));
    QCOMPARE(view->timeline()->verticalScrollBar()->value(), scroll);
    // The state goes back first and the toast may still be on its way out, so the two are waited
    // for one after the other. 3 s leaves room around the 1.5 s it stays.
    QTRY_VERIFY_WITH_TIMEOUT(!view->state()->postSuccess(), 3000);
    QTRY_VERIFY(!view->postSuccessToast()->isVisible());
}

// Tags are trimmed and put into lower case before they are compared or stored, so "  Work "
// becomes "work" and typing "work" again is a duplicate. Return and the add button take the same
// input, and the field is emptied whether or not a tag was added.
void JournalViewTest::composerTagInput() {
    JournalView* view = open();
    view->state()->setInputExpanded(true);
    settle();
    auto* tagButton = child<SymbolButton>(view, "tagButton");
    click(tagButton);
    auto* field = child<QLineEdit>(view, "tagInputField");
    QVERIFY(field->isVisible());
    QCOMPARE(field->placeholderText(), QStringLiteral("输入标签..."));
    auto* add = child<QPushButton>(view, "addTagButton");
    QVERIFY(!add->isEnabled());

    QTest::keyClicks(field, "  Work ");
    QVERIFY(add->isEnabled());
    click(add);
    QCOMPARE(view->state()->inputTags(), QStringList{"work"});
    QCOMPARE(field->text(), QString());
    QCOMPARE(view->findChildren<QWidget*>("inputTagChip").size(), 1);

    // Again: nothing is added, the field still empties.
    QTest::keyClicks(field, "work");
    QTest::keyClick(field, Qt::Key_Return);
    QCOMPARE(view->state()->inputTags(), QStringList{"work"});
    QCOMPARE(field->text(), QString());
    // Spaces only: the button is off, return adds nothing and empties the field.
    QTest::keyClicks(field, "   ");
    QVERIFY(!add->isEnabled());
    QTest::keyClick(field, Qt::Key_Return);
    QCOMPARE(view->state()->inputTags(), QStringList{"work"});
    QCOMPARE(field->text(), QString());

    QTest::keyClicks(field, "Idea");
    QTest::keyClick(field, Qt::Key_Return);
    QCOMPARE(view->state()->inputTags(), (QStringList{"work", "idea"}));
    settle();
    // A chip's cross removes its tag.
    QWidget* first = view->findChildren<QWidget*>("inputTagChip").value(0);
    QVERIFY(first);
    click(child<QWidget>(first, "removeInputTagButton"));
    QCOMPARE(view->state()->inputTags(), QStringList{"idea"});

    // Closing the row keeps the tags; tags alone are nothing to send.
    click(child<QWidget>(view, "closeTagInputButton"));
    QVERIFY(!view->state()->showTagInput());
    QVERIFY(!field->isVisible());
    QVERIFY(!child<QWidget>(view, "sendButton")->isVisible());
}

// The composer has to hand on exactly the characters in its document. QTextEdit::toPlainText()
// turns a no-break space into a plain one and a line separator into a newline, so reading the text
// that way alone would fail both comparisons.
void JournalViewTest::composerKeepsWhatWasTyped() {
    JournalView* view = open();
    view->state()->setInputExpanded(true);
    settle();
    auto* text = child<QTextEdit>(view, "composerTextField");
    // A no-break space and a line separator (Shift+Return) stay as typed.
    QTest::keyClicks(text, QString::fromUtf8("3\u00a0km"));
    QTest::keyClick(text, Qt::Key_Return, Qt::ShiftModifier);
    QTest::keyClicks(text, "ok");
    QCOMPARE(view->state()->inputText(), QString::fromUtf8("3\u00a0km\u2028ok"));
    // Posted through the view's own method, so this follows the text from the field through the
    // state and the entry to the card.
    view->postEntry();
    settle();
    QCOMPARE(cardTexts(view), QStringList{QString::fromUtf8("3\u00a0km\u2028ok")});
}

void JournalViewTest::sendRightAfterACaptureWaitsForThePhoto() {
    JournalView* view = open();
    view->state()->setInputExpanded(true);
    view->state()->setInputText("海边");
    // Starts encoding the photo and returns before it is done. There must be no settle() between
    // here and the check that no entry exists yet: the encoding could finish in the meantime and
    // the waiting would never be tested.
    view->handleCapturedPhoto(PhotoFixtures::jpeg(PhotoFixtures::twoColourImage(30, 20)));
    // 发送 at once, while the photo is still being encoded: the spinner
    // shows and the entry waits for it.
    view->postEntry();
    QVERIFY(view->state()->isLoadingPhotos());
    QVERIFY(view->sortedEntries().isEmpty());
    // The entry has to arrive by itself once the photo is ready, without a second call to
    // postEntry(). The single success event below shows that it was posted once.
    QTRY_COMPARE(view->sortedEntries().size(), 1);
    const JournalEntry* entry = view->sortedEntries().first();
    QCOMPARE(entry->text(), QStringLiteral("海边"));
    QCOMPARE(entry->photoFileNames().size(), 1);
    QVERIFY(view->state()->pendingPhotos().isEmpty());
    QCOMPARE(m_events, QStringList{"notification:success"});
}

// White space alone, here three spaces and a line break, does not count as content. postEntry() is
// also called directly, because hiding the button is not enough: the method has to refuse by
// itself and stay silent.
void JournalViewTest::nothingToSendNoButton() {
    JournalView* view = open();
    view->state()->setInputExpanded(true);
    auto* text = child<QTextEdit>(view, "composerTextField");
    QTest::keyClicks(text, "   ");
    QTest::keyClick(text, Qt::Key_Return);
    QVERIFY(!view->canSend());
    QVERIFY(!child<QWidget>(view, "sendButton")->isVisible());
    view->postEntry();
    QVERIFY(view->sortedEntries().isEmpty());
    QVERIFY(m_events.isEmpty());
}

// The field gets one line spacing higher for each line up to five. Its height with one line
// already includes the margins, so only added lines are counted: with a spacing of 20 and 36 for
// one line, two lines need 56, and eight are held at 36 + 4 * 20 = 116.
void JournalViewTest::textFieldGrowsToFiveLines() {
    JournalView* view = open();
    view->state()->setInputExpanded(true);
    settle();
    auto* text = child<QTextEdit>(view, "composerTextField");
    const int line = text->fontMetrics().lineSpacing();
    const int oneLine = text->height();
    view->state()->setInputText("1\n2");
    settle();
    QCOMPARE(text->height(), oneLine + line);
    view->state()->setInputText("1\n2\n3\n4\n5\n6\n7\n8");
    settle();
    QCOMPARE(text->height(), oneLine + 4 * line); // then it scrolls
    view->state()->setInputText("");
    settle();
    QCOMPARE(text->height(), oneLine);
}

void JournalViewTest::timelineTapFoldsAnIdleComposer() {
    m_journal->addEntry("entry", {}, {}, {}, todayAt(8));
    JournalView* view = open();
    QWidget* viewport = view->timeline()->viewport();
    // A spot near the lower edge of the timeline. The single card sits at the top, so the tap
    // lands on empty ground and not on the card.
    const QPoint empty(viewport->width() / 2, viewport->height() - 20);

    view->state()->setInputExpanded(true);
    view->state()->setInputText(" \n ");
    QTest::mouseClick(viewport, Qt::LeftButton, {}, empty);
    QVERIFY(!view->state()->inputExpanded());
    QCOMPARE(view->state()->inputText(), QStringLiteral(" \n ")); // the text stays

    // Something to send keeps it open: text, or a photo alone.
    view->state()->setInputExpanded(true);
    view->state()->setInputText("draft");
    QTest::mouseClick(viewport, Qt::LeftButton, {}, empty);
    QVERIFY(view->state()->inputExpanded());
    view->state()->setInputText("");
    // Only the list of names decides whether there is something to send, so no file of this name
    // has to exist.
    view->state()->setPendingPhotos({"p.jpg"});
    QTest::mouseClick(viewport, Qt::LeftButton, {}, empty);
    QVERIFY(view->state()->inputExpanded());
}

void JournalViewTest::importedPhotosWaitInTheComposer() {
    QTemporaryDir dir;
    using namespace PhotoFixtures;
    const QStringList picked = writePickedFiles(dir.path());
    JournalView* view = open();
    view->state()->setInputExpanded(true);
    settle();

    // The picker is a file dialog over the window.
    click(child<QWidget>(view, "photoPickerButton"));
    auto* picker = m_window->findChild<QFileDialog*>("photoPicker");
    QVERIFY(picker);
    // Stands in for the user's choice: the signal is emitted by hand with the files written above,
    // and then the dialog is closed as it would be after picking.
    emit picker->filesSelected(picked);
    picker->close();
    // Checked right after the signal, while the import is still running. A settle() before these
    // two lines could let it finish and hide the progress.
    QVERIFY(view->state()->isLoadingPhotos());
    QVERIFY(child<QWidget>(view, "photoProgress")->isVisible());
    QTRY_VERIFY(!view->state()->isLoadingPhotos());
    QVERIFY(!child<QWidget>(view, "photoProgress")->isVisible());
    const QStringList names = view->state()->pendingPhotos();
    QCOMPARE(names.size(), 2);
    // What the composer holds are file names inside the photo folder. Each import has to be
    // written there already, as a JPEG, before any entry refers to it.
    for (const QString& name : names)
        QVERIFY(isJpeg(TestFiles::read(PhotoStorage::photosDirectory() + '/' + name)));
    settle();
    QCOMPARE(view->findChildren<QWidget*>("pendingPhoto").size(), 2);
    QVERIFY(view->canSend());
    QVERIFY(child<QWidget>(view, "sendButton")->isVisible());

    // A taken photo joins them.
    view->handleCapturedPhoto(jpeg(twoColourImage(30, 20)));
    QTRY_COMPARE(view->state()->pendingPhotos().size(), 3);

    // Removing one deletes the stored photo at once.
    const QString removed = names.first();
    QWidget* item = view->findChildren<QWidget*>("pendingPhoto").value(0);
    // Ties the first thumbnail to the first name in the state, so that the cross clicked next is
    // known to belong to the file that is checked for removal.
    QCOMPARE(item->property("fileName").toString(), removed);
    click(child<QWidget>(item, "removePendingPhotoButton"));
    QCOMPARE(view->state()->pendingPhotos().size(), 2);
    QVERIFY(!QFile::exists(PhotoStorage::photosDirectory() + '/' + removed));

    // Photos alone make an entry with an empty text.
    const QStringList kept = view->state()->pendingPhotos();
    click(child<QWidget>(view, "sendButton"));
    QCOMPARE(view->sortedEntries().size(), 1);
    QCOMPARE(view->sortedEntries().first()->text(), QString());
    QCOMPARE(view->sortedEntries().first()->photoFileNames(), kept);
    QVERIFY(view->state()->pendingPhotos().isEmpty());
}

// --- deleting ----------------------------------------------------------------

void JournalViewTest::deleteSavesBeforeRemovingPhotos() {
    const QString a = m_journal->addPhoto();
    const QString b = m_journal->addPhoto();
    JournalEntry* entry = m_journal->addEntry("with photos", {a, b}, {}, {}, todayAt(8));
    m_journal->addEntry("other", {}, {}, {}, todayAt(7));
    JournalView* view = open();
    QCOMPARE(cardTexts(view).size(), 2);

    // When the delete reaches the disk, the photos are still there.
    QStringList atSave;
    bool saved = false;
    connect(m_journal->context(), &ModelContext::didSave, this, [&] {
        // Only the first save is examined. exchange() sets the flag and returns its old value, so
        // any later save, when the files may already be gone, leaves atSave as it was.
        if (std::exchange(saved, true))
            return;
        for (const QString& name : {a, b})
            if (QFile::exists(PhotoStorage::photosDirectory() + '/' + name))
                atSave << name;
    });
    view->deleteEntry(entry);
    QCOMPARE(atSave, (QStringList{a, b}));
    QVERIFY(!m_journal->context()->hasChanges());
    QVERIFY(!m_journal->notebook()->entries().contains(entry));
    for (const QString& name : {a, b})
        QVERIFY(!QFile::exists(PhotoStorage::photosDirectory() + '/' + name));
    // The stored photo records have to go with the files, not just the links from the entry.
    QVERIFY(m_journal->context()->fetch<PhotoAsset>()->isEmpty());
    QCOMPARE(m_events, QStringList{"notification:warning"});
    settle();
    QCOMPARE(cardTexts(view), QStringList{"other"});
    QCOMPARE(child<QLabel>(view, "entryCount")->text(), QStringLiteral("1"));
}

// The counterpart of the test above: when the save fails, the delete has to be undone as a whole.
// The entry is back in the list, its file and its record remain, the context has nothing pending
// that a later save would write, and no warning haptic is played.
void JournalViewTest::failedDeleteKeepsThePhotos() {
    const QString photo = m_journal->addPhoto();
    JournalEntry* entry = m_journal->addEntry("locked", {photo}, {}, {}, todayAt(8));
    JournalView* view = open();

    // Another connection holds the store, so the delete cannot be saved.
    sqlite3* other = nullptr;
    QCOMPARE(sqlite3_open(m_journal->storePath().toUtf8().constData(), &other), SQLITE_OK);
    // While this transaction is open, SQLite lets no other connection write to the database, which
    // makes the save inside deleteEntry() fail. It is rolled back before the checks so that they
    // can read the store again.
    QCOMPARE(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    view->deleteEntry(entry);
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);

    // Still on the screen, with its photo, and nothing left pending.
    QVERIFY(m_events.isEmpty());
    settle();
    QCOMPARE(cardTexts(view), QStringList{"locked"});
    QVERIFY(!m_journal->context()->hasChanges());
    QVERIFY(QFile::exists(PhotoStorage::photosDirectory() + '/' + photo));
    QCOMPARE(m_journal->context()->fetch<PhotoAsset>()->size(), 1);
}

// Cards have to be restyled and not rebuilt on a change of theme, because they hold things found
// nowhere else yet, such as a comment being typed or an open reflection panel.
void JournalViewTest::themeChangeRestylesCardsInPlace() {
    m_journal->addEntry("first", {}, {}, {}, todayAt(8));
    m_journal->addEntry("second", {}, {}, {}, todayAt(9));
    m_journal->themeManager()->setCurrent(AppTheme::claude);
    AISettings ai; // no key: the panel opens with its warning, nothing is sent
    ai.selectProvider(AIProvider::deepseek);
    ai.setApiKey(QString());
    JournalView* view = open(QSize(430, 900), &ai);
    const QList<QWidget*> before = view->timeline()->visibleCards();
    QCOMPARE(before.size(), 2);
    // The newest card comes first, so before[0] belongs to "second" and before[1] to "first". One
    // gets a half-written comment and the other an open panel, which covers both kinds of state.
    auto* commenting = qobject_cast<EntryCardView*>(before[0]);
    auto* reflecting = qobject_cast<EntryCardView*>(before[1]);
    commenting->toggleCommentInput();
    commenting->findChild<QPlainTextEdit*>("commentField")->setPlainText("写了一半");
    reflecting->toggleReflect();
    const QString panelText = reflecting->reflectContent();
    QVERIFY(reflecting->isReflecting() && !panelText.isEmpty());

    m_journal->themeManager()->setCurrent(AppTheme::forest);
    settle();

    // The same cards, in the new accent, holding what they held.
    QCOMPARE(view->timeline()->visibleCards(), before);
    const QColor accent = AppTheme(AppTheme::forest).accent();
    // Makes sure that the two themes differ in their accent. Otherwise the colour checks below
    // would pass without any restyling.
    QVERIFY(accent != AppTheme(AppTheme::claude).accent());
    QCOMPARE(commenting->accentColor(), accent);
    QCOMPARE(reflecting->accentColor(), accent);
    QVERIFY(commenting->isCommenting());
    QCOMPARE(commenting->commentText(), QStringLiteral("写了一半"));
    QVERIFY(reflecting->isReflecting());
    QCOMPARE(reflecting->reflectContent(), panelText);
}

// --- jump to a date -----------------------------------------------------------

void JournalViewTest::jumpToADate() {
    // Thirty days with two entries each, except day 12, which gives 58 entries in 29 sections.
    // That is long enough to scroll and has one gap to jump at.
    for (int day = 0; day < 30; ++day) {
        if (day == 12)
            continue; // a day without entries
        for (int i = 0; i < 2; ++i)
            m_journal->addEntry(QStringLiteral("day %1 entry %2").arg(day).arg(i), {}, {}, {},
                                daysAgo(day, 10 + i));
    }
    JournalView* view = open();
    JournalTimelineView* timeline = view->timeline();
    // The date the state starts with. Its time of day matters too: choosing another day replaces
    // only the date part, as checked below.
    const QDateTime made = view->state()->jumpToDate();

    click(child<SymbolButton>(view, "todayButton"));
    QVERIFY(view->state()->showDatePicker());
    Sheet* sheet = view->datePickerSheet();
    QVERIFY(sheet && sheet->isVisible());
    auto* picker = qobject_cast<JournalDatePickerSheet*>(sheet->content());
    QVERIFY(picker);
    QCOMPARE(picker->objectName(), QStringLiteral("datePickerSheet"));
    QCOMPARE(picker->calendar()->selectedDate(), made.date());
    QCOMPARE(picker->calendar()->accessibleName(), QStringLiteral("跳转到日期"));

    // The same day as before changes nothing: the sheet stays.
    picker->choose(made.date());
    QCOMPARE(view->state()->jumpToDate(), made);
    QVERIFY(view->state()->showDatePicker());

    // A day with entries: its header goes to the top and the sheet closes.
    const QDate target = QDate::currentDate().addDays(-20);
    picker->choose(target);
    QCOMPARE(view->state()->jumpToDate().date(), target);
    QCOMPARE(view->state()->jumpToDate().time(), made.time());
    QVERIFY(!view->state()->showDatePicker());
    settle();
    QVERIFY(!view->datePickerSheet());
    // Brings the animated scroll to its end at once, so that the positions below are final ones.
    timeline->finishScrolling();
    const QString key = target.toString("yyyy-MM-dd");
    // Only rows near the visible area are built, so the header may not exist until the list has
    // arrived and laid itself out.
    QTRY_VERIFY(timeline->dayHeader(key));
    QCOMPARE(timeline->dayHeader(key)->y(), 0);
    QCOMPARE(timeline->verticalScrollBar()->value(), timeline->dayHeaderOffset(key));

    // A day without entries closes the sheet and leaves the list in place.
    const int scroll = timeline->verticalScrollBar()->value();
    click(child<SymbolButton>(view, "todayButton"));
    picker = qobject_cast<JournalDatePickerSheet*>(view->datePickerSheet()->content());
    QCOMPARE(picker->calendar()->selectedDate(), target); // opens on the last choice
    // Day 12 is the gap left above. The chosen date does change, so the sheet closes, but there is
    // no header to scroll to.
    picker->choose(QDate::currentDate().addDays(-12));
    settle();
    QVERIFY(!view->datePickerSheet());
    timeline->finishScrolling();
    QCOMPARE(timeline->verticalScrollBar()->value(), scroll);

    // 取消 closes it too.
    click(child<SymbolButton>(view, "todayButton"));
    click(child<QPushButton>(view->datePickerSheet(), "cancelButton"));
    QVERIFY(!view->state()->showDatePicker());
    settle();
    QVERIFY(!view->datePickerSheet());
}

// --- presentations ----------------------------------------------------------

void JournalViewTest::sheetsOpenAndClose() {
    // Each sheet is tied to a flag in the state: setting the flag opens it, and closing it by
    // whatever way must reset the flag, or the next click would change nothing and the sheet would
    // not open again. The test closes each one differently: from outside, from its content, by
    // handing over, and by cancelling.
    m_journal->addEntry("entry", {}, {}, {}, todayAt(8));
    JournalView* view = open(QSize(430, 900));

    click(child<SymbolButton>(view, "settingsButton"));
    QVERIFY(view->state()->showSettings());
    QVERIFY(view->settingsSheet());
    QVERIFY(qobject_cast<SettingsView*>(view->settingsSheet()->content()));
    QCOMPARE(view->settingsSheet()->style(), Sheet::Style::sheet);
    // Closing it in any way resets its state.
    view->settingsSheet()->reject();
    settle();
    QVERIFY(!view->state()->showSettings());
    QVERIFY(!view->settingsSheet());

    m_events.clear();
    click(child<SymbolButton>(view, "aiButton"));
    QCOMPARE(m_events, QStringList{"impact:light"});
    QVERIFY(view->aiChatSheet());
    QVERIFY(qobject_cast<AIChatView*>(view->aiChatSheet()->content()));
    Sheet::dismiss(view->aiChatSheet()->content());
    settle();
    QVERIFY(!view->state()->showAIChat());

    // The feedback mail is written in the desktop's mail client: the sheet
    // hands it over and closes, which resets its state.
    QList<QUrl> opened;
    // Takes the place of the desktop for the mail link: the first function collects the URL and
    // reports success, the second answers true for each URL. They write to a local list, so the
    // recorder is removed again before the test ends.
    URLOpener::setRecorder({[&](const QUrl& url) {
                                opened << url;
                                return true;
                            },
                            [](const QUrl&) { return true; }});
    click(child<SymbolButton>(view, "feedbackButton"));
    // The sheet closes by itself after handing the mail over, with no further click, so its
    // disappearance is waited for.
    QTRY_VERIFY(!view->feedbackSheet());
    QVERIFY(!view->state()->showFeedbackMail());
    URLOpener::setRecorder({});
    QCOMPARE(opened.size(), 1);
    QCOMPARE(opened.first().scheme(), QString("mailto"));

    // The camera is the one full-screen cover; it closes itself.
    view->state()->setInputExpanded(true);
    view->state()->setShowCamera(true);
    QVERIFY(view->cameraCover());
    QCOMPARE(view->cameraCover()->style(), Sheet::Style::fullScreenCover);
    auto* camera = qobject_cast<CameraView*>(view->cameraCover()->content());
    QVERIFY(camera);
    QCOMPARE(camera->objectName(), QStringLiteral("cameraView"));
    camera->cancel();
    settle();
    QVERIFY(!view->state()->showCamera());
    QVERIFY(!view->cameraCover());

    // The date sheet takes the lower half of a phone-sized window.
    view->state()->setShowDatePicker(true);
    QVERIFY(view->datePickerSheet());
    const QRect panel = view->datePickerSheet()->panelGeometry();
    // Half of the 900 the window was opened with. The line below checks that the panel touches the
    // window's lower edge, again with 1 added to bottom().
    QCOMPARE(panel.height(), 450);
    QCOMPARE(panel.bottom() + 1, m_window->height());
}

// The entry in the state decides which editor is shown: setting it opens a sheet for that entry,
// and cancelling or saving sets it back to null. Opening the second entry after the first shows
// that the editor is made for the entry and does not keep the former one.
void JournalViewTest::editorSheetPerEntry() {
    JournalEntry* first = m_journal->addEntry("first", {}, {}, {}, daysAgo(1, 8));
    JournalEntry* second = m_journal->addEntry("second", {}, {}, {}, daysAgo(1, 9));
    JournalView* view = open();
    view->state()->setEditingEntry(first);
    QVERIFY(view->editorSheet());
    auto* editor = qobject_cast<EntryEditorView*>(view->editorSheet()->content());
    QVERIFY(editor);
    QCOMPARE(editor->objectName(), QStringLiteral("entryEditorView"));
    QCOMPARE(editor->editingEntry(), first);
    editor->cancel();
    settle();
    QVERIFY(!view->state()->editingEntry());
    QVERIFY(!view->editorSheet());

    view->state()->setEditingEntry(second);
    editor = qobject_cast<EntryEditorView*>(view->editorSheet()->content());
    QCOMPARE(editor->editingEntry(), second);
    // Nothing is typed before saving, and the entry is expected to read as edited afterwards all
    // the same.
    editor->saveEntry();
    settle();
    QVERIFY(!view->state()->editingEntry());
    QVERIFY(second->isEdited());
}

void JournalViewTest::followsEntryChanges() {
    JournalEntry* entry = m_journal->addEntry("alpha", {}, {"x"}, {}, todayAt(8));
    JournalView* view = open();
    view->state()->setSearchText("beta");
    QCOMPARE(view->timeline()->emptyState(), JournalTimelineView::EmptyState::noMatches);
    // An edit elsewhere that now matches shows without any refresh step.
    entry->setText("beta");
    settle();
    QCOMPARE(cardTexts(view), QStringList{"beta"});
    view->state()->setSearchText("");
    // 400 days is more than any year has, so the entry always lands in an earlier calendar year.
    // Its section moves to another key, and its header is written with the year in front.
    entry->setCreatedAt(daysAgo(400));
    settle();
    QCOMPARE(view->timeline()->dayKeys(),
             QStringList{QDate::currentDate().addDays(-400).toString("yyyy-MM-dd")});
    QCOMPARE(view->timeline()->dayHeader(view->timeline()->dayKeys().first())->text(),
             QDate::currentDate().addDays(-400).toString("yyyy年M月d日"));
    // The AI context follows too.
    QVERIFY(view->aiJournalContext().endsWith("] beta"));
}

// --- a long journal -------------------------------------------------------------

void JournalViewTest::longJournalBuildsOnlyWhatIsSeen() {
    const QDateTime start = QDateTime::currentDateTimeUtc();
    // Half an hour apart, newest first, so entry 0 is from now and entry 1999 about 42 days old,
    // with up to 48 entries in a day. They go straight into the context and are saved once
    // together.
    for (int i = 0; i < 2000; ++i)
        m_journal->context()->insert(std::make_unique<JournalEntry>(
            QStringLiteral("entry %1").arg(i), QStringList(), QStringList(), m_journal->notebook(),
            start.addSecs(-1800 * qint64(i)), start.addSecs(-1800 * qint64(i))));
    QVERIFY(m_journal->context()->save());
    JournalView* view = open(QSize(430, 900));
    JournalTimelineView* timeline = view->timeline();
    // The bound is loose on purpose, as the exact number depends on fonts and card heights. What
    // matters is that it stays near a screenful and far from 2000.
    QVERIFY2(timeline->builtCardCount() < 40,
             qPrintable(QString::number(timeline->builtCardCount())));
    QCOMPARE(cardTexts(view).first(), QStringLiteral("entry 0"));

    // Far down: only the rows there are built, and old ones are let go.
    QScrollBar* bar = timeline->verticalScrollBar();
    for (int step = 0; step < 40; ++step) {
        // Moves down in steps of 3000 pixels, and setValue() keeps the value within the bar's
        // range. The settle() after each step lets the rows there be built, so if none were let go
        // they would pile up past the bound checked after the loop.
        bar->setValue(bar->value() + 3000);
        settle();
    }
    QVERIFY(timeline->builtCardCount() < 140);
    // Scrolling to the very end reaches the oldest entry.
    for (int i = 0; i < 5 && cardTexts(view).value(cardTexts(view).size() - 1) != "entry 1999";
         ++i) {
        bar->setValue(bar->maximum());
        settle();
    }
    QCOMPARE(cardTexts(view).last(), QStringLiteral("entry 1999"));

    // A search keystroke filters the whole journal at once.
    view->state()->setSearchText("entry 1998");
    QCOMPARE(cardTexts(view), QStringList{"entry 1998"});
}

// Uses labels as cards because their height follows directly from their text, which lets the test
// make one card grow at will. Each of the 30 entries has a day of its own, so every card has a
// header above it.
void JournalViewTest::cardsThatGrowAreMeasuredAgain() {
    // The timeline alone, with plain labels for cards.
    QList<JournalEntry*> entries;
    for (int i = 0; i < 30; ++i)
        entries << m_journal->addEntry(QStringLiteral("entry %1").arg(i), {}, {}, {}, daysAgo(i));
    QHash<JournalEntry*, QLabel*> labels;
    // Called by the timeline whenever it needs a card for an entry. The hash remembers the latest
    // label for each, as the only way for the test to reach a certain card.
    JournalTimelineView timeline([&](JournalEntry* entry, int) {
        auto* label = new QLabel(entry->text());
        label->setWordWrap(true);
        labels.insert(entry, label);
        return label;
    });
    timeline.resize(400, 600);
    QList<JournalDaySection> sections;
    for (JournalEntry* entry : entries)
        sections.append(
            {JournalDates::dayKey(entry->createdAt(), QTimeZone::systemTimeZone()), {entry}});
    timeline.setContent(JournalTimelineView::EmptyState::none, sections);
    timeline.show();
    QVERIFY(QTest::qWaitForWindowExposed(&timeline));
    settle();

    // A card that grows pushes the next one down.
    QLabel* first = labels.value(entries[0]);
    QLabel* second = labels.value(entries[1]);
    // The second entry belongs to the next day, so this distance includes that day's header. It
    // has to be the same before and after the first card grows.
    const int gap = second->y() - first->geometry().bottom();
    first->setText("line\nline\nline\nline\nline");
    settle();
    QCOMPARE(second->y() - first->geometry().bottom(), gap);
    QVERIFY(first->height() > 4 * first->fontMetrics().height());

    // Scrolled down, a card above the visible area that grows leaves what is
    // seen in place.
    timeline.verticalScrollBar()->setValue(timeline.dayHeaderOffset(sections[10].key));
    settle();
    QWidget* header = timeline.dayHeader(sections[10].key);
    QCOMPARE(header->y(), 0);
    QLabel* above = labels.value(entries[8]);
    QVERIFY(above && above->isVisible() && above->geometry().bottom() < 0);
    // From one line to six. If the card gets 80 pixels higher, everything below moves down by 80,
    // and the scroll value has to rise by the same 80 for the header to stay at 0.
    above->setText("a\nb\nc\nd\ne\nf");
    settle();
    QCOMPARE(header->y(), 0);
}

// --- screenshots --------------------------------------------------------------

// Rows made only to be measured stay hidden until they have their place, so
// none of them shows up on top of another.
void JournalViewTest::noRowShowsOutsideItsPlace() {
    SampleJournal::addTo(*m_journal);
    JournalView* view = open(QSize(860, 820));
    QList<QRect> shown;
    // Only direct children of the viewport are rows. Searching deeper would also find the widgets
    // inside the cards, which of course overlap the card that holds them.
    for (QWidget* row : view->timeline()->viewport()->findChildren<QWidget*>(
             QString(), Qt::FindDirectChildrenOnly)) {
        if (!row->isVisible())
            continue;
        // Each visible row is compared with all those before it, so every pair is checked once.
        // Rows that merely touch do not count as intersecting.
        for (const QRect& other : std::as_const(shown))
            QVERIFY2(!other.intersects(row->geometry()), row->metaObject()->className());
        shown << row->geometry();
    }
    // Guards against a pass with nothing to compare: four rows already make six pairs.
    QVERIFY(shown.size() >= 4);
}

// --- desktop habits ---------------------------------------------------------------

void JournalViewTest::tagWithAmpersandIsShownAsTyped() {
    m_journal->addEntry("研发", {}, {"r&d"}, {}, todayAt(9));
    JournalView* view = open();
    view->state()->setShowSearch(true);
    settle();
    auto* chip = view->findChild<QPushButton*>("tagChip");
    QVERIFY(chip);
    QCOMPARE(chip->property("tag").toString(), QStringLiteral("r&d"));
    QVERIFY(chip->shortcut().isEmpty()); // no Alt+D
    // Drawn as "r&d": wider than a chip that shows "rd".
    QPushButton rd(QStringLiteral("rd"));
    rd.setFont(chip->font());
    rd.setStyleSheet(chip->styleSheet());
    QVERIFY(chip->sizeHint().width() > rd.sizeHint().width());
    QTest::keyClick(m_window.get(), Qt::Key_D, Qt::AltModifier);
    settle();
    QVERIFY(!view->state()->selectedTag());
}

void JournalViewTest::tagStripScrollsWithAMouse() {
    QStringList tags;
    // 24 tags are far more than fit into a width of 390. The check on the bar's maximum makes sure
    // that there really is something to scroll.
    for (int i = 0; i < 24; ++i)
        tags << QStringLiteral("标签%1").arg(i);
    m_journal->addEntry("many", {}, tags, {}, todayAt(9));
    JournalView* view = open(QSize(390, 844));
    view->state()->setShowSearch(true);
    QTest::qWait(400);
    settle();
    auto* strip = child<QScrollArea>(view, "tagChipScroll");
    QScrollBar* bar = strip->horizontalScrollBar();
    QVERIFY(bar->maximum() > 0);
    QPushButton* chip = view->findChildren<QPushButton*>("tagChip").first();
    const QPoint at = chip->rect().center();
    // A common mouse reports only vertical turns, so the strip has to read them as sideways
    // movement. The delta is 40 notches of 120 towards the user, more than enough to reach the
    // end, and no pixel delta is given, as with a plain wheel.
    QWheelEvent wheel(at, chip->mapToGlobal(at), QPoint(), QPoint(0, -120 * 40), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    // Sent to a chip and not to the strip, because that is what lies under the pointer. The event
    // has to pass from the button up to the scroll area.
    QApplication::sendEvent(chip, &wheel);
    QCOMPARE(bar->value(), bar->maximum()); // the last chips come into reach
    QPushButton* last = view->findChildren<QPushButton*>("tagChip").last();
    QVERIFY(
        strip->viewport()->rect().contains(last->mapTo(strip->viewport(), last->rect().center())));
    const QString tag = last->property("tag").toString();
    click(last);
    QCOMPARE(view->state()->selectedTag(), std::optional<QString>(tag));
}

void JournalViewTest::keyboardSearchesAndSends() {
    JournalView* view = open();
    // hasFocus() is true only in the active window, so the window is activated first and waited
    // for.
    QApplication::setActiveWindow(m_window.get());
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    auto* field = view->searchArea()->searchField();
    // Sent to the window and not to the field, so this tests the shortcut itself: one press has to
    // open the search area and put the cursor into it.
    QTest::keyClick(m_window.get(), Qt::Key_F, Qt::ControlModifier);
    QVERIFY(view->state()->showSearch());
    QVERIFY(field->hasFocus());

    view->state()->setInputExpanded(true);
    settle();
    auto* text = child<QTextEdit>(view, "composerTextField");
    text->setFocus();
    // Ctrl+Return follows the same rule as the send button: with an empty composer it posts
    // nothing.
    QTest::keyClick(text, Qt::Key_Return, Qt::ControlModifier); // nothing to send yet
    QCOMPARE(view->sortedEntries().size(), 0);
    QTest::keyClicks(text, "typed");
    QTest::keyClick(text, Qt::Key_Return, Qt::ControlModifier);
    settle();
    QCOMPARE(view->sortedEntries().size(), 1);
    QCOMPARE(view->sortedEntries().first()->text(), QStringLiteral("typed"));
}

void JournalViewTest::wrappedCommentIsShownWhole() {
    const QString comment =
        QStringLiteral("后来又想到一件事：下午路过书店，买了一本关于城市散步的书，准备周末读完。");
    // Two comments, one of them twice as long, so the check does not depend on one particular
    // number of lines.
    m_journal->addEntry("今天", {}, {}, {comment, comment + comment}, todayAt(9));
    open(QSize(390, 844));
    QTest::qWait(800); // the card's entrance
    settle();
    const QList<QLabel*> texts = m_view->findChildren<QLabel*>("commentText");
    QCOMPARE(texts.size(), 2);
    for (QLabel* text : texts) {
        // The height the label needs for its text at the width it really got. It must be more than
        // two lines, or the texts would be too short to show whether wrapping is handled.
        const int needed = text->heightForWidth(text->width());
        QVERIFY2(needed > 2 * text->fontMetrics().lineSpacing(), "the comment does not wrap");
        QVERIFY2(text->height() >= needed,
                 qPrintable(QStringLiteral("%1 < %2").arg(text->height()).arg(needed)));
        // The row that holds it is inside the card, not clipped by it.
        QWidget* row = text->parentWidget();
        // The row and the block around it have different parents, so both rectangles are mapped
        // into the view's coordinates before they are compared.
        const QRect inCard(row->mapTo(m_view, QPoint(0, 0)), row->size());
        QWidget* block = row->parentWidget();
        QVERIFY(QRect(block->mapTo(m_view, QPoint(0, 0)), block->size()).contains(inCard));
    }
}

void JournalViewTest::datesAreChineseWhateverTheSystemLocale() {
    // Sets an English default first, so that Chinese texts below can only be the work of
    // AppLocale::install() and of the code that formats dates.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    AppLocale::install();
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // 700 days less one year of 365 leaves 335, which makes eleven months.
    QCOMPARE(EntryDateText::elapsed(now.addDays(-700), now), QStringLiteral("1年11个月"));

    JournalView* view = open();
    click(child<SymbolButton>(view, "todayButton"));
    auto* picker = qobject_cast<JournalDatePickerSheet*>(view->datePickerSheet()->content());
    QCalendarWidget* calendar = picker->calendar();
    calendar->setCurrentPage(2026, 12);
    // These are the object names that QCalendarWidget gives the buttons of its own navigation bar,
    // and there is no public accessor for them.
    auto* year = calendar->findChild<QToolButton*>("qt_calendar_yearbutton");
    auto* month = calendar->findChild<QToolButton*>("qt_calendar_monthbutton");
    QCOMPARE(year->text(), QStringLiteral("2026年"));
    QCOMPARE(month->text(), QStringLiteral("12月"));
    settle();
    QVERIFY(year->x() < month->x()); // the year first, as Chinese writes it
    // The default locale belongs to the whole process and not to the fixture, so cleanup() does
    // not reset it. It is set here for the tests that follow.
    QLocale::setDefault(QLocale::c());
}

// Each row gives a window size and a theme. A busy row opens the search area and fills the
// composer; an empty one shows the journal without the sample entries. The row's name becomes part
// of the file name.
void JournalViewTest::screenshots_data() {
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("theme");
    QTest::addColumn<bool>("busy");
    QTest::addColumn<bool>("empty");
    QTest::newRow("phone-light") << QSize(390, 844) << int(AppTheme::claude) << false << false;
    QTest::newRow("phone-dark") << QSize(390, 844) << int(AppTheme::midnight) << true << false;
    QTest::newRow("phone-empty") << QSize(390, 844) << int(AppTheme::lavender) << false << true;
    QTest::newRow("pad-light") << QSize(860, 820) << int(AppTheme::forest) << true << false;
    QTest::newRow("pad-dark") << QSize(860, 820) << int(AppTheme::graphite) << false << false;
}

void JournalViewTest::screenshots() {
    // Skipped unless the variable is set, so ordinary runs neither wait for the animations nor
    // write files.
    if (qEnvironmentVariableIsEmpty("QUILLMERE_SCREENSHOT_DIR"))
        QSKIP("set QUILLMERE_SCREENSHOT_DIR to write screenshots");
    QFETCH(QSize, size);
    QFETCH(int, theme);
    QFETCH(bool, busy);
    QFETCH(bool, empty);
    m_journal->themeManager()->setCurrent(AppTheme(AppTheme::Case(theme)));
    if (empty) {
        JournalView* view = open(size);
        view->state()->setInputExpanded(true);
        settle();
        JournalFixture::screenshot(m_window.get(), "journal-phone-empty");
        return;
    }
    SampleJournal::addTo(*m_journal);
    JournalView* view = open(size);
    const QString name = QString::fromLatin1(QTest::currentDataTag());
    if (busy) {
        view->state()->setShowSearch(true);
        // Selected and cleared again at once, so the picture shows the whole list with no filter
        // in force.
        view->state()->setSelectedTag(QString::fromUtf8("朋友"));
        view->state()->setSelectedTag(std::nullopt);
        view->state()->setInputExpanded(true);
        view->state()->setInputText(QString::fromUtf8("今天的晚霞很好看"));
        view->state()->setInputTags({"sunset", "walk"});
        view->state()->setShowTagInput(true);
        view->state()->appendPendingPhoto(m_journal->addPhoto(300, 300));
        // The waits give the search area and the composer time to finish moving, and then the
        // toast time to come in, so that the picture does not catch them halfway.
        QTest::qWait(400);
        view->state()->setPostSuccess(true);
        QTest::qWait(1200);
    }
    settle();
    JournalFixture::screenshot(m_window.get(), "journal-" + name);
    view->state()->setShowDatePicker(true);
    settle();
    QTest::qWait(100);
    if (Sheet* sheet = view->datePickerSheet())
        JournalFixture::screenshot(sheet, "journal-datepicker-" + name);
}

// Creates the application after initMain() and runs the slots in the order of their declaration.
// The class has Q_OBJECT inside a .cpp file, so the generated moc file must be included below it.
QTEST_MAIN(JournalViewTest)
#include "tst_journalview.moc"

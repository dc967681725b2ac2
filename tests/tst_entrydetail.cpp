// The entry detail page: its sections, how it follows the entry, its photos
// and full-screen photo, the editor it opens and the delete with its photos.
#include <QFile>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QtTest>

#include <sqlite3.h>

#include "JournalFixture.h"
#include "TestSandbox.h"
#include "entries/ui/EntryDetailView.h"
#include "entries/ui/EntryEditorView.h"
#include "markdown/ui/MarkdownBlockText.h"
#include "models/JournalEntry.h"
#include "models/Notebook.h"
#include "models/PhotoAsset.h"
#include "models/PhotoStorage.h"
#include "photos/ui/PhotoFullScreenView.h"
#include "platform/Haptics.h"
#include "platform/ui/Alert.h"
#include "platform/ui/Sheet.h"
#include "store/ModelContext.h"
#include "theme/ThemeManager.h"

namespace {

// Asks whether the widget would be visible if the parent were, so the answer does not depend on
// the window being on screen. A widget that does not exist counts as not shown.
bool shown(QWidget* parent, const char* name) {
    auto* widget = parent->findChild<QWidget*>(name);
    return widget && widget->isVisibleTo(parent);
}

// Looks among all descendants of the window by object name and gives null when no alert is up.
Alert* alertOf(QWidget* window) {
    return window->findChild<Alert*>("alert");
}

} // namespace

// Each test adds entries to a fresh journal, opens a page on one of them and looks up its widgets
// by object name. Those names are therefore part of what the page must keep.
class EntryDetailTest : public QObject {
    Q_OBJECT
public:
    static void initMain() { TestSandbox::install(); }

private slots:
    void init();
    void cleanup();
    void showsOnlySectionsWithContent_data();
    void showsOnlySectionsWithContent();
    void dateHeaderFollowsTheLocale();
    void commentsHaveDividersBetweenThem();
    void tagsShowAsStoredInOneRow();
    void followsChangesOfTheEntry();
    void entranceEndsWithEverySectionInPlace();
    void photosLoadRestoreOrShowAPlaceholder();
    void tappingALoadedPhotoOpensItFullScreen();
    void editOpensTheEditorAndSavesShowAtOnce();
    void cancellingTheDeleteChangesNothing();
    void deleteRemovesTheEntryThenItsPhotos();
    void failedDeleteKeepsThePhotos();
    void closesWhenTheEntryIsDeletedElsewhere();
    void screenshots();

private:
    // The page stays owned by m_view. The returned pointer is good until the next open or the
    // cleanup.
    EntryDetailView* open(JournalEntry* entry);

    // Declared before m_view because the page uses this journal's entry, theme manager and
    // context, and members are destroyed in reverse order.
    std::unique_ptr<JournalFixture> m_journal;
    std::unique_ptr<EntryDetailView> m_view;
    // The haptic events of the running test in order, filled by the recorder that init sets.
    QStringList m_haptics;
};

void EntryDetailTest::init() {
    m_journal = std::make_unique<JournalFixture>();
    QVERIFY(m_journal->isValid());
    m_haptics.clear();
    // The recorder is global and holds a pointer to this test object, so cleanup has to take it
    // out again.
    Haptics::setRecorder([this](const QString& event) { m_haptics << event; });
}

void EntryDetailTest::cleanup() {
    // The page goes before the journal it reads from.
    m_view.reset();
    Haptics::setRecorder({});
    // The default locale belongs to the whole process. Without this, a test that switched to
    // Chinese would change the texts of the tests after it.
    QLocale::setDefault(QLocale::c());
    m_journal.reset();
}

EntryDetailView* EntryDetailTest::open(JournalEntry* entry) {
    // The new page is built before the old one is destroyed, so for a moment two pages may exist
    // when a test opens more than one.
    m_view =
        std::make_unique<EntryDetailView>(entry, m_journal->themeManager(), m_journal->context());
    m_view->resize(480, 900);
    m_view->show();
    // A window that is not exposed gives a warning and no failure, since many checks do not need
    // it on screen.
    if (!QTest::qWaitForWindowExposed(m_view.get()))
        qWarning("detail page not exposed");
    return m_view.get();
}

void EntryDetailTest::showsOnlySectionsWithContent_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("photos");
    QTest::addColumn<QStringList>("comments");
    QTest::addColumn<QStringList>("tags");
    QTest::addColumn<int>("editedAfterMs"); // -1: never changed
    QTest::addColumn<QStringList>("sections");

    QTest::newRow("empty and unchanged")
        << "" << 0 << QStringList() << QStringList() << -1 << QStringList{"dateSection"};
    // One millisecond between creation and change is enough for the edited line.
    QTest::newRow("empty but edited") << "" << 0 << QStringList() << QStringList() << 1
                                      << QStringList{"dateSection", "editedSection"};
    // Text is not trimmed for this decision: two blanks still get a text section.
    QTest::newRow("white space is text") << "  " << 0 << QStringList() << QStringList() << -1
                                         << QStringList{"dateSection", "textSection"};
    QTest::newRow("everything") << "# 今天\n很好" << 1 << QStringList{"补一句"}
                                << QStringList{"散步"} << 60000
                                << QStringList{"dateSection",     "textSection", "photosSection",
                                               "commentsSection", "tagsSection", "editedSection"};
}

void EntryDetailTest::showsOnlySectionsWithContent() {
    QFETCH(QString, text);
    QFETCH(int, photos);
    QFETCH(QStringList, comments);
    QFETCH(QStringList, tags);
    QFETCH(int, editedAfterMs);
    QFETCH(QStringList, sections);

    QStringList names;
    for (int i = 0; i < photos; ++i)
        names << m_journal->addPhoto();
    const QDateTime created = QDateTime::currentDateTimeUtc().addSecs(-3600);
    // Creation lies an hour back, so even the row with 60000 ms has a change time in the past.
    const QDateTime updated = editedAfterMs < 0 ? created : created.addMSecs(editedAfterMs);
    EntryDetailView* view =
        open(m_journal->addEntry(text, names, tags, comments, created, updated));

    // The visible names are collected in the order of this list, not of the layout. The rows must
    // name their sections in the same order, and the position on the page is not tested.
    const QStringList all{"dateSection",     "textSection", "photosSection",
                          "commentsSection", "tagsSection", "editedSection"};
    QStringList visible;
    for (const QString& name : all) {
        if (shown(view, qPrintable(name)))
            visible << name;
    }
    QCOMPARE(visible, sections);
}

void EntryDetailTest::dateHeaderFollowsTheLocale() {
    // Set before the page is opened, because the header's texts are made with the default locale.
    QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
    // Built in local time and stored as UTC. The header must turn it back, so 09:07 is expected in
    // whatever time zone the test runs.
    const QDateTime created(QDate(2024, 3, 5), QTime(9, 7), Qt::LocalTime);
    EntryDetailView* view = open(m_journal->addEntry("x", {}, {}, {}, created.toUTC()));
    QCOMPARE(view->findChild<QLabel*>("dateLine")->text(), QString::fromUtf8("2024年3月5日星期二"));
    QCOMPARE(view->findChild<QLabel*>("timeLine")->text(), QStringLiteral("09:07"));
    QCOMPARE(view->findChild<QLabel*>("dateLine")->textFormat(), Qt::PlainText);

    // The edited line counts the time since the change, and says so in Chinese.
    JournalEntry* entry = view->entry();
    // 2 hours 23 minutes is 8580 seconds. The label drops the seconds, so the check has almost a
    // minute before it would read 24.
    entry->setUpdatedAt(QDateTime::currentDateTimeUtc().addSecs(-(2 * 3600 + 23 * 60)));
    QCOMPARE(view->findChild<QLabel*>("editedLine")->text(),
             QString::fromUtf8("已编辑 · 2小时23分钟前"));
}

void EntryDetailTest::commentsHaveDividersBetweenThem() {
    JournalEntry* entry = m_journal->addEntry("x", {}, {}, {"<b>one</b>"});
    EntryDetailView* view = open(entry);
    // Searches anew on each call, because the labels are replaced when the comments change and old
    // pointers would no longer be good.
    auto comments = [view] { return view->findChildren<QLabel*>("comment"); };
    QCOMPARE(comments().size(), 1);
    // Markup in a comment is shown as typed; the label must not read it as rich text.
    QCOMPARE(comments().first()->text(), QStringLiteral("<b>one</b>"));
    QCOMPARE(comments().first()->textFormat(), Qt::PlainText);
    QCOMPARE(view->findChildren<QFrame*>("commentDivider").size(), 0);

    // The old rows leave the page at once.
    entry->setComments({"one", "two", "three"});
    // No events run between the change and this count. Old labels that merely waited for a
    // deferred delete would still be found and give 4 instead of 3.
    QCOMPARE(comments().size(), 3);
    QCOMPARE(view->findChildren<QFrame*>("commentDivider").size(), 2);

    // One comment is only as wide as itself; several span the column.
    entry->setComments({"短"});
    QCOMPARE(comments().size(), 1);
    // Lets the pending layout events run, so that the widths below are those of the new content.
    QTest::qWait(0);
    auto* box = view->findChild<QFrame*>("commentsBox");
    QVERIFY(box->width() < view->findChild<QWidget*>("commentsSection")->width() / 2);

    // A long link wraps inside the column and shows whole.
    const QString link = QStringLiteral("https://example.com/") + QString(300, QLatin1Char('a'));
    entry->setComments({link});
    QTest::qWait(0);
    QLabel* comment = comments().first();
    const QWidget* section = view->findChild<QWidget*>("commentsSection");
    // heightForWidth is the height the text needs at its present width. The layout may take more
    // than one round to get there, hence the repeated check.
    QTRY_VERIFY(comment->height() >= comment->heightForWidth(comment->width()));
    // More than three lines high proves that the link really wraps and is not cut off in one line.
    QVERIFY(comment->heightForWidth(comment->width()) > 3 * comment->fontMetrics().lineSpacing());
    // Label and section have different parents, so both right edges are turned into the page's
    // coordinates before they are compared.
    QVERIFY(comment->mapTo(view, QPoint(comment->width(), 0)).x() <=
            section->mapTo(view, QPoint(section->width(), 0)).x());
}

void EntryDetailTest::tagsShowAsStoredInOneRow() {
    QStringList tags;
    for (int i = 0; i < 20; ++i)
        tags << QStringLiteral("tag%1").arg(i);
    EntryDetailView* view = open(m_journal->addEntry("x", {}, tags));
    const QList<QLabel*> chips = view->findChildren<QLabel*>("tagChip");
    QCOMPARE(chips.size(), 20);
    QCOMPARE(chips.first()->text(), QStringLiteral("tag0")); // no "#" prefix
    // The same height on the page for each chip means that none has moved into a second row.
    for (QLabel* chip : chips)
        QCOMPARE(chip->y(), chips.first()->y());
    // Twenty tags do not widen the page.
    QCOMPARE(view->width(), 480);
}

void EntryDetailTest::followsChangesOfTheEntry() {
    JournalEntry* entry = m_journal->addEntry("first");
    EntryDetailView* view = open(entry);
    auto* text = view->findChild<MarkdownBlockText*>("entryText");
    QCOMPARE(text->text(), QStringLiteral("first"));
    QVERIFY(!shown(view, "editedSection"));

    entry->setText("## second");
    entry->setTags({"a"});
    // The time is set by hand, because the edited line depends on updatedAt differing from
    // createdAt and not on the text having changed.
    entry->setUpdatedAt(entry->createdAt().addMSecs(1)); // even a millisecond counts
    QCOMPARE(text->text(), QStringLiteral("## second"));
    // The new text is parsed again, not just replaced: its "##" must give a heading block.
    QCOMPARE(text->document().parts.first().block.kind, MarkdownBlock::Kind::heading);
    // The new section may take a moment to appear, so this check waits, while the text above must
    // follow at once.
    QTRY_VERIFY(shown(view, "tagsSection"));
    QVERIFY(shown(view, "editedSection"));

    entry->setText("");
    // Emptying the text hides its section without a new page being opened.
    QVERIFY(!shown(view, "textSection"));
}

void EntryDetailTest::entranceEndsWithEverySectionInPlace() {
    EntryDetailView* view = open(m_journal->addEntry("text", {}, {"t"}, {"c"}));
    QVERIFY(view->hasAppeared());
    auto* date = view->findChild<QWidget*>("dateSection");
    // The graphics effect stands for the running fade: present right after opening, removed at the
    // end.
    QVERIFY(date->graphicsEffect()); // fading in
    QTRY_VERIFY_WITH_TIMEOUT(!date->graphicsEffect(), 2000);
    // The margins are compared once the fade is over, when they must be at their resting values of
    // 16 above and 24 below.
    QCOMPARE(date->layout()->contentsMargins(), QMargins(0, 16, 0, 24));
    // These two checks do not wait, so no section may still be fading when the date section has
    // finished.
    QVERIFY(!view->findChild<QWidget*>("commentsSection")->graphicsEffect());
    QVERIFY(!view->findChild<QWidget*>("textSection")->graphicsEffect());
}

void EntryDetailTest::photosLoadRestoreOrShowAPlaceholder() {
    // The three names cover the three cases: file present, record without a file, and neither of
    // the two.
    const QString onDisk = m_journal->addPhoto(300, 600);
    const QString synced = m_journal->addPhoto(200, 100);
    QFile::remove(PhotoStorage::photosDirectory() + '/' + synced); // came by sync: record only
    const QString gone = QStringLiteral("00000000-0000-0000-0000-000000000000.jpg");

    EntryDetailView* view = open(m_journal->addEntry("x", {onDisk, synced, gone}));
    // Opening the page writes the missing file back from the record, and does so before the
    // constructor and the first showing are over.
    QVERIFY(QFile::exists(PhotoStorage::photosDirectory() + '/' + synced)); // restored at once
    const QList<QWidget*> photos = view->findChildren<QWidget*>("detailPhoto");
    QCOMPARE(photos.size(), 3);
    // The photo widgets follow the order of the names in the entry.
    QCOMPARE(photos[0]->property("fileName").toString(), onDisk);

    // A tall photo is cut to 300 high; a wide one keeps its proportions; a
    // missing one keeps the 200-high placeholder.
    QTRY_COMPARE(photos[0]->height(), 300);
    // The picture is 200 by 100, so at full column width its height is half the width.
    QTRY_COMPARE(photos[1]->height(), photos[1]->width() / 2);
    // Needs no wait: this one starts at 200 and must still be there after the other two have
    // loaded.
    QCOMPARE(photos[2]->height(), 200);

    // Another theme keeps the loaded photos as they are.
    m_journal->themeManager()->setCurrent(AppTheme::midnight);
    // Compares the pointers, so the widgets must be the very same ones and not rebuilt copies.
    QCOMPARE(view->findChildren<QWidget*>("detailPhoto"), photos);
    QCOMPARE(photos[0]->height(), 300);
}

void EntryDetailTest::tappingALoadedPhotoOpensItFullScreen() {
    const QString photo = m_journal->addPhoto();
    const QString gone = QStringLiteral("00000000-0000-0000-0000-000000000000.jpg");
    EntryDetailView* view = open(m_journal->addEntry("x", {gone, photo}));
    const QList<QWidget*> photos = view->findChildren<QWidget*>("detailPhoto");
    // The placeholder is 200 high, so another height shows that the photo has loaded and can be
    // tapped.
    QTRY_VERIFY(photos[1]->height() != 200);

    QTest::mouseClick(photos[0], Qt::LeftButton); // the placeholder opens nothing
    QVERIFY(!view->selectedPhoto());

    QTest::mouseClick(photos[1], Qt::LeftButton);
    QVERIFY(view->selectedPhoto());
    // The selection is identified by the photo's file name.
    QCOMPARE(view->selectedPhoto()->id, photo);
    auto* cover = view->findChild<PhotoFullScreenView*>();
    QVERIFY(cover);
    // The viewer sits inside a sheet; the style is asked of that sheet, not of the viewer.
    QCOMPARE(Sheet::hosting(cover)->style(), Sheet::Style::fullScreenCover);
    QTRY_VERIFY(cover->isLoaded());

    QTest::mouseClick(cover->findChild<QPushButton*>("closeButton"), Qt::LeftButton);
    // Closing the cover must also clear the page's selection, which may happen a little after the
    // click.
    QTRY_VERIFY(!view->selectedPhoto());
}

void EntryDetailTest::editOpensTheEditorAndSavesShowAtOnce() {
    // Created two minutes ago, so the time of the save differs from it and the edited line has a
    // reason to appear.
    JournalEntry* entry =
        m_journal->addEntry("before", {}, {}, {}, QDateTime::currentDateTimeUtc().addSecs(-120));
    EntryDetailView* view = open(entry);
    // Triggers the action directly, which opens the editor without the menu having to be shown.
    view->findChild<QAction*>("editAction")->trigger();
    auto* editor = view->findChild<EntryEditorView*>();
    QVERIFY(editor);
    QCOMPARE(editor->editingEntry(), entry);

    editor->findChild<QPlainTextEdit*>("textEditor")->setPlainText("after");
    QTest::mouseClick(editor->findChild<QPushButton*>("saveButton"), Qt::LeftButton);
    // Checked without waiting: the page must show the saved text at once, even while the editor is
    // still on its way out.
    QCOMPARE(view->findChild<MarkdownBlockText*>("entryText")->text(), QStringLiteral("after"));
    QVERIFY(shown(view, "editedSection"));
    QTRY_VERIFY(!view->findChild<EntryEditorView*>());
}

void EntryDetailTest::cancellingTheDeleteChangesNothing() {
    JournalEntry* entry = m_journal->addEntry("keep", {m_journal->addPhoto()});
    EntryDetailView* view = open(entry);
    view->findChild<QAction*>("deleteAction")->trigger();
    // The warning is felt when the question comes up, before any answer is given.
    QCOMPARE(m_haptics, QStringList{"notification:warning"});
    Alert* alert = alertOf(view);
    QVERIFY(alert);
    QCOMPARE(alert->title(), QString::fromUtf8("确认删除"));
    QCOMPARE(alert->message(), QString::fromUtf8("这条日志将被永久删除，无法恢复。"));
    // The alert's buttons are named after their labels, so a changed label also changes the name
    // searched for here.
    alert->findChild<QPushButton*>(QString::fromUtf8("alertButton_取消"))->click();
    QVERIFY(!entry->isDeleted());
    QVERIFY(QFile::exists(PhotoStorage::photosDirectory() + '/' + entry->photoFileNames().first()));
    // Still the one event from opening the question; cancelling adds none.
    QCOMPARE(m_haptics.size(), 1);
}

void EntryDetailTest::deleteRemovesTheEntryThenItsPhotos() {
    const QString a = m_journal->addPhoto();
    const QString b = m_journal->addPhoto();
    JournalEntry* entry = m_journal->addEntry("gone", {a, b});
    EntryDetailView* view = open(entry);
    QSignalSpy dismissed(view, &EntryDetailView::dismissed);
    view->findChild<QAction*>("deleteAction")->trigger();
    // click() returns after the handlers have run, so the checks below need no waiting.
    alertOf(view)->findChild<QPushButton*>(QString::fromUtf8("alertButton_删除"))->click();

    QCOMPARE(dismissed.size(), 1);
    QVERIFY(entry->isDeleted());
    // The delete is already saved and not just marked in the context.
    QVERIFY(!m_journal->context()->hasChanges());
    QVERIFY(!QFile::exists(PhotoStorage::photosDirectory() + '/' + a));
    QVERIFY(!QFile::exists(PhotoStorage::photosDirectory() + '/' + b));
    // A photo lives in two places, the file on disk and the record in the store. Both must be
    // gone.
    QVERIFY(m_journal->context()->fetch<PhotoAsset>()->isEmpty());
    QCOMPARE(m_haptics, QStringList{"notification:warning"}); // only from the menu
}

void EntryDetailTest::failedDeleteKeepsThePhotos() {
    const QString photo = m_journal->addPhoto();
    JournalEntry* entry = m_journal->addEntry("locked", {photo});
    EntryDetailView* view = open(entry);
    QSignalSpy dismissed(view, &EntryDetailView::dismissed);

    // Another connection holds the store, so the delete cannot be saved.
    sqlite3* other = nullptr;
    // A second connection to the same file. Its exclusive transaction holds the lock, so the
    // page's own write fails.
    QCOMPARE(sqlite3_open(m_journal->storePath().toUtf8().constData(), &other), SQLITE_OK);
    QCOMPARE(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    // Called directly, since this test is about the failed save and not about the question before
    // it.
    view->deleteEntry();
    // The lock has to go before the checks, because they read from the store again.
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);

    // The entry is back and the page stays with it, saying why.
    QCOMPARE(dismissed.size(), 0);
    QVERIFY(!entry->isDeleted());
    // The failed delete must not stay pending, or the next save of something else would carry it
    // out.
    QVERIFY(!m_journal->context()->hasChanges());
    Alert* notice = alertOf(view);
    QVERIFY(notice);
    // Compares the beginning alone, as the reason that follows depends on the database's message.
    QVERIFY(notice->title().startsWith(QStringLiteral("保存失败：")));
    notice->close();
    // The photos may go after the entry's delete has been saved and not before; otherwise the
    // restored entry would have lost its pictures.
    QVERIFY(QFile::exists(PhotoStorage::photosDirectory() + '/' + photo));
    QCOMPARE(m_journal->context()->fetch<PhotoAsset>()->size(), 1);
}

void EntryDetailTest::closesWhenTheEntryIsDeletedElsewhere() {
    JournalEntry* entry = m_journal->addEntry("synced away");
    EntryDetailView* view = open(entry);
    QSignalSpy dismissed(view, &EntryDetailView::dismissed);
    // Removed but not saved: the page must close on the removal itself, and before the call
    // returns.
    m_journal->context()->remove(entry);
    QCOMPARE(dismissed.size(), 1);
}

void EntryDetailTest::screenshots() {
    // Writes pictures for a person to look at and checks nothing, so it is skipped unless a folder
    // is named.
    if (qEnvironmentVariableIsEmpty("QUILLMERE_SCREENSHOT_DIR"))
        QSKIP("set QUILLMERE_SCREENSHOT_DIR to write screenshots");
    QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
    // The text mixes headings, lists, a quote, a rule, a table, code and inline styles, so that
    // one picture shows them together.
    const QString text = QString::fromUtf8(
        "# 周末的山路\n今天和朋友去爬了**西山**，天气*很好*，路上遇到了 `3` 只松鼠。\n"
        "## 清单\n- 水和干粮\n- 相机\n1. 早上七点出发\n> 山不在高，有仙则名。\n---\n"
        "| 地点 | 时间 |\n|---|---|\n| 山脚 | 07:30 |\n| 山顶 | 10:15 |\n"
        "```\nsteps = 18234\n```\n看看 [地图](https://example.com/map) ~~不去了~~。");
    JournalEntry* entry = m_journal->addEntry(
        text, {m_journal->addPhoto(640, 420)}, {"爬山", "周末", "朋友"},
        {QString::fromUtf8("下山时腿有点酸。"), QString::fromUtf8("下次带护膝。")},
        QDateTime::currentDateTimeUtc().addSecs(-7200),
        QDateTime::currentDateTimeUtc().addSecs(-300));
    // One light and one dark theme. Each round opens a new page, which replaces the one before.
    for (const AppTheme theme : {AppTheme(AppTheme::claude), AppTheme(AppTheme::midnight)}) {
        m_journal->themeManager()->setCurrent(theme);
        EntryDetailView* view = open(entry);
        view->resize(480, 1500);
        // Gives the entrance and the photo time to finish before the picture is taken.
        QTest::qWait(700);
        JournalFixture::screenshot(view, "detail-" + theme.rawValue());
    }
}

// Starts a full application, which the widgets on the page need.
QTEST_MAIN(EntryDetailTest)
#include "tst_entrydetail.moc"

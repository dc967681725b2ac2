// Every save the screens make, tried while another connection holds the
// store's write lock: nothing is reported as done, what the user typed stays
// where it was typed, the store file keeps what it had, and the same action
// goes through once the lock is gone.
#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <QtTest>

#include <functional>

#include <sqlite3.h>

#include "HostWindow.h"
#include "JournalFixture.h"
#include "OnScreen.h"
#include "OpenAIStream.h"
#include "Settle.h"
#include "SseTestServer.h"
#include "TestSandbox.h"
#include "ai/AIService.h"
#include "ai/AISettings.h"
#include "app/ui/ContentView.h"
#include "app/ui/MainWindow.h"
#include "app/ui/iPadContentView.h"
#include "entries/ui/EntryCardCommentInput.h"
#include "entries/ui/EntryCardView.h"
#include "entries/ui/EntryEditorView.h"
#include "journal/JournalViewState.h"
#include "journal/ui/JournalView.h"
#include "models/JournalEntry.h"
#include "models/Notebook.h"
#include "notebooks/NotebookSelection.h"
#include "notebooks/ui/NotebookEditorSheet.h"
#include "notebooks/ui/NotebookFlows.h"
#include "notebooks/ui/NotebookListView.h"
#include "platform/Device.h"
#include "platform/Environment.h"
#include "platform/Haptics.h"
#include "platform/ui/Sheet.h"
#include "platform/ui/painted/SymbolButton.h"
#include "store/ModelContext.h"
#include "theme/ThemeManager.h"

namespace {

// Rows of the store's tables as text, read through a connection of their own.
QString query(const QString& path, const QString& sql) {
    // Opens the file separately from the app's context, so it sees what was committed and not what
    // is only in memory. Each value is followed by "|" and each row by a newline: one row holding
    // 旧 reads "旧|\n". A NULL prints as NULL, which keeps it apart from an empty string.
    sqlite3* db = nullptr;
    QString out;
    if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
        return QStringLiteral("<cannot open>");
    // SQLite takes a plain function pointer here, so the lambda can't capture anything and the
    // output string travels through the void pointer. Returning 0 asks for the next row; another
    // value would stop the query.
    sqlite3_exec(
        db, sql.toUtf8().constData(),
        [](void* target, int columns, char** values, char**) {
            auto* text = static_cast<QString*>(target);
            for (int i = 0; i < columns; ++i)
                *text += QString::fromUtf8(values[i] ? values[i] : "NULL") + QLatin1Char('|');
            *text += QLatin1Char('\n');
            return 0;
        },
        &out, nullptr);
    sqlite3_close(db);
    return out;
}

QString dump(const QString& path) {
    // Sorting by the first column gives both dumps the same row order, so they differ only if the
    // data does.
    return query(path, QStringLiteral("SELECT * FROM \"Notebook\" ORDER BY 1")) +
           query(path, QStringLiteral("SELECT * FROM \"JournalEntry\" ORDER BY 1"));
}

} // namespace

// makePath() brings a screen to the moment before the user's last step and hands back that step
// with its checks. The test then runs the step twice, once against the lock and once without it.
// init() and cleanup() surround every data row, so no row sees another's store or windows.
class FailedSavesTest : public QObject {
    Q_OBJECT
public:
    static void initMain() { TestSandbox::install(); }

private slots:
    void init();
    void cleanup();
    void nothingIsLostWhileTheStoreIsLocked_data();
    void nothingIsLostWhileTheStoreIsLocked();
    void closingSavesWhatIsPending();

private:
    // One way the user saves something: set up what was typed, the action,
    // what must still be there after it failed, and the row it writes.
    struct Path {
        // Called twice, so it must still work on the same objects after a failed first call.
        std::function<void()> act;
        // Runs after the lock is released, while the failure alert is still open.
        std::function<void()> checkKept;
        QString sql;      // reads the value the action writes
        QString expected; // that value once saved
    };
    Path makePath(const QString& name);

    // The null is the AI settings: the screens opened through this environment work without them.
    Environment environment() const {
        return Environment{m_journal->context(), m_journal->themeManager(), nullptr};
    }
    QWidget* host();
    JournalView* openJournal();
    EntryCardView* openCard(JournalEntry* entry);
    ContentView* openRoot(UserInterfaceIdiom idiom);
    NotebookListView* openNotebookList();
    void lock();
    void unlock();

    std::unique_ptr<JournalFixture> m_journal;
    std::unique_ptr<HostWindow> m_window;
    std::unique_ptr<ContentView> m_root;
    std::unique_ptr<SseTestServer> m_server;
    std::unique_ptr<AISettings> m_ai;
    // Non-null only while the lock is held; unlock() relies on that.
    sqlite3* m_locker = nullptr;
    // Haptic events since the last clear, used to notice a success or warning signalled for a save
    // that failed.
    QStringList m_events;
};

void FailedSavesTest::init() {
    m_journal = std::make_unique<JournalFixture>();
    QVERIFY(m_journal->isValid());
    m_events.clear();
    // The recorder captures this object and is global, so cleanup() has to take it out again.
    Haptics::setRecorder([this](const QString& event) { m_events << event; });
}

void FailedSavesTest::cleanup() {
    // Comes first because a failed check can leave a test between lock() and unlock().
    unlock();
    for (QMessageBox* alert : openAlerts())
        alert->close();
    Haptics::setRecorder({});
    AIService::shared().cancel();
    // Widgets go before the journal, since they were given raw pointers to its context and theme
    // manager. settle() sits between them so that the event loop runs while those objects still
    // exist.
    m_root.reset();
    m_window.reset();
    settle();
    m_ai.reset();
    m_server.reset();
    m_journal.reset();
}

QWidget* FailedSavesTest::host() {
    // Created on first use and then shared by everything the row opens. cleanup() resets it, so
    // the next row starts with a new one.
    if (!m_window) {
        m_window = std::make_unique<HostWindow>();
        m_window->showExposed();
    }
    return m_window.get();
}

JournalView* FailedSavesTest::openJournal() {
    auto* view = new JournalView(
        m_journal->notebook(), [] {}, environment());
    // Adding the view to the layout gives it to the window, which deletes it; callers must not.
    host()->layout()->addWidget(view);
    settle();
    return view;
}

EntryCardView* FailedSavesTest::openCard(JournalEntry* entry) {
    auto* card = new EntryCardView(entry, Qt::red, {}, {}, 0, environment());
    // The window's layout takes ownership, so the returned pointer is good until cleanup() drops
    // the window.
    host()->layout()->addWidget(card);
    card->show();
    settle();
    return card;
}

ContentView* FailedSavesTest::openRoot(UserInterfaceIdiom idiom) {
    // The idiom is process-wide state and has to be set before the root view is built for it.
    Device::setIdiom(idiom);
    m_root = std::make_unique<ContentView>(environment());
    m_root->resize(idiom == UserInterfaceIdiom::pad ? QSize(1100, 800) : QSize(430, 900));
    m_root->show();
    settle();
    return m_root.get();
}

NotebookListView* FailedSavesTest::openNotebookList() {
    // The list belongs to the root view held in m_root and lives no longer than that.
    return openRoot(UserInterfaceIdiom::phone)->findChild<NotebookListView*>();
}

void FailedSavesTest::lock() {
    QCOMPARE(sqlite3_open(m_journal->storePath().toUtf8().constData(), &m_locker), SQLITE_OK);
    // Takes the write lock at once instead of at the first write. With a rollback journal it shuts
    // out readers too, so query() and dump() are called only before lock() or after unlock().
    QCOMPARE(sqlite3_exec(m_locker, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
}

void FailedSavesTest::unlock() {
    if (!m_locker)
        return;
    // Nothing was written through this connection, so the rollback only frees the lock and leaves
    // the file as it was.
    sqlite3_exec(m_locker, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(m_locker);
    m_locker = nullptr;
}

FailedSavesTest::Path FailedSavesTest::makePath(const QString& name) {
    ModelContext* context = m_journal->context();
    Notebook* notebook = m_journal->notebook();
    // Takes a column name. The rows using it have a single entry in the store, so one line of
    // output is expected.
    const QString textOf = QStringLiteral("SELECT \"%1\" FROM \"JournalEntry\"");

    if (name == QLatin1String("post")) {
        const QString photo = m_journal->addPhoto();
        JournalView* view = openJournal();
        JournalViewState* state = view->state();
        state->setInputExpanded(true);
        // The outer spaces and the newline are deliberate. After a failure the field must still
        // hold them, while the saved value is trimmed: "  海边的风\n" is stored as 海边的风.
        state->setInputText(QStringLiteral("  海边的风\n"));
        state->setInputTags({QStringLiteral("旅行")});
        state->appendPendingPhoto(photo);
        return {[view] { view->postEntry(); },
                [=] {
                    QCOMPARE(state->inputText(), QStringLiteral("  海边的风\n"));
                    QCOMPARE(state->inputTags(), QStringList{QStringLiteral("旅行")});
                    QCOMPARE(state->pendingPhotos(), QStringList{photo});
                    QVERIFY(state->inputExpanded());
                    QVERIFY(!state->postSuccess());
                    // Not left in the context for some later save to write.
                    QVERIFY(context->fetch<JournalEntry>()->isEmpty());
                    QVERIFY(notebook->entries().isEmpty());
                },
                textOf.arg(QStringLiteral("text")), QStringLiteral("海边的风|\n")};
    }
    if (name == QLatin1String("editor")) {
        JournalEntry* entry = m_journal->addEntry(QStringLiteral("旧的一天"));
        auto* editor = new EntryEditorView(entry, m_journal->themeManager(), context);
        Sheet::present(host(), editor);
        settle();
        auto* field = editor->findChild<QPlainTextEdit*>(QStringLiteral("textEditor"));
        field->setPlainText(QStringLiteral("新的一天"));
        // Becomes null if the sheet is destroyed, so the check below can tell a closed editor from
        // an open one without touching freed memory.
        const QPointer<EntryEditorView> open(editor);
        return {[open] { open->saveEntry(); },
                [=] {
                    QVERIFY(open && open->isVisible());
                    QCOMPARE(open->text(), QStringLiteral("新的一天"));
                    // The new text stays in the editor only; the entry itself must be back at its
                    // old values.
                    QCOMPARE(entry->text(), QStringLiteral("旧的一天"));
                    QVERIFY(!entry->isEdited());
                },
                textOf.arg(QStringLiteral("text")), QStringLiteral("新的一天|\n")};
    }
    if (name == QLatin1String("add comment")) {
        JournalEntry* entry = m_journal->addEntry(QStringLiteral("有补记"));
        EntryCardView* card = openCard(entry);
        card->toggleCommentInput();
        card->findChild<EntryCardCommentInput*>()->setText(QStringLiteral("晚上又想到"));
        // Comments are stored as a JSON array in one text column, hence the brackets and quotes in
        // the expected value.
        return {[card] { card->addComment(); },
                [=] {
                    QVERIFY(card->isCommenting());
                    QCOMPARE(card->commentText(), QStringLiteral("晚上又想到"));
                    QVERIFY(entry->comments().isEmpty());
                },
                textOf.arg(QStringLiteral("comments")), QStringLiteral("[\"晚上又想到\"]|\n")};
    }
    if (name == QLatin1String("delete comment")) {
        JournalEntry* entry = m_journal->addEntry(QStringLiteral("两条补记"), {}, {},
                                                  {QStringLiteral("一"), QStringLiteral("二")});
        EntryCardView* card = openCard(entry);
        // Both tries delete index 0. If the failed one had left 一 removed, the retry would take 二
        // as well and store an empty list instead of ["二"].
        return {[card] { card->deleteComment(0); },
                [=] {
                    QCOMPARE(entry->comments(),
                             (QStringList{QStringLiteral("一"), QStringLiteral("二")}));
                },
                textOf.arg(QStringLiteral("comments")), QStringLiteral("[\"二\"]|\n")};
    }
    if (name == QLatin1String("edit reflection") || name == QLatin1String("delete reflection")) {
        JournalEntry* entry = m_journal->addEntry(QStringLiteral("有反思"));
        entry->setAiReflectText(QStringLiteral("旧的反思"));
        // Puts the old reflection into the file before the test takes its dump. Left pending, it
        // would be written or undone together with the change under test.
        context->save();
        EntryCardView* card = openCard(entry);
        if (name == QLatin1String("delete reflection")) {
            // The expected "|" is an empty string; a NULL in the column would print as "NULL|".
            return {[card] { card->deleteReflect(); },
                    [=] { QCOMPARE(entry->aiReflectText(), QStringLiteral("旧的反思")); },
                    textOf.arg(QStringLiteral("aiReflectText")), QStringLiteral("|\n")};
        }
        card->beginReflectEdit();
        auto* field = card->findChild<QPlainTextEdit*>(QStringLiteral("reflectEditor"));
        field->setPlainText(QStringLiteral("新的反思"));
        return {[card] { card->saveReflectEdit(); },
                [=] {
                    // The editor has to stay open with the new text, while the entry keeps the old
                    // one.
                    QVERIFY(card->isEditingReflect());
                    QCOMPARE(field->toPlainText(), QStringLiteral("新的反思"));
                    QCOMPARE(entry->aiReflectText(), QStringLiteral("旧的反思"));
                },
                textOf.arg(QStringLiteral("aiReflectText")), QStringLiteral("新的反思|\n")};
    }
    if (name == QLatin1String("close reflection")) {
        // A reflection streaming from a local server, closed mid-stream.
        m_server = std::make_unique<SseTestServer>();
        m_server->setResponse(OpenAIStream::stalledReply({"一半的反思"})); // it never finishes
        m_ai = std::make_unique<AISettings>();
        m_ai->selectProvider(AIProvider::deepseek);
        m_ai->setBaseURL(m_server->baseURL());
        m_ai->setApiKey(QStringLiteral("sk-test"));
        JournalEntry* entry = m_journal->addEntry(QStringLiteral("在山里"));
        auto* card = new EntryCardView(entry, Qt::red, {}, {}, 0,
                                       Environment{context, m_journal->themeManager(), m_ai.get()});
        host()->layout()->addWidget(card);
        card->toggleReflect();
        if (!QTest::qWaitFor(
                [card] { return card->reflectContent() == QStringLiteral("一半的反思"); }, 5000))
            return {}; // no stream: act stays empty and the test says so
        return {[card] { card->stopReflect(); },
                [=] {
                    QVERIFY(card->isReflecting());
                    QCOMPARE(card->reflectContent(), QStringLiteral("一半的反思"));
                    QVERIFY(!card->isReflectLoading());
                    QVERIFY(entry->aiReflectText().isEmpty());
                },
                textOf.arg(QStringLiteral("aiReflectText")), QStringLiteral("一半的反思|\n")};
    }
    if (name == QLatin1String("delete entry")) {
        JournalEntry* entry = m_journal->addEntry(QStringLiteral("留下来"));
        JournalView* view = openJournal();
        return {[view, entry] { view->deleteEntry(entry); },
                [=, this] {
                    QVERIFY(!entry->isDeleted());
                    QCOMPARE(notebook->entries(), QList<JournalEntry*>{entry});
                    // The warning haptic belongs to a deletion that happened, so it must not fire
                    // when the entry stays.
                    QVERIFY(!m_events.contains(QStringLiteral("notification:warning")));
                },
                QStringLiteral("SELECT count(*) FROM \"JournalEntry\""), QStringLiteral("0|\n")};
    }
    // The notebook screens, which delete through the alert's 删除.
    const auto confirmDelete = [](NotebookFlows* flows, Notebook* target) {
        // Returns an action that opens the alert anew on each call, so the retry goes through the
        // confirmation again. Only alerts with a 删除 button are clicked, and a failure alert
        // without one stays open for the test to find.
        return [flows, target] {
            flows->presentDeleteAlert(target);
            settle();
            for (QMessageBox* alert : openAlerts())
                if (auto* button =
                        alert->findChild<QPushButton*>(QStringLiteral("alertButton_删除")))
                    button->click();
        };
    };
    if (name == QLatin1String("delete selected notebook")) {
        // The sidebar lets go of the notebook first, and takes it back with
        // its journal when it stays.
        m_journal->addEntry(QStringLiteral("随笔记本一起"));
        ContentView* root = openRoot(UserInterfaceIdiom::pad);
        root->selectedNotebook()->set(notebook);
        settle();
        iPadContentView* split = root->splitView();
        return {confirmDelete(split->flows(), notebook),
                [=] {
                    QVERIFY(!notebook->isDeleted());
                    QCOMPARE(root->selectedNotebook()->notebook(), notebook);
                    // The journal view is asked for afresh instead of captured earlier, because
                    // the sidebar lets go of it and may come back with another object.
                    QVERIFY(split->journalView() && split->journalView()->isVisible());
                    QCOMPARE(split->journalView()->notebook(), notebook);
                },
                QStringLiteral("SELECT count(*) FROM \"Notebook\""), QStringLiteral("0|\n")};
    }
    NotebookListView* list = openNotebookList();
    // Searched for on each call: the sheet doesn't exist until one is presented, and the result is
    // null once it is gone.
    const auto sheet = [list] { return list->window()->findChild<NotebookEditorSheet*>(); };
    const auto save = [sheet] {
        // A real mouse click, so the button's own wiring is tested along with the save.
        QTest::mouseClick(sheet()->findChild<SymbolButton*>(QStringLiteral("saveButton")),
                          Qt::LeftButton);
    };
    if (name == QLatin1String("create notebook") || name == QLatin1String("edit notebook")) {
        const bool create = name == QLatin1String("create notebook");
        if (create)
            list->flows()->presentCreateSheet();
        else
            list->flows()->presentEditSheet(notebook);
        settle();
        sheet()
            ->findChild<QLineEdit*>(QStringLiteral("nameField"))
            ->setText(QStringLiteral("旅行"));
        // Creating and editing share the sheet and the checks. The fixture brings one notebook, so
        // a context holding two would mean the failed creation was left behind. Once saved,
        // creating is checked by counting the rows with the new name, editing by reading the only
        // notebook's name.
        return {save,
                [=, this] {
                    QVERIFY(sheet() && sheet()->isVisible());
                    QCOMPARE(sheet()->findChild<QLineEdit*>(QStringLiteral("nameField"))->text(),
                             QStringLiteral("旅行"));
                    QCOMPARE(context->fetch<Notebook>()->size(), 1);
                    QVERIFY(notebook->name() != QStringLiteral("旅行"));
                    QVERIFY(!m_events.contains(QStringLiteral("notification:success")));
                },
                create ? QStringLiteral("SELECT count(*) FROM \"Notebook\" WHERE name = '旅行'")
                       : QStringLiteral("SELECT name FROM \"Notebook\""),
                create ? QStringLiteral("1|\n") : QStringLiteral("旅行|\n")};
    }
    // Every other name has returned by now, so a new data row without a branch of its own stops
    // here in debug builds.
    Q_ASSERT(name == QLatin1String("delete notebook"));
    m_journal->addEntry(QStringLiteral("随笔记本一起"));
    return {confirmDelete(list->flows(), notebook),
            [=] {
                QVERIFY(!notebook->isDeleted());
                QCOMPARE(list->notebooks(), QList<Notebook*>{notebook});
                QCOMPARE(notebook->entries().size(), 1);
            },
            QStringLiteral("SELECT count(*) FROM \"Notebook\""), QStringLiteral("0|\n")};
}

void FailedSavesTest::nothingIsLostWhileTheStoreIsLocked_data() {
    QTest::addColumn<QString>("path");
    // These strings select the branches of makePath() and have to match them letter for letter.
    for (const char* path : {"post", "editor", "add comment", "delete comment", "edit reflection",
                             "delete reflection", "delete entry", "create notebook",
                             "edit notebook", "delete notebook", "delete selected notebook"})
        QTest::newRow(path) << QString::fromUtf8(path);
}

void FailedSavesTest::nothingIsLostWhileTheStoreIsLocked() {
    QFETCH(QString, path);
    const Path action = makePath(path);
    // An empty action means the screen could not be set up, and calling it would throw.
    QVERIFY(action.act);
    settle();
    // Drops the haptics caused by the setup, so the checks below see only those of the action.
    m_events.clear();
    // Taken after the setup has settled and before the lock, as the state the failed save must
    // leave untouched.
    const QString before = dump(m_journal->storePath());

    lock();
    action.act();
    // Done while the lock is still held, so work the action has queued for the event loop meets it
    // as well.
    settle();
    unlock();

    // Told, and nothing pretends it went well.
    const QList<QMessageBox*> alerts = openAlerts();
    // Exactly one alert: none would hide the failure, and two would report it twice.
    QCOMPARE(alerts.size(), 1);
    QVERIFY2(alerts[0]->text().startsWith(QStringLiteral("保存失败：")),
             qPrintable(alerts[0]->text()));
    QVERIFY(!m_events.contains(QStringLiteral("notification:success")));
    action.checkKept();
    // The failed change must be undone in memory too; otherwise the next unrelated save would
    // write it.
    QVERIFY(!m_journal->context()->hasChanges());
    QCOMPARE(dump(m_journal->storePath()), before);
    // Has to be gone before the retry, which expects no alert at all.
    alerts[0]->close();
    settle();

    // The same action once the lock is gone.
    action.act();
    settle();
    QVERIFY(openAlerts().isEmpty());
    QVERIFY(!m_journal->context()->hasChanges());
    // Shows that the retry reached the file and not just the context.
    QCOMPARE(query(m_journal->storePath(), action.sql), action.expected);
}

// Closing follows a different rule from the screens above: a failed save here leaves the change
// pending in the context, so that a later close can still write it.
void FailedSavesTest::closingSavesWhatIsPending() {
    JournalEntry* entry = m_journal->addEntry(QStringLiteral("旧"));
    auto window = std::make_unique<MainWindow>(environment());
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    // A change that no save has reached yet.
    entry->setText(QStringLiteral("关窗前写的"));
    const QString text = QStringLiteral("SELECT text FROM \"JournalEntry\"");

    // Locked: the user is told, and staying keeps the window and the change.
    lock();
    // close() returns false when the window refuses. It does so without waiting for an answer to
    // the alert, which lets the test release the lock and click afterwards.
    QVERIFY(!window->close());
    unlock();
    QVERIFY(window->isVisible());
    QMessageBox* alert = window->closeAlert();
    QVERIFY(alert && alert->isVisible());
    QVERIFY(alert->text().startsWith(QStringLiteral("保存失败：")));
    // Staying is the default button, so pressing Enter does not discard the unsaved change.
    QCOMPARE(alert->defaultButton(),
             alert->findChild<QPushButton*>(QStringLiteral("alertButton_留在应用中")));
    alert->findChild<QPushButton*>(QStringLiteral("alertButton_留在应用中"))->click();
    settle();
    QVERIFY(window->isVisible());
    QVERIFY(m_journal->context()->hasChanges());
    // The click on 留在应用中 must not save by itself: the lock is gone by now, yet the file still has
    // the old text.
    QCOMPARE(query(m_journal->storePath(), text), QStringLiteral("旧|\n"));

    // Unlocked: closing saves it.
    QVERIFY(window->close());
    QVERIFY(!window->isVisible());
    // The same pending text is written by the second close, with nothing typed again.
    QCOMPARE(query(m_journal->storePath(), text), QStringLiteral("关窗前写的|\n"));

    // Quitting anyway is the user's choice, made by a click.
    window->show();
    // Makes a new pending change, since the one before was saved by the last close.
    entry->setText(QStringLiteral("不要了"));
    lock();
    QVERIFY(!window->close());
    unlock();
    window->closeAlert()->findChild<QPushButton*>(QStringLiteral("alertButton_退出"))->click();
    settle();
    QVERIFY(!window->isVisible());
}

// Creates a full QApplication, which the widgets, clicks and message boxes in these tests need.
QTEST_MAIN(FailedSavesTest)
#include "tst_failedsaves.moc"

// The store: models, identity, relationships, saving, reopening, open errors
// and live queries, on a real SQLite file in a temporary folder.
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

#include <sqlite3.h>
#include <sys/resource.h>
#include <unistd.h>

#include "ScratchMount.h"
#include "TestFiles.h"
#include "TestSandbox.h"
#include "models/JournalEntry.h"
#include "models/Notebook.h"
#include "models/PhotoAsset.h"
#include "models/QuillmereSchema.h"
#include "platform/files/AtomicFile.h"
#include "store/ModelContext.h"
#include "store/Query.h"

namespace {

// Returns null when the store does not open, after logging the reason, so that a failing test
// shows more than a bare null check.
std::unique_ptr<ModelContainer> openStore(const QString& path) {
    QString error;
    auto container = QuillmereSchema::openContainer(path, &error);
    if (!container)
        qWarning("open failed: %s", qPrintable(error));
    return container;
}

// The objects belong to the context, so the tests fetch again after each reopen instead of keeping
// these pointers.
QList<JournalEntry*> allEntries(ModelContext* context) {
    return context->fetch<JournalEntry>().value();
}

// Runs SQL on the store file through a second connection.
bool runSql(const QString& path, const QString& sql) {
    // Opening creates the file when it does not exist; the test of a foreign database relies on
    // that to make one from nothing.
    sqlite3* db = nullptr;
    if (sqlite3_open(path.toUtf8().constData(), &db) != SQLITE_OK)
        return false;
    // One call may hold several statements separated by semicolons. They run in order and stop at
    // the first that fails.
    const bool ok =
        sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

// The first column of every row a query gives, through a second connection.
QVariantList queryColumn(const QString& path, const QString& sql) {
    // A query that fails gives an empty list, and value(0) of that is as null as a stored NULL.
    // Callers that compare two results therefore also check that one of them is not null.
    QVariantList values;
    sqlite3* db = nullptr;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_open(path.toUtf8().constData(), &db) == SQLITE_OK &&
        sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &stmt, nullptr) == SQLITE_OK) {
        // NULL is kept apart as an invalid QVariant, because reading it as an integer would give
        // 0.
        while (sqlite3_step(stmt) == SQLITE_ROW)
            values << (sqlite3_column_type(stmt, 0) == SQLITE_NULL
                           ? QVariant()
                           : QVariant(qint64(sqlite3_column_int64(stmt, 0))));
    }
    // The statement goes first, since a connection does not close while one is still open. Both
    // calls do nothing on a null pointer, so this also serves when the open or the prepare failed.
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return values;
}

// Every file under a folder with the hash of its bytes.
QMap<QString, QByteArray> fingerprint(const QString& folder) {
    // The map is ordered by relative path, so two fingerprints compare equal whatever order the
    // folder was walked in.
    QMap<QString, QByteArray> files;
    // Folders and hidden files are listed too, so that even a new empty folder shows up as a
    // change.
    QDirIterator it(folder, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString name = QDir(folder).relativeFilePath(path);
        // A folder has no bytes to hash and gets a fixed word, which also differs from the 32-byte
        // hash of a file.
        files[name] = it.fileInfo().isDir() ? QByteArray("folder")
                                            : QCryptographicHash::hash(TestFiles::read(path),
                                                                       QCryptographicHash::Sha256);
    }
    return files;
}

// A folder that does not exist lists as empty, so this can be asked before a photo has ever been
// saved.
QStringList blobFiles(const QString& storeDir) {
    return QDir(storeDir + QStringLiteral("/default_SUPPORT/_EXTERNAL_DATA"))
        .entryList(QDir::Files);
}

} // namespace

// Most tests save, destroy the container and open the same file again, so that what they compare
// has been read from disk and not from objects still in memory.
class StoreTest : public QObject {
    Q_OBJECT
public:
    static void initMain() { TestSandbox::install(); }

private slots:
    // Qt Test calls this before every test and before every row of a data-driven one, so no store
    // is carried over.
    void init();
    void newObjectsHaveTheirDefaults();
    void hasAIReflectFollowsTheText();
    void fetchesKeepOneObjectPerRecord();
    void entriesFollowTheirNotebook();
    void referencesAreStoredAsTheRowsTheyPointAt();
    void deletingANotebookDeletesItsEntriesButNotPhotos();
    void failedSaveKeepsChangesPending();
    void rollbackRestoresWhatIsSaved();
    void valuesRoundTripThroughTheFile();
    void missingValuesTakeTheSchemaDefaults();
    void photoBytesLiveBesideTheDatabase();
    void fetchFiltersSortsAndLimits();
    void liveQueryFollowsTheContext();
    void openErrors_data();
    void openErrors();
    void storedListsReadAsTheJsonReaderDoes_data();
    void storedListsReadAsTheJsonReaderDoes();
    void storedDatesReadAsTheIsoReaderDoes_data();
    void storedDatesReadAsTheIsoReaderDoes();
    void manyRowsLoadInOrderWithTheirRelationships();
    void staleBlobFilesGoWhenTheStoreOpens();
    void fullDiskFailsWritesAndSaves_data();
    void fullDiskFailsWritesAndSaves();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QString storePath() const { return m_dir->path() + QStringLiteral("/default.store"); }
};

void StoreTest::init() {
    // Assigning the new folder destroys the old one and deletes its files. By then the containers
    // of the previous test, being local to it, have closed.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void StoreTest::newObjectsHaveTheirDefaults() {
    // Read before the objects are made, so their creation time must lie between this and a later
    // reading of the clock.
    const QDateTime before = QDateTime::currentDateTimeUtc();
    // These objects live on the stack and are never inserted: models, their defaults and their
    // relationships work without a context.
    Notebook first(QStringLiteral("日记"), QStringLiteral("FF8C00"), QStringLiteral("book.fill"),
                   0);
    Notebook second(QStringLiteral("b"), QStringLiteral("3498DB"), QStringLiteral("star.fill"), 1);
    QVERIFY(!first.id().isNull());
    QVERIFY(first.id() != second.id());
    QVERIFY(first.createdAt() >= before && first.createdAt() <= QDateTime::currentDateTimeUtc());
    QVERIFY(first.entries().isEmpty());

    JournalEntry entry(QStringLiteral("text"), {}, {QStringLiteral("tag")}, nullptr);
    // Both times must come from one reading of the clock. Two readings could differ by a
    // millisecond, and a new entry would then count as edited.
    QCOMPARE(entry.createdAt(), entry.updatedAt());
    QVERIFY(entry.comments().isEmpty());
    QVERIFY(entry.aiReflectText().isEmpty());
    QVERIFY(!entry.hasAIReflect());
    QVERIFY(!entry.isEdited());
    QVERIFY(entry.notebook() == nullptr);

    // Passing the notebook to the constructor is enough to put the entry in its list. As the later
    // local, this entry is also destroyed before the notebook it points at.
    JournalEntry inNotebook(QStringLiteral("x"), {}, {}, &first);
    QCOMPARE(inNotebook.notebook(), &first);
    QCOMPARE(first.entries(), QList<JournalEntry*>{&inNotebook});
}

void StoreTest::hasAIReflectFollowsTheText() {
    JournalEntry entry(QString(), {}, {}, nullptr);
    // The flag asks whether the text is empty, not whether it is blank, so a single space is
    // enough.
    entry.setAiReflectText(QStringLiteral(" "));
    QVERIFY(entry.hasAIReflect());
    entry.setAiReflectText(QString());
    QVERIFY(!entry.hasAIReflect());
    // A single millisecond between the two times makes an entry count as edited.
    entry.setUpdatedAt(entry.createdAt().addMSecs(1));
    QVERIFY(entry.isEdited());
}

void StoreTest::fetchesKeepOneObjectPerRecord() {
    auto container = openStore(storePath());
    QVERIFY(container);
    ModelContext* context = container->mainContext();
    auto* a = context->insert(std::make_unique<JournalEntry>(QStringLiteral("same"), QStringList(),
                                                             QStringList(), nullptr));
    auto* b = context->insert(std::make_unique<JournalEntry>(QStringLiteral("same"), QStringList(),
                                                             QStringList(), nullptr));
    // With the same id, times and text, the two differ in nothing but their records. A store that
    // matched objects by value or by id would merge them.
    b->setId(a->id());
    b->setCreatedAt(a->createdAt());
    b->setUpdatedAt(a->updatedAt());
    QVERIFY(context->save());

    const QList<JournalEntry*> first = allEntries(context);
    const QList<JournalEntry*> second = allEntries(context);
    // The lists hold pointers, so this compares addresses: the second fetch must return the same
    // objects, not new copies of the rows.
    QCOMPARE(first, second);
    QCOMPARE(first.size(), 2);
    QVERIFY(first[0] != first[1]); // equal values, different records
    QCOMPARE(qHash(first[0]), qHash(second[0]));
}

void StoreTest::entriesFollowTheirNotebook() {
    auto container = openStore(storePath());
    ModelContext* context = container->mainContext();
    auto* home = context->insert(std::make_unique<Notebook>(
        QStringLiteral("home"), QStringLiteral("FF8C00"), QStringLiteral("house.fill"), 0));
    auto* work = context->insert(std::make_unique<Notebook>(
        QStringLiteral("work"), QStringLiteral("3498DB"), QStringLiteral("briefcase.fill"), 1));
    auto* entry = context->insert(
        std::make_unique<JournalEntry>(QStringLiteral("e"), QStringList(), QStringList(), nullptr));
    // Watching starts once the notebooks and the entry exist, so the count below belongs to the
    // append alone.
    QSignalSpy homeEntries(home, &Notebook::entriesChanged);

    // Either end may be used to link the two: the append sets the entry's notebook, and
    // setNotebook below updates both lists.
    home->appendEntry(entry);
    QCOMPARE(entry->notebook(), home);
    QCOMPARE(home->entries().size(), 1);
    QCOMPARE(homeEntries.count(), 1);

    entry->setNotebook(work);
    QVERIFY(home->entries().isEmpty());
    QCOMPARE(work->entries(), QList<JournalEntry*>{entry});
    QVERIFY(context->save());

    // The relationship survives a reopen, from both ends.
    container.reset();
    // The old container was destroyed first, and with it the context and the objects, so
    // everything is fetched anew from here on.
    container = openStore(storePath());
    context = container->mainContext();
    // The descriptor holds a filter, an order and a limit. The empty filter takes every notebook
    // and -1 sets no limit.
    const QList<Notebook*> notebooks =
        context->fetch<Notebook>({{}, sortBy(&Notebook::sortOrder), -1}).value();
    QCOMPARE(notebooks.size(), 2);
    QVERIFY(notebooks[0]->entries().isEmpty());
    QCOMPARE(notebooks[1]->entries().size(), 1);
    QCOMPARE(notebooks[1]->entries()[0]->notebook(), notebooks[1]);

    // Deleting an entry takes it out of its notebook's list at once.
    context->remove(notebooks[1]->entries()[0]);
    // Nothing has been saved since the removal, so the list and the fetch must both leave out an
    // object whose deletion is still pending.
    QVERIFY(notebooks[1]->entries().isEmpty());
    QVERIFY(allEntries(context).isEmpty());
}

// A reference is written as the row of its object, also of one inserted in
// the same save; one to an object without a row (deleted, never inserted)
// as none.
void StoreTest::referencesAreStoredAsTheRowsTheyPointAt() {
    // Reads the raw column through a second connection, which sees only what has been committed.
    // Each use therefore follows a save.
    const auto notebookOf = [&](const QString& text) {
        return queryColumn(
                   storePath(),
                   QStringLiteral("SELECT notebook FROM JournalEntry WHERE text = '%1'").arg(text))
            .value(0);
    };
    const auto rowOf = [&](const QString& name) {
        return queryColumn(storePath(),
                           QStringLiteral("SELECT Z_PK FROM Notebook WHERE name = '%1'").arg(name))
            .value(0);
    };
    auto container = openStore(storePath());
    ModelContext* context = container->mainContext();
    const auto notebook = [&](const QString& name) {
        return context->insert(std::make_unique<Notebook>(name, QStringLiteral("FF8C00"),
                                                          QStringLiteral("book.fill"), 0));
    };
    const auto entry = [&](const QString& text, Notebook* in) {
        return context->insert(
            std::make_unique<JournalEntry>(text, QStringList(), QStringList(), in));
    };
    Notebook* first = notebook(QStringLiteral("first"));
    Notebook* doomed = notebook(QStringLiteral("doomed"));
    // This save gives the first two notebooks their rows. The next one then meets all four cases:
    // a notebook with a row, one inserted alongside, one deleted alongside and one never inserted.
    QVERIFY(context->save());
    Notebook* second = notebook(QStringLiteral("second"));
    JournalEntry* moved = entry(QStringLiteral("moved"), first);
    entry(QStringLiteral("new"), second);
    // Only marked for deletion so far, so the object still exists and the next entry can point at
    // it. The save must not write the row it is about to delete.
    context->remove(doomed);
    entry(QStringLiteral("to deleted"), doomed);
    Notebook outside(QStringLiteral("outside"), QStringLiteral("FF8C00"),
                     QStringLiteral("book.fill"), 0);
    JournalEntry* loose = entry(QStringLiteral("to outside"), &outside);
    QVERIFY(context->save());
    QCOMPARE(notebookOf(QStringLiteral("moved")), rowOf(QStringLiteral("first")));
    // Two nulls would compare equal, so the row has to be known to exist for the next comparison
    // to mean anything.
    QVERIFY(!rowOf(QStringLiteral("second")).isNull());
    QCOMPARE(notebookOf(QStringLiteral("new")), rowOf(QStringLiteral("second")));
    QVERIFY(notebookOf(QStringLiteral("to deleted")).isNull());
    QVERIFY(notebookOf(QStringLiteral("to outside")).isNull());

    // An update that points at an object inserted in the same save.
    moved->setNotebook(notebook(QStringLiteral("third")));
    QVERIFY(context->save());
    QVERIFY(!rowOf(QStringLiteral("third")).isNull());
    QCOMPARE(notebookOf(QStringLiteral("moved")), rowOf(QStringLiteral("third")));
    // Takes the entry off the notebook on the stack, which does not belong to the store, before
    // the container closes.
    loose->setNotebook(nullptr);
    container.reset();

    // A row that is not there reads as none, and stays none after a
    // rollback even once another notebook has been saved under its row id.
    const qint64 freeRow = rowOf(QStringLiteral("third")).toLongLong() + 1;
    // The notebook "third" was inserted last, so the row after its own is free: had it row 4, the
    // entry would now point at 5. The store is closed meanwhile and reads this value when it opens
    // again.
    QVERIFY(runSql(
        storePath(),
        QStringLiteral("UPDATE JournalEntry SET notebook = %1 WHERE text = 'new'").arg(freeRow)));
    container = openStore(storePath());
    context = container->mainContext();
    JournalEntry* dangling = nullptr;
    for (JournalEntry* loaded : allEntries(context)) {
        if (loaded->text() == QStringLiteral("new"))
            dangling = loaded;
        if (loaded->text() == QStringLiteral("moved"))
            QCOMPARE(loaded->notebook()->name(), QStringLiteral("third"));
    }
    // The loop only remembers the entry it finds, so a missing one is caught here and not by a
    // null pointer below.
    QVERIFY(dangling);
    QVERIFY(!dangling->notebook());
    notebook(QStringLiteral("fourth"));
    QVERIFY(context->save());
    // The premise of the last check: the new notebook really took the row that the dangling
    // reference names. With another row, the check would pass without proving anything.
    QCOMPARE(rowOf(QStringLiteral("fourth")).toLongLong(), freeRow);
    // The edit gives the rollback something to restore on this very entry. The reference must not
    // be looked up again on the way, as its row now exists.
    dangling->setText(QStringLiteral("changed"));
    context->rollback();
    QCOMPARE(dangling->text(), QStringLiteral("new"));
    QVERIFY(!dangling->notebook());
}

void StoreTest::deletingANotebookDeletesItsEntriesButNotPhotos() {
    auto container = openStore(storePath());
    ModelContext* context = container->mainContext();
    auto* notebook = context->insert(std::make_unique<Notebook>(
        QStringLiteral("n"), QStringLiteral("FF8C00"), QStringLiteral("book.fill"), 0));
    auto* keep = context->insert(std::make_unique<Notebook>(
        QStringLiteral("keep"), QStringLiteral("FF8C00"), QStringLiteral("book.fill"), 1));
    for (int i = 0; i < 3; ++i)
        context->insert(std::make_unique<JournalEntry>(
            QString::number(i), QStringList{QStringLiteral("p%1.jpg").arg(i)}, QStringList(),
            notebook));
    // An entry in another notebook shows that the deletion goes by notebook and does not clear the
    // table.
    context->insert(std::make_unique<JournalEntry>(QStringLiteral("other"), QStringList(),
                                                   QStringList(), keep));
    // An entry knows its photos by file name only, so deleting the entry that lists p0.jpg must
    // leave this record alone.
    context->insert(std::make_unique<PhotoAsset>(QStringLiteral("p0.jpg"), QByteArray("jpeg")));
    QVERIFY(context->save());

    context->remove(notebook);
    // Not saved yet: the entries go together with their notebook in memory, not only once the file
    // is written.
    QCOMPARE(allEntries(context).size(), 1);
    QCOMPARE(context->fetch<Notebook>()->size(), 1);
    QVERIFY(context->save());

    container.reset();
    container = openStore(storePath());
    context = container->mainContext();
    QCOMPARE(allEntries(context).size(), 1);
    QCOMPARE(allEntries(context)[0]->text(), QStringLiteral("other"));
    QCOMPARE(context->fetch<PhotoAsset>()->size(), 1);
    QCOMPARE(context->fetch<PhotoAsset>()->first()->data(), QByteArray("jpeg"));
}

void StoreTest::failedSaveKeepsChangesPending() {
    auto container = openStore(storePath());
    ModelContext* context = container->mainContext();
    auto* notebook = context->insert(std::make_unique<Notebook>(
        QStringLiteral("n"), QStringLiteral("FF8C00"), QStringLiteral("book.fill"), 0));
    // Saved first so that the rename below is an update. The failing save then has an update, two
    // inserts and a photo file to undo.
    QVERIFY(context->save());
    notebook->setName(QStringLiteral("renamed"));
    context->insert(std::make_unique<JournalEntry>(QStringLiteral("new"), QStringList(),
                                                   QStringList(), notebook));
    context->insert(std::make_unique<PhotoAsset>(QStringLiteral("a.jpg"), QByteArray(1000, 'x')));

    // Another connection holds the write lock, so the save cannot go through.
    sqlite3* other = nullptr;
    QCOMPARE(sqlite3_open(storePath().toUtf8().constData(), &other), SQLITE_OK);
    // The exclusive transaction keeps every other connection from writing until the ROLLBACK
    // further down.
    QCOMPARE(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    QElapsedTimer waited;
    waited.start();
    QVERIFY(!context->save());
    // It gives up soon (the window would freeze meanwhile), and says why.
    QVERIFY2(waited.elapsed() < 1000, qPrintable(QString::number(waited.elapsed())));
    // The message has to say that another program is using the file, not merely that the save
    // failed.
    QVERIFY2(context->lastSaveError().contains("另一个程序占用"),
             qPrintable(context->lastSaveError()));
    QVERIFY(context->hasChanges());
    // Photo bytes are files outside the database, so SQLite's own rollback does not remove them
    // and the store has to.
    QVERIFY(blobFiles(m_dir->path()).isEmpty()); // the rolled-back photo left no file
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);

    // Nothing is changed or inserted again: the save must find the pending changes where the
    // failed one left them.
    QVERIFY(context->save());
    QVERIFY(!context->hasChanges());
    // A save that succeeds clears the earlier message, which would otherwise still be shown as
    // current.
    QVERIFY(context->lastSaveError().isEmpty());
    container.reset();
    container = openStore(storePath());
    context = container->mainContext();
    QCOMPARE(context->fetch<Notebook>()->first()->name(), QStringLiteral("renamed"));
    QCOMPARE(allEntries(context).size(), 1);
    QCOMPARE(allEntries(context)[0]->notebook(), context->fetch<Notebook>()->first());
    QCOMPARE(context->fetch<PhotoAsset>()->first()->data(), QByteArray(1000, 'x'));
}

void StoreTest::rollbackRestoresWhatIsSaved() {
    auto container = openStore(storePath());
    ModelContext* context = container->mainContext();
    auto* kept = context->insert(std::make_unique<Notebook>(
        QStringLiteral("kept"), QStringLiteral("FF8C00"), QStringLiteral("book.fill"), 0));
    auto* doomed = context->insert(std::make_unique<Notebook>(
        QStringLiteral("doomed"), QStringLiteral("3498DB"), QStringLiteral("leaf.fill"), 1));
    auto* edited = context->insert(std::make_unique<JournalEntry>(
        QStringLiteral("before"), QStringList(), QStringList{QStringLiteral("t")}, kept));
    auto* cascaded = context->insert(std::make_unique<JournalEntry>(
        QStringLiteral("inside"), QStringList(), QStringList(), doomed));
    // Everything up to here is the state that the rollback must bring back.
    QVERIFY(context->save());

    // One of each kind of pending change, then the rollback.
    edited->setText(QStringLiteral("after"));
    edited->setTags({});
    kept->setName(QStringLiteral("renamed"));
    // The guarded pointer turns null when the object is destroyed, which is how the end of the
    // test can ask about it.
    QPointer<JournalEntry> added(context->insert(
        std::make_unique<JournalEntry>(QStringLiteral("new"), QStringList(), QStringList(), kept)));
    kept->appendEntry(added);
    context->remove(doomed);
    // Removal marks the notebook and its entry but keeps both objects alive. That is what lets the
    // rollback return them under the same pointers.
    QVERIFY(doomed->isDeleted() && cascaded->isDeleted());
    // Both spies start after the edits, so they count only what the rollback itself sends.
    QSignalSpy textChanged(edited, &JournalEntry::textChanged);
    QSignalSpy changed(context, &ModelContext::didChange);
    context->rollback();

    QVERIFY(!context->hasChanges());
    // Several objects change back, yet the context reports it once, after which a listener can
    // read the final state.
    QCOMPARE(changed.size(), 1);
    QCOMPARE(textChanged.size(), 1); // whoever shows it hears of the change
    QCOMPARE(edited->text(), QStringLiteral("before"));
    QCOMPARE(edited->tags(), QStringList{QStringLiteral("t")});
    QCOMPARE(kept->name(), QStringLiteral("kept"));
    // The added entry has left the list, and the edited one is there once, not added a second
    // time.
    QCOMPARE(kept->entries(), QList<JournalEntry*>{edited});
    QVERIFY(!doomed->isDeleted() && !cascaded->isDeleted());
    QCOMPARE(doomed->entries(), QList<JournalEntry*>{cascaded});
    QCOMPARE(cascaded->notebook(), doomed);
    // Restored objects return to their old places, so the order of a fetch is the same as before
    // the deletion.
    QCOMPARE(context->fetch<Notebook>().value(), (QList<Notebook*>{kept, doomed}));
    QCOMPARE(allEntries(context), (QList<JournalEntry*>{edited, cascaded}));
    // No event loop runs in this test, so an object waiting for deferred deletion goes only when
    // that event is delivered by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(added.isNull()); // the never-saved entry is gone for good

    // The restored objects still save and delete normally.
    context->remove(doomed);
    QVERIFY(context->save());
    container.reset();
    container = openStore(storePath());
    context = container->mainContext();
    QCOMPARE(context->fetch<Notebook>()->size(), 1);
    QCOMPARE(allEntries(context).size(), 1);
    QCOMPARE(allEntries(context)[0]->text(), QStringLiteral("before"));
}

void StoreTest::valuesRoundTripThroughTheFile() {
    const QStringList photos{QStringLiteral("A.jpg"), QStringLiteral("B.jpg")};
    // A leading U+FEFF is text like any other and must come back.
    const QString text = QStringLiteral("\uFEFF# 标题\n  今天很好 🌿 \"quoted\" 'single'\n");
    // The second tag consists of two marks and nothing else, so a reader that strips even one of
    // them is noticed.
    const QStringList tags{QStringLiteral("\uFEFF标签"), QStringLiteral("\uFEFF\uFEFF")};
    // Declared outside the block because the container closes at its end, and the objects these
    // values come from go with it.
    QUuid entryId;
    QDateTime created;
    {
        auto container = openStore(storePath());
        ModelContext* context = container->mainContext();
        // The sort order is 2^53 + 1, the first whole number a double cannot hold. Passed through
        // one, it would come back as 9007199254740992.
        auto* notebook = context->insert(
            std::make_unique<Notebook>(QStringLiteral("生活 ✨"), QStringLiteral("9B59B6"),
                                       QStringLiteral("leaf.fill"), 9007199254740993LL));
        auto* entry = context->insert(std::make_unique<JournalEntry>(text, photos, tags, notebook));
        // The second comment is empty and must come back as an item of its own, not be dropped
        // from the list.
        entry->setComments({QStringLiteral("\uFEFF补一句"), QString()});
        entryId = entry->id();
        created = entry->createdAt();
        QVERIFY(context->save());
    }
    auto container = openStore(storePath());
    ModelContext* context = container->mainContext();
    // value(0) gives null for an empty list, so a lost entry fails the next check instead of
    // crashing.
    JournalEntry* entry = allEntries(context).value(0);
    QVERIFY(entry);
    QCOMPARE(entry->id(), entryId);
    QCOMPARE(entry->text(), text);
    QCOMPARE(entry->photoFileNames(), photos);
    QCOMPARE(entry->tags(), tags);
    QCOMPARE(entry->comments(), (QStringList{QStringLiteral("\uFEFF补一句"), QString()}));
    // Compared to the millisecond, so a stored time that kept only whole seconds would fail here
    // nearly every time.
    QCOMPARE(entry->createdAt(), created);
    QCOMPARE(entry->updatedAt(), entry->createdAt());
    QVERIFY(!entry->isEdited());
    Notebook* notebook = entry->notebook();
    QVERIFY(notebook);
    QCOMPARE(notebook->name(), QStringLiteral("生活 ✨"));
    QCOMPARE(notebook->sortOrder(), 9007199254740993LL);
    QCOMPARE(notebook->icon(), QStringLiteral("leaf.fill"));
}

void StoreTest::missingValuesTakeTheSchemaDefaults() {
    { auto container = openStore(storePath()); }
    // Records that arrive without values (as a sync may deliver them).
    QVERIFY(
        runSql(storePath(),
               QStringLiteral(
                   "INSERT INTO Notebook (Z_PK) VALUES (1);"
                   "INSERT INTO JournalEntry (Z_PK, notebook, photoFileNames) VALUES (1, 1, NULL);"
                   "INSERT INTO JournalEntry (Z_PK, notebook, tags) VALUES (2, 77, 'not json');")));
    // Read before the store opens, because a missing creation time is filled from the clock while
    // loading.
    const QDateTime before = QDateTime::currentDateTimeUtc();
    auto container = openStore(storePath());
    QVERIFY(container);
    ModelContext* context = container->mainContext();
    Notebook* notebook = context->fetch<Notebook>()->value(0);
    QVERIFY(notebook);
    QCOMPARE(notebook->colorHex(), QStringLiteral("FF8C00"));
    QCOMPARE(notebook->icon(), QStringLiteral("book.fill"));
    QCOMPARE(notebook->name(), QString());
    QCOMPARE(notebook->sortOrder(), 0);
    QVERIFY(!notebook->id().isNull());
    QVERIFY(notebook->createdAt() >= before);
    QCOMPARE(notebook->entries().size(), 1);
    const QList<JournalEntry*> entries = allEntries(context);
    // Damaged or missing values cost a row its values, not its place: both entries are loaded.
    QCOMPARE(entries.size(), 2);
    QVERIFY(entries[0]->photoFileNames().isEmpty());
    QVERIFY(entries[1]->tags().isEmpty());
    QVERIFY(entries[1]->notebook() == nullptr); // points at no known notebook
    // A missing id is made anew for each row. One shared default would give two records the same
    // identity.
    QVERIFY(entries[0]->id() != entries[1]->id());

    // The ids and times made for them are saved: the next start shows the
    // same ones, and an entry does not move to the day it was opened.
    const QUuid notebookId = notebook->id();
    const QDateTime notebookCreated = notebook->createdAt();
    const QUuid entryId = entries[0]->id();
    const QDateTime entryCreated = entries[0]->createdAt();
    // The test never calls save, so opening the store must already have written the values it
    // filled in.
    QVERIFY(!context->hasChanges());
    container.reset();
    QTest::qWait(5); // a second fill would read another clock
    container = openStore(storePath());
    context = container->mainContext();
    QCOMPARE(context->fetch<Notebook>()->value(0)->id(), notebookId);
    QCOMPARE(context->fetch<Notebook>()->value(0)->createdAt(), notebookCreated);
    QCOMPARE(allEntries(context)[0]->id(), entryId);
    QCOMPARE(allEntries(context)[0]->createdAt(), entryCreated);
    // The missing update time was filled with the creation time, so the entry does not count as
    // edited.
    QCOMPARE(allEntries(context)[0]->updatedAt(), entryCreated);
}

void StoreTest::photoBytesLiveBesideTheDatabase() {
    // The 204800 bytes are more than the whole database file may measure below, so they cannot be
    // inside it.
    const QByteArray bytes(200 * 1024, '\xAB');
    {
        auto container = openStore(storePath());
        ModelContext* context = container->mainContext();
        context->insert(std::make_unique<PhotoAsset>(QStringLiteral("p.jpg"), bytes));
        QVERIFY(context->save());
    }
    // Looked at after the container has closed, so this is the state a later start would find.
    QCOMPARE(blobFiles(m_dir->path()).size(), 1);
    QVERIFY(QFileInfo(storePath()).size() < bytes.size());

    auto container = openStore(storePath());
    ModelContext* context = container->mainContext();
    PhotoAsset* asset = context->fetch<PhotoAsset>()->value(0);
    QVERIFY(asset);
    QCOMPARE(asset->data(), bytes);

    // Replacing the bytes of a saved photo must not leave a second file behind once the save is
    // through.
    asset->setData(QByteArray("replaced"));
    QVERIFY(context->save());
    QCOMPARE(blobFiles(m_dir->path()).size(), 1); // the replaced bytes are gone
    QCOMPARE(asset->data(), QByteArray("replaced"));

    context->remove(asset);
    QVERIFY(context->save());
    // The file goes with its record when the deletion is saved, so no later sweep is needed for
    // it.
    QVERIFY(blobFiles(m_dir->path()).isEmpty());
}

void StoreTest::fetchFiltersSortsAndLimits() {
    auto container = openStore(storePath());
    ModelContext* context = container->mainContext();
    // A fetch without an order returns them as inserted: n2, n0, n1, n0. The first n0 is therefore
    // at index 1, which the check on ties uses.
    for (int order : {2, 0, 1, 0})
        context->insert(std::make_unique<Notebook>(QStringLiteral("n%1").arg(order),
                                                   QStringLiteral("FF8C00"),
                                                   QStringLiteral("book.fill"), order));
    const QList<Notebook*> sorted =
        context->fetch<Notebook>({{}, sortBy(&Notebook::sortOrder), -1}).value();
    QStringList names;
    for (Notebook* notebook : sorted)
        names << notebook->name();
    QCOMPARE(names, (QStringList{"n0", "n0", "n1", "n2"}));
    // Ties keep the store's (insertion) order.
    QCOMPARE(sorted[0], context->fetch<Notebook>()->at(1));

    FetchDescriptor<Notebook> descriptor;
    // Of the orders 2, 0, 1 and 0 the filter leaves 2 and 1. The reverse sort puts 2 first, and
    // the limit of one keeps just that.
    descriptor.predicate = [](const Notebook& n) { return n.sortOrder() > 0; };
    descriptor.sortBy = sortBy(&Notebook::sortOrder, SortOrder::Reverse);
    descriptor.fetchLimit = 1;
    const QList<Notebook*> top = context->fetch(descriptor).value();
    QCOMPARE(top.size(), 1);
    QCOMPARE(top[0]->sortOrder(), 2);
}

void StoreTest::liveQueryFollowsTheContext() {
    auto container = openStore(storePath());
    ModelContext* context = container->mainContext();
    // The query is made on an empty store, so whatever it shows later came through its link to the
    // context and not from its first fetch.
    Query<Notebook> query(context, {{}, sortBy(&Notebook::sortOrder), -1});
    QVERIFY(query.results().isEmpty());
    QSignalSpy changed(&query, &QueryBase::changed);

    auto* b = context->insert(std::make_unique<Notebook>(
        QStringLiteral("b"), QStringLiteral("FF8C00"), QStringLiteral("book.fill"), 1));
    auto* a = context->insert(std::make_unique<Notebook>(
        QStringLiteral("a"), QStringLiteral("FF8C00"), QStringLiteral("book.fill"), 2));
    // wait() runs the event loop, and the query reports from there rather than inside insert().
    // That delay is how two inserts become one signal.
    QVERIFY(changed.wait(1000));
    QCOMPARE(changed.count(), 1); // one notification for both inserts
    QCOMPARE(query.results(), (QList<Notebook*>{b, a}));

    // No record is added or removed here. A changed value alone must bring a new order: "a" goes
    // from 2 to 0 and so ahead of "b" at 1.
    a->setSortOrder(0);
    QVERIFY(changed.wait(1000));
    QCOMPARE(query.results(), (QList<Notebook*>{a, b}));

    // Only a pending deletion, without a save: the query follows the objects in memory, not the
    // file.
    context->remove(a);
    QVERIFY(changed.wait(1000));
    QCOMPARE(query.results(), QList<Notebook*>{b});
}

void StoreTest::openErrors_data() {
    // The kind selects the branch in openErrors that prepares the store. One that is not named
    // there falls to the last branch, which makes a folder.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("expected"); // a part of the open error
    QTest::newRow("not a database") << "garbage"
                                    << "不是 Quillmere 的存储文件";
    QTest::newRow("1-byte file") << "one-byte"
                                 << "不是 Quillmere 的存储文件";
    QTest::newRow("another schema version") << "version"
                                            << "结构版本 2.0.0";
    QTest::newRow("another app's database") << "foreign"
                                            << "不是 Quillmere 的存储文件";
    QTest::newRow("a table is missing") << "missing-table"
                                        << "缺少数据表 JournalEntry";
    QTest::newRow("a column is missing") << "missing-column"
                                         << "PhotoAsset 缺少列 data";
    QTest::newRow("read-only file") << "read-only-file"
                                    << "不可写入";
    QTest::newRow("read-only folder") << "read-only-folder"
                                      << "不可写入";
    QTest::newRow("another user's file") << "other-user"
                                         << "不可写入";
    QTest::newRow("cannot be opened") << "directory"
                                      << "不是文件";
}

// A store that does not open is left exactly as it was: its bytes, and every
// file in its folder (no log, no blob folder, no swept blobs).
void StoreTest::openErrors() {
    QFETCH(QString, kind);
    QFETCH(QString, expected);
    std::unique_ptr<ScratchMount> mount;
    QString folder = m_dir->path();
    if (kind.startsWith("read-only") && ::geteuid() == 0) {
        // Permissions do not stop root: a read-only disk does.
        mount = std::make_unique<ScratchMount>(1 << 20);
        // Without a mount the read-only rows prove nothing to root, so they are skipped rather
        // than passed.
        if (!mount->isMounted())
            QSKIP("cannot mount a read-only disk here");
        folder = mount->path();
    }
    const QString path = folder + "/default.store";
    // Makes a sound store with one photo, so that there is also a blob file to preserve. The
    // container closes when the lambda ends, before the caller damages the file or takes its
    // fingerprint.
    const auto makeStore = [&] {
        auto container = openStore(path);
        QVERIFY(container);
        container->mainContext()->insert(
            std::make_unique<PhotoAsset>(QStringLiteral("p.jpg"), QByteArray("photo bytes")));
        QVERIFY(container->mainContext()->save());
    };
    if (kind == "garbage") {
        TestFiles::write(path, QByteArray(8192, 'z'));
    } else if (kind == "one-byte") {
        TestFiles::write(path, "x");
    } else if (kind == "version") {
        makeStore();
        // Only the recorded version changes and the tables still fit, so the refusal can come from
        // nothing but that value.
        QVERIFY(runSql(path, "UPDATE Z_METADATA SET value='2.0.0' WHERE key='schemaVersion'"));
    } else if (kind == "foreign") {
        // Makes a file that is a valid SQLite database but holds none of the store's tables.
        QVERIFY(runSql(path, "CREATE TABLE other (x); INSERT INTO other VALUES (1);"));
    } else if (kind == "missing-table") {
        makeStore();
        QVERIFY(runSql(path, "DROP TABLE JournalEntry"));
    } else if (kind == "missing-column") {
        makeStore();
        QVERIFY(runSql(path, "ALTER TABLE PhotoAsset DROP COLUMN data"));
        // Were the column read as a string, this old blob would look
        // unreferenced and be swept.
        const QString blobs = folder + "/default_SUPPORT/_EXTERNAL_DATA";
        // The sweep spares files less than an hour old, so the blob is dated two hours back. Left
        // recent, it would survive even if the sweep ran by mistake.
        for (const QString& name : QDir(blobs).entryList(QDir::Files)) {
            QFile file(blobs + '/' + name);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-2 * 3600),
                                     QFileDevice::FileModificationTime));
        }
    } else if (kind == "other-user") {
        // Only root can later switch the child process to another user.
        if (::geteuid() != 0)
            QSKIP("only root can make a store another user opens");
        makeStore();
        // Others may list and enter the folder but not write to it. Temporary folders are
        // otherwise closed to everyone but their owner.
        QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner |
                                                  QFile::ExeOwner | QFile::ReadOther |
                                                  QFile::ExeOther));
        // Reaching a file takes the right to enter each folder above it, so the parents are
        // checked one by one up to the root.
        for (QDir up(folder); up.cdUp();) {
            if (!QFileInfo(up.path()).permission(QFile::ExeOther))
                QSKIP("another user cannot reach the temporary folder here");
            if (up.isRoot())
                break;
        }
    } else if (kind.startsWith("read-only")) {
        // The store must exist before writing is forbidden, or the rows would only test that none
        // can be created.
        makeStore();
        if (mount) {
            QVERIFY(mount->remountReadOnly());
        } else if (kind == "read-only-file") {
            // Only the file is protected here while its folder stays writable, so the error has to
            // come from the file itself.
            QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::ReadGroup));
        } else {
            // The folder can be read and entered, but no file can be created in it, such as the
            // log that SQLite keeps beside the database.
            QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));
        }
    } else {
        QVERIFY(QDir().mkpath(path));
    }
    // Taken after all preparation, so any difference later was made by the attempt to open.
    const QMap<QString, QByteArray> before = fingerprint(folder);

    QString error;
    if (kind == "other-user") {
        // Opened by "nobody": the file and its folder belong to root.
        QProcess child;
        // This runs in the child between fork and exec. The group is changed first, because after
        // giving up root the process may no longer do so. Exit code 3 marks a failed switch, apart
        // from the 1 expected when the store does not open, and _exit skips the exit handlers
        // copied from the test.
        child.setChildProcessModifier([] {
            if (::setgid(65534) != 0 || ::setuid(65534) != 0)
                ::_exit(3);
        });
        child.start(QStringLiteral(STORE_CHILD), {path});
        // The build may sit in a folder only its owner can enter.
        if (!child.waitForStarted())
            QSKIP("the helper program cannot be run as another user here");
        QVERIFY(child.waitForFinished());
        if (child.exitCode() == 3)
            QSKIP("cannot switch to another user here");
        // The helper must have run and refused the store: 1 is its answer to a failed open, with
        // the reason on its error output.
        QCOMPARE(child.exitCode(), 1);
        error = QString::fromUtf8(child.readAllStandardError());
    } else {
        auto container = QuillmereSchema::openContainer(path, &error);
        // No container may be returned along with an error, as callers tell the two outcomes apart
        // by the pointer.
        QVERIFY(!container);
    }
    QVERIFY2(error.contains(expected), qPrintable(error));

    QCOMPARE(fingerprint(folder), before);
    // Gives the owner back the right to write, without which the temporary folder could not be
    // deleted. A mounted disk had no permissions changed.
    if (!mount)
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// Lists are read from the stored JSON text; whatever shortcut the reader
// takes, the result must be the JSON reader's (or the default when that fails).
void StoreTest::storedListsReadAsTheJsonReaderDoes_data() {
    QTest::addColumn<QByteArray>("stored");
    QTest::newRow("as written") << QByteArray(R"(["日常","a,b"])");
    QTest::newRow("empty") << QByteArray("[]");
    QTest::newRow("empty strings") << QByteArray(R"(["",""])");
    QTest::newRow("spaces") << QByteArray(R"([ "a" , "b" ])");
    // A shortcut that looks for the next quote would end the first item at the escaped one.
    QTest::newRow("escaped quote") << QByteArray(R"(["a\"b","c"])");
    QTest::newRow("unicode escape") << QByteArray(R"(["\u65e5"])");
    QTest::newRow("raw tab") << QByteArray("[\"a\tb\"]");
    // One item that is not a string makes the whole list unusable: the result is the default, not
    // a list with just "a".
    QTest::newRow("a number") << QByteArray(R"(["a",1])");
    QTest::newRow("unterminated") << QByteArray(R"(["a)");
    QTest::newRow("trailing comma") << QByteArray(R"(["a",])");
    QTest::newRow("not a list") << QByteArray(R"("a")");
    QTest::newRow("text after") << QByteArray(R"(["a"]x)");
}

void StoreTest::storedListsReadAsTheJsonReaderDoes() {
    QFETCH(QByteArray, stored);
    QStringList expected; // the schema default when the text is no list of strings
    // The expected list comes from Qt's own reader and is not written by hand. Text it cannot
    // parse gives a document that is no array, and the expected list stays empty.
    const QJsonDocument document = QJsonDocument::fromJson(stored);
    if (document.isArray()) {
        const QJsonArray array = document.array();
        const bool allStrings = std::all_of(
            array.begin(), array.end(), [](const QJsonValue& value) { return value.isString(); });
        if (allStrings) {
            for (const QJsonValue& value : array)
                expected << value.toString();
        }
    }
    { auto container = openStore(storePath()); }
    sqlite3* db = nullptr;
    QCOMPARE(sqlite3_open(storePath().toUtf8().constData(), &db), SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    // The text is bound as a parameter, so its quotes and backslashes reach the column unchanged
    // and need no SQL escaping.
    QCOMPARE(sqlite3_prepare_v2(db, "INSERT INTO JournalEntry (Z_PK, tags) VALUES (1, ?1)", -1,
                                &stmt, nullptr),
             SQLITE_OK);
    // The length is passed explicitly, and SQLITE_TRANSIENT has SQLite make its own copy of the
    // bytes.
    sqlite3_bind_text(stmt, 1, stored.constData(), int(stored.size()), SQLITE_TRANSIENT);
    QCOMPARE(sqlite3_step(stmt), SQLITE_DONE);
    // This connection has to be gone before the store opens, so that no lock of its own can get in
    // the way.
    sqlite3_finalize(stmt);
    sqlite3_close(db);

    auto container = openStore(storePath());
    QVERIFY(container);
    const QList<JournalEntry*> entries = allEntries(container->mainContext());
    QCOMPARE(entries.size(), 1);
    QCOMPARE(entries[0]->tags(), expected);
}

void StoreTest::storedDatesReadAsTheIsoReaderDoes_data() {
    QTest::addColumn<QString>("stored");
    QTest::newRow("as written") << "2024-02-29T23:59:59.123Z";
    // One millisecond before the epoch, so the value is -1 when counted from 1970. Arithmetic that
    // rounds toward zero gets such dates wrong.
    QTest::newRow("before 1970") << "1969-12-31T23:59:59.999Z";
    QTest::newRow("year one") << "0001-01-01T00:00:00.000Z";
    QTest::newRow("far future") << "9999-12-31T23:59:59.999Z";
    // Eight in the morning at +08:00 is midnight UTC of the same day, and it must be shown as
    // that.
    QTest::newRow("with offset") << "2024-03-01T08:00:00.000+08:00";
    QTest::newRow("without milliseconds") << "2024-03-01T08:00:00Z";
    // 2023 is not a leap year. The row before 1970 and this one catch a reader that only checks
    // the digits.
    QTest::newRow("no such day") << "2023-02-29T00:00:00.000Z";
    QTest::newRow("hour 24") << "2024-03-01T24:00:00.000Z";
    QTest::newRow("not a date") << "yesterday";
}

void StoreTest::storedDatesReadAsTheIsoReaderDoes() {
    QFETCH(QString, stored);
    // Qt's ISO reader decides what is right, including whether a text counts as a date at all.
    const QDateTime parsed = QDateTime::fromString(stored, Qt::ISODateWithMs);
    { auto container = openStore(storePath()); }
    QVERIFY(runSql(
        storePath(),
        QStringLiteral("INSERT INTO JournalEntry (Z_PK, createdAt) VALUES (1, '%1')").arg(stored)));
    // The default for an unreadable date is the time of loading, so this has to be read before the
    // store opens.
    const QDateTime before = QDateTime::currentDateTimeUtc();
    auto container = openStore(storePath());
    QVERIFY(container);
    const QList<JournalEntry*> entries = allEntries(container->mainContext());
    QCOMPARE(entries.size(), 1);
    const QDateTime createdAt = entries[0]->createdAt();
    // The date is in UTC whatever offset was stored, and also when it is the default.
    QCOMPARE(createdAt.timeSpec(), Qt::UTC);
    if (parsed.isValid())
        QCOMPARE(createdAt, parsed.toUTC());
    else
        QVERIFY(createdAt >= before); // an unreadable date takes the default, now
}

// Large tables are read in batches; rows still arrive in row order with
// their references resolved.
void StoreTest::manyRowsLoadInOrderWithTheirRelationships() {
    constexpr int kEntries = 2600;
    {
        auto container = openStore(storePath());
        ModelContext* context = container->mainContext();
        auto* even = context->insert(std::make_unique<Notebook>(
            QStringLiteral("even"), QStringLiteral("FF8C00"), QStringLiteral("book.fill"), 0));
        auto* odd = context->insert(std::make_unique<Notebook>(
            QStringLiteral("odd"), QStringLiteral("FF8C00"), QStringLiteral("book.fill"), 1));
        for (int i = 0; i < kEntries; ++i) {
            // Every third entry has no notebook and the rest go by parity: 0 none, 1 odd, 2 even,
            // 3 none, 4 even, 5 odd. Neighbouring rows thus differ, and a reference that slips by
            // one row is noticed.
            Notebook* notebook = i % 3 == 0 ? nullptr : (i % 2 == 0 ? even : odd);
            context->insert(std::make_unique<JournalEntry>(
                QString::number(i), QStringList{QString::number(i)}, QStringList(), notebook));
        }
        QVERIFY(context->save());
    }
    auto container = openStore(storePath());
    ModelContext* context = container->mainContext();
    const QList<JournalEntry*> entries = allEntries(context);
    QCOMPARE(entries.size(), kEntries);
    int withoutNotebook = 0;
    for (int i = 0; i < kEntries; ++i) {
        // The text is the entry's own number, so a row lost, doubled or out of place at the edge
        // of a batch shows at once.
        QCOMPARE(entries[i]->text(), QString::number(i));
        QCOMPARE(entries[i]->photoFileNames(), QStringList{QString::number(i)});
        Notebook* notebook = entries[i]->notebook();
        if (i % 3 == 0) {
            QVERIFY(!notebook);
            ++withoutNotebook;
        } else {
            QVERIFY(notebook);
            QCOMPARE(notebook->name(), i % 2 == 0 ? QStringLiteral("even") : QStringLiteral("odd"));
            // The reference is checked from the other end as well, since the notebook's list is
            // built while loading.
            QVERIFY(notebook->entries().contains(entries[i]));
        }
    }
    const QList<Notebook*> notebooks = context->fetch<Notebook>().value();
    QCOMPARE(notebooks.size(), 2);
    // The multiples of 3 from 0 to 2598 are 867 entries, which leaves 1733 for the two lists
    // together. As each was found in its list above, an exact total rules out duplicates.
    QCOMPARE(notebooks[0]->entries().size() + notebooks[1]->entries().size(),
             kEntries - withoutNotebook);
}

// Bytes a crashed save left behind (no row refers to them) go when the store
// opens, once they are an hour old; referenced and recent files stay.
void StoreTest::staleBlobFilesGoWhenTheStoreOpens() {
    {
        auto container = openStore(storePath());
        container->mainContext()->insert(
            std::make_unique<PhotoAsset>(QStringLiteral("p.jpg"), QByteArray("bytes")));
        QVERIFY(container->mainContext()->save());
    }
    const QString blobs = m_dir->path() + QStringLiteral("/default_SUPPORT/_EXTERNAL_DATA/");
    const QStringList referenced = blobFiles(m_dir->path());
    QCOMPARE(referenced.size(), 1);
    const QString stale = QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF");
    const QString recent = QStringLiteral("7F9619FF-8B86-D011-B42D-00C04FC964FF");
    // No row mentions either name, so the age of the files is the only thing that separates them.
    for (const QString& name : {stale, recent}) {
        QFile file(blobs + name);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("left over");
    }
    {
        QFile file(blobs + stale);
        // Dated back in a second step, after the writing is finished, because a write would set
        // the time to now again. Two hours is past the limit of one.
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-2 * 3600),
                                 QFileDevice::FileModificationTime));
    }
    { auto container = openStore(storePath()); } // closing waits for the sweep
    // The referenced name was chosen by the store and may sort before or after the others, so both
    // lists are sorted before they are compared.
    QStringList expected{referenced[0], recent};
    expected.sort();
    QStringList left = blobFiles(m_dir->path());
    left.sort();
    QCOMPARE(left, expected);
}

void StoreTest::fullDiskFailsWritesAndSaves_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("replacing a file") << "replace";
    QTest::newRow("a new file") << "new";
    QTest::newRow("a save with a photo") << "save";
}

// A full disk: a small tmpfs filled up (root), or else a file size limit.
// Nothing reports success that is not on the disk, and nothing already there
// is harmed.
void StoreTest::fullDiskFailsWritesAndSaves() {
    QFETCH(QString, kind);
    // Declared before the container, so at the end the store closes first and the disk is
    // unmounted after it. Without the right to mount, the test goes on in its usual folder.
    ScratchMount mount(512 * 1024);
    const QString folder = mount.isMounted() ? mount.path() : m_dir->path();
    const QString path = folder + "/default.store";
    // Under a size limit only a large write fails; a full disk fails any.
    const QByteArray bytes(mount.isMounted() ? 1000 : 256 * 1024, 'b');
    auto container = openStore(path);
    QVERIFY(container);
    ModelContext* context = container->mainContext();
    // Saved while there is still room: this is the record that the failing save must not harm.
    context->insert(std::make_unique<Notebook>(QStringLiteral("kept"), QStringLiteral("FF8C00"),
                                               QStringLiteral("book.fill"), 0));
    QVERIFY(context->save());
    const QString target = folder + "/target.jpg";
    if (kind == "replace")
        TestFiles::write(target, "old bytes");
    // Compared after the failed save, so that a partly written photo shows up as an extra file.
    const QStringList blobsBefore = blobFiles(folder);

    struct rlimit previous {};
    // The limit holds for the whole process. The guard lifts it even when a failed check leaves
    // the function early, so that later tests can still write.
    const auto sizeLimit = qScopeGuard([&] {
        if (!mount.isMounted())
            ::setrlimit(RLIMIT_FSIZE, &previous);
    });
    // Root fills the small disk for real. Otherwise a file size limit stands in for it, and the
    // signal it raises is ignored, because by default it ends the process instead of letting the
    // write fail.
    if (mount.isMounted()) {
        QVERIFY(mount.fill());
    } else {
        ::signal(SIGXFSZ, SIG_IGN);
        QCOMPARE(::getrlimit(RLIMIT_FSIZE, &previous), 0);
        struct rlimit limited = previous;
        // Only the soft limit is lowered, since a process without privileges can raise that again
        // up to the hard one. At 64 KiB the 256 KiB payload is bound to fail.
        limited.rlim_cur = 64 * 1024;
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    }

    if (kind == "save") {
        context->insert(std::make_unique<PhotoAsset>(QStringLiteral("p.jpg"), bytes));
        QVERIFY(!context->save());
        // The failure must come with a reason to show, not just a false result.
        QVERIFY(!context->lastError().isEmpty());
        QCOMPARE(blobFiles(folder), blobsBefore); // no partial blob left
        // The photo stays pending, which is what the second save at the end depends on.
        QVERIFY(context->hasChanges());
    } else {
        QString error;
        QVERIFY(!AtomicFile::write(target, bytes, &error));
        // The message has to name the file that could not be written.
        QVERIFY(error.contains(target));
        // A failed replacement leaves the old content whole, and a failed new file leaves nothing
        // under its name, not even an empty file.
        if (kind == "replace")
            QCOMPARE(TestFiles::read(target), QByteArray("old bytes"));
        else
            QVERIFY(!QFile::exists(target));
        QStringList left = QDir(folder).entryList(QDir::Files);
        // These names may be there for good reasons, and removing one that is absent does nothing,
        // so one list serves both rows. Anything else would be a leftover of the write.
        left.removeAll("filler");
        left.removeAll("target.jpg");
        left.removeAll("default.store");
        left.removeAll("default.store-wal");
        left.removeAll("default.store-shm");
        QVERIFY2(left.isEmpty(), qPrintable(left.join(' '))); // no temporary file left
    }

    // With room again, the pending save goes through and all is there.
    if (mount.isMounted())
        QVERIFY(QFile::remove(folder + "/filler"));
    else
        ::setrlimit(RLIMIT_FSIZE, &previous);
    // The other two rows have nothing pending: their write failed for good and was checked above.
    if (kind != "save")
        return;
    // The photo is not inserted again: this save writes the one still pending from the failed
    // attempt.
    QVERIFY(context->save());
    // The store is closed and opened again so that the two values below are read from the disk.
    container.reset();
    container = openStore(path);
    QVERIFY(container);
    QCOMPARE(container->mainContext()->fetch<Notebook>()->value(0)->name(), QStringLiteral("kept"));
    QCOMPARE(container->mainContext()->fetch<PhotoAsset>()->value(0)->data(), bytes);
}

QTEST_GUILESS_MAIN(StoreTest)
#include "tst_store.moc"

// The photo store: files in Documents/Photos and PhotoAsset records, with the
// lines it prints, against a real store in a temporary folder.
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <sqlite3.h>

#include "StdoutCapture.h"
#include "TestFiles.h"
#include "TestSandbox.h"
#include "models/PhotoAsset.h"
#include "models/PhotoStorage.h"
#include "models/PhotoWarmup.h"
#include "models/QuillmereSchema.h"
#include "platform/files/ExportDirectory.h"
#include "platform/files/Paths.h"
#include "store/ModelContext.h"

namespace {

// Takes photos through saving, writing on demand, warm-up and deletion, and after each step
// compares three things: the files in the photos folder, the records in the store and the text
// printed to standard output. init empties the documents folder, opens a new store and gives its
// context to PhotoStorage, whose static functions all share it; cleanup withdraws it before
// closing the store. Some tests add records without files, as if they had come from another
// device, and others block the disk or the database to reach the failure messages. StdoutCapture
// has to be created before the call it observes and read with finish() afterwards.
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

} // namespace

class PhotoStorageTest : public QObject {
    Q_OBJECT
public:
    // Has to run before init, which deletes the documents folder recursively: the sandbox makes
    // that folder a throwaway one.
    static void initMain() { TestSandbox::install(); }

private slots:
    void init();
    void cleanup();
    void photosDirectoryIsCreatedInDocuments();
    void photoFilesAreTheOwnersOnly();
    void savingWithoutAContextWritesOnlyTheFile();
    void savingWithAContextWritesFileAndRecord();
    void savingReportsAFileThatCannotBeWritten();
    void savingKeepsTheNameWhenTheRecordCannotBeSaved();
    void deletingRemovesFileAndFirstRecord();
    void deletingReportsAFileThatCannotBeRemoved();
    void materializingWritesTheFirstRecordsBytes();
    void warmupWritesOnlyMissingFiles_data();
    void warmupWritesOnlyMissingFiles();
    void unreadableRecordBytesWriteNoFile();
    void backgroundWarmupLeavesTheCallerFree();
    void hostileNamesAreNeverPaths_data();
    void hostileNamesAreNeverPaths();

private:
    ModelContext* context() const { return m_container->mainContext(); }
    // Fetches anew on each call, so a test sees the records as they are now. A failed fetch throws
    // at value() and cannot pass for an empty store.
    QList<PhotoAsset*> assets() const { return context()->fetch<PhotoAsset>().value(); }
    PhotoAsset* addRecord(const QString& id, const QByteArray& bytes);
    // Asking for the photos directory also creates it, so building a path with this helper has
    // that side effect.
    QString photoPath(const QString& name) const {
        return PhotoStorage::photosDirectory() + '/' + name;
    }

    // Declared before the container so that it is destroyed after it: the store is closed before
    // its folder is deleted.
    std::unique_ptr<QTemporaryDir> m_storeDir;
    std::unique_ptr<ModelContainer> m_container;
};

// Assigning a new m_storeDir removes the previous test's folder; cleanup has released the store in
// it by then.
void PhotoStorageTest::init() {
    QDir(Paths::documentsDirectory()).removeRecursively();
    m_storeDir = std::make_unique<QTemporaryDir>();
    QString error;
    m_container = QuillmereSchema::openContainer(m_storeDir->path() + "/default.store", &error);
    QVERIFY2(m_container, qPrintable(error));
    PhotoStorage::setModelContext(context());
}

// PhotoStorage must lose its pointer first, or it would keep the context of a container that no
// longer exists.
void PhotoStorageTest::cleanup() {
    PhotoStorage::setModelContext(nullptr);
    m_container.reset();
}

// Inserts and saves a record but writes no photo file, which is the state of a photo that has
// arrived in the store and not yet on disk. Nothing stops two records from having the same name,
// and some tests depend on that.
PhotoAsset* PhotoStorageTest::addRecord(const QString& id, const QByteArray& bytes) {
    auto* asset = context()->insert(std::make_unique<PhotoAsset>(id, bytes));
    context()->save();
    return asset;
}

void PhotoStorageTest::photosDirectoryIsCreatedInDocuments() {
    // The store lives in its own temporary folder, so init leaves no documents folder behind. The
    // call on the next line is what creates it.
    QVERIFY(!QDir(Paths::documentsDirectory()).exists());
    const QString directory = PhotoStorage::photosDirectory();
    QCOMPARE(directory, Paths::documentsDirectory() + "/Photos");
    QVERIFY(QDir(directory).exists());
    QVERIFY(directory.startsWith(TestSandbox::root())); // private to the app, never ~/Documents
}

// A private journal's photos: only their owner may list or read them,
// however they were written (saved, fetched on demand, warmed up).
void PhotoStorageTest::photoFilesAreTheOwnersOnly() {
    const TestFiles::UsualUmask usual;
    // Three routes write a photo file: saving, a lookup that finds only a record, and the warm-up.
    // Each gets its own name so that a wrong mode points to its route.
    const QString saved = PhotoStorage::savePhoto("saved", "jpg").value();
    const QString onDemand = QStringLiteral("on-demand.jpg");
    addRecord(onDemand, "on demand");
    QVERIFY(PhotoStorage::localPhotoPath(onDemand));
    const QString warmed = QStringLiteral("warmed.jpg");
    addRecord(warmed, "warmed");
    PhotoStorage::warmup();

    // Modes are octal: 0700 lets only the owner enter or list the folder, 0600 lets only the owner
    // read or write the file.
    QCOMPARE(TestFiles::modeOf(Paths::documentsDirectory()), 0700);
    QCOMPARE(TestFiles::modeOf(PhotoStorage::photosDirectory()), 0700);
    for (const QString& name : {saved, onDemand, warmed})
        QVERIFY2(TestFiles::modeOf(photoPath(name)) == 0600, qPrintable(name));
}

void PhotoStorageTest::savingWithoutAContextWritesOnlyTheFile() {
    // Undoes what init set up, so the save below has no store to write to.
    PhotoStorage::setModelContext(nullptr);
    StdoutCapture out;
    const std::optional<QString> name = PhotoStorage::savePhoto("jpeg bytes", "jpg");
    QVERIFY(name);
    // The name is a UUID in upper case without braces, followed by the extension that was passed
    // in.
    QVERIFY(
        QRegularExpression("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\.jpg$")
            .match(*name)
            .hasMatch());
    QCOMPARE(TestFiles::read(photoPath(*name)), QByteArray("jpeg bytes"));

    // A later context and warm-up never make a record for it.
    PhotoStorage::setModelContext(context());
    PhotoStorage::warmup();
    // Neither a file nor a record has this name. Deleting it must do nothing and, as the empty
    // output below shows, print nothing.
    PhotoStorage::deletePhoto("unrelated.jpg");
    QVERIFY(assets().isEmpty());
    QCOMPARE(out.finish(), QString());
}

void PhotoStorageTest::savingWithAContextWritesFileAndRecord() {
    StdoutCapture out;
    const auto first = PhotoStorage::savePhoto("same", "jpg");
    const auto second = PhotoStorage::savePhoto("same", "jpg");
    QVERIFY(first && second);
    // The same bytes give two names, so a name is not derived from the content and deleting one
    // photo cannot take the other with it.
    QVERIFY(*first != *second);
    QCOMPARE(assets().size(), 2);
    QCOMPARE(assets()[0]->id(), *first);
    QCOMPARE(assets()[0]->data(), QByteArray("same"));
    QVERIFY(!context()->hasChanges()); // saved at once
    QCOMPARE(TestFiles::read(photoPath(*second)), QByteArray("same"));
    QCOMPARE(out.finish(), QString());
}

void PhotoStorageTest::savingReportsAFileThatCannotBeWritten() {
    // A plain file where the photos folder should be makes every write fail.
    QDir().mkpath(Paths::documentsDirectory());
    writeFile(Paths::documentsDirectory() + "/Photos", "not a folder");
    StdoutCapture out;
    QVERIFY(!PhotoStorage::savePhoto("bytes", "jpg"));
    const QString printed = out.finish();
    // Only the fixed prefix and the line end are compared; what lies between depends on the
    // system's error text.
    QVERIFY2(printed.startsWith("保存本地照片失败: ") && printed.endsWith('\n'),
             qPrintable(printed));
    QCOMPARE(printed.count('\n'), 1);
    // The file comes first: when it cannot be written, no record is made that would promise a
    // photo.
    QVERIFY(assets().isEmpty());
}

void PhotoStorageTest::savingKeepsTheNameWhenTheRecordCannotBeSaved() {
    sqlite3* other = nullptr;
    QCOMPARE(sqlite3_open((m_storeDir->path() + "/default.store").toUtf8().constData(), &other),
             SQLITE_OK);
    // An exclusive transaction on a second connection locks the database file, so the context's
    // own save fails while the photo file can still be written.
    QCOMPARE(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    StdoutCapture out;
    const auto name = PhotoStorage::savePhoto("bytes", "jpg");
    const QString printed = out.finish();
    // The lock is released before the first check. QVERIFY returns from the test when it fails,
    // which would otherwise leave the connection open and the store locked during cleanup.
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);

    QVERIFY(name);
    QVERIFY(QFile::exists(photoPath(*name)));
    QVERIFY2(printed.startsWith("保存 PhotoAsset 到 SQLite 失败: "), qPrintable(printed));
    // The record waits in the context and goes out with the next save.
    QVERIFY(context()->hasChanges());
    // The same save succeeds once the lock is gone, without the photo being added again.
    QVERIFY(context()->save());
    QCOMPARE(assets().size(), 1);
}

void PhotoStorageTest::deletingRemovesFileAndFirstRecord() {
    const QString name = *PhotoStorage::savePhoto("one", "jpg");
    // Now two records share the name, one with the bytes "one" from the save and one with
    // "duplicate". The data compared below shows which of them was deleted.
    addRecord(name, "duplicate");
    StdoutCapture out;
    PhotoStorage::deletePhoto(name);
    QVERIFY(!QFile::exists(photoPath(name)));
    QCOMPARE(assets().size(), 1); // only the first record of that name
    QCOMPARE(assets()[0]->data(), QByteArray("duplicate"));

    PhotoStorage::deletePhoto(name); // the file is already gone: the record still goes
    QVERIFY(assets().isEmpty());
    QVERIFY(!context()->hasChanges());

    writeFile(photoPath("orphan.jpg"), "x"); // a file without a record
    PhotoStorage::deletePhoto("orphan.jpg");
    QVERIFY(!QFile::exists(photoPath("orphan.jpg")));
    QCOMPARE(out.finish(), QString());
}

void PhotoStorageTest::deletingReportsAFileThatCannotBeRemoved() {
    // A non-empty folder under the photo's name cannot be removed as a file.
    QDir().mkpath(photoPath("stuck.jpg") + "/inside");
    // Deletion treats file and record separately: the file part fails and prints its line, yet the
    // record must still go.
    addRecord("stuck.jpg", "bytes");
    StdoutCapture out;
    PhotoStorage::deletePhoto("stuck.jpg");
    const QString printed = out.finish();
    QVERIFY2(printed.startsWith("删除本地照片失败 [stuck.jpg]: "), qPrintable(printed));
    QVERIFY(assets().isEmpty()); // the record is still deleted
}

void PhotoStorageTest::materializingWritesTheFirstRecordsBytes() {
    addRecord("p.jpg", "first");
    addRecord("p.jpg", "second");
    StdoutCapture out;
    // The caller names the destination; the photo name only selects the record. With two records
    // of that name, the first one's bytes are written.
    PhotoStorage::materializePhoto("p.jpg", photoPath("p.jpg"));
    QCOMPARE(TestFiles::read(photoPath("p.jpg")), QByteArray("first"));

    // A name without a record is an ordinary case, so it leaves no file and prints nothing.
    PhotoStorage::materializePhoto("none.jpg", photoPath("none.jpg"));
    QVERIFY(!QFile::exists(photoPath("none.jpg")));
    QCOMPARE(out.finish(), QString());

    StdoutCapture failing;
    // The record exists but the target folder does not, so this is a write failure and has to be
    // reported.
    PhotoStorage::materializePhoto("p.jpg", TestSandbox::root() + "/no/such/folder/p.jpg");
    QVERIFY(failing.finish().startsWith("按需材料化 PhotoAsset 失败 [p.jpg]: "));

    // The on-demand pattern every screen uses.
    QFile::remove(photoPath("p.jpg"));
    // The file was just removed, so the returned path shows that the lookup wrote it again from
    // the record. Without a record, the next line gets no path at all.
    QCOMPARE(PhotoStorage::localPhotoPath("p.jpg"), std::optional<QString>(photoPath("p.jpg")));
    QVERIFY(!PhotoStorage::localPhotoPath("none.jpg"));
}

void PhotoStorageTest::warmupWritesOnlyMissingFiles_data() {
    QTest::addColumn<int>("records");
    QTest::addColumn<int>("filesPresent");
    QTest::addColumn<bool>("withFailure");
    QTest::addColumn<QString>("expected");
    QTest::newRow("no records") << 0 << 0 << false << "";
    QTest::newRow("all files present") << 2 << 2 << false << "";
    // Four records less one file already there leaves three to write. The summary counts files
    // written, not records seen, and the rows that write none expect no line at all.
    QTest::newRow("three missing")
        << 4 << 1 << false << "✅ PhotoStorage warmup: 材料化了 3 张云端照片\n";
    // The expected text stays empty because it is not compared for this row: the failure line
    // includes system text, so the test checks the printed lines one by one.
    QTest::newRow("one write fails") << 2 << 0 << true << "";
}

void PhotoStorageTest::warmupWritesOnlyMissingFiles() {
    QFETCH(int, records);
    QFETCH(int, filesPresent);
    QFETCH(bool, withFailure);
    QFETCH(QString, expected);
    QStringList names;
    for (int i = 0; i < records; ++i) {
        const QString name = QString("photo%1.jpg").arg(i);
        addRecord(name, QByteArray("bytes of ") + name.toUtf8());
        names << name;
    }
    // 304 characters in all, while common file systems stop at 255 bytes per name. The record can
    // be saved, but its file cannot be created.
    const QString tooLong = QString(300, 'x') + ".jpg"; // no file system takes that name
    if (withFailure)
        addRecord(tooLong, "bytes");
    // These files get bytes that differ from their records, so an overwrite by the warm-up would
    // show in the last loop.
    for (int i = 0; i < filesPresent; ++i)
        writeFile(photoPath(names[i]), "on disk already");
    if (filesPresent == 0)
        QDir(Paths::documentsDirectory()).removeRecursively(); // the warm-up makes the folder

    StdoutCapture out;
    PhotoStorage::warmup();
    const QString printed = out.finish();
    QVERIFY(QDir(Paths::documentsDirectory() + "/Photos").exists());
    if (withFailure) {
        const QStringList lines = printed.split('\n');
        // The record that fails was added last, yet its line comes first, because the summary is
        // printed after all records have been tried.
        QVERIFY2(lines[0].startsWith("材料化 PhotoAsset 失败 [" + tooLong + "]: "),
                 qPrintable(printed));
        // The two good photos are written and counted; the failed one neither stops the warm-up
        // nor adds to the number.
        QCOMPARE(lines[1], QString("✅ PhotoStorage warmup: 材料化了 2 张云端照片"));
    } else {
        QCOMPARE(printed, expected);
    }
    for (int i = 0; i < records; ++i) {
        const QByteArray expectedBytes = i < filesPresent
                                             ? QByteArray("on disk already")
                                             : QByteArray("bytes of ") + names[i].toUtf8();
        QCOMPARE(TestFiles::read(photoPath(names[i])),
                 expectedBytes); // existing files are left as they are
    }
}

// A record whose bytes cannot be read is a failure, never an empty photo;
// a later warm-up, once the bytes are back, writes the file.
void PhotoStorageTest::unreadableRecordBytesWriteNoFile() {
    addRecord("lost.jpg", "photo bytes");
    // The record's bytes are kept in a file of their own, so renaming that file makes them
    // unreadable while the record stays in place.
    const QString blob = assets()[0]->storedData().path();
    QVERIFY(QFile::exists(blob));
    QVERIFY(QFile::rename(blob, blob + ".away"));

    StdoutCapture out;
    PhotoStorage::warmup();
    PhotoStorage::materializePhoto("lost.jpg", photoPath("lost.jpg"));
    QVERIFY(!PhotoStorage::localPhotoPath("lost.jpg"));
    const QStringList lines = out.finish().split('\n', Qt::SkipEmptyParts);
    // One line each from the warm-up, the direct call and the lookup. The warm-up wrote nothing,
    // so it adds no summary that would make four.
    QCOMPARE(lines.size(), 3);
    QVERIFY2(lines[0].startsWith("材料化 PhotoAsset 失败 [lost.jpg]: "), qPrintable(lines[0]));
    QVERIFY2(lines[1].startsWith("按需材料化 PhotoAsset 失败 [lost.jpg]: "), qPrintable(lines[1]));
    QVERIFY(!QFile::exists(photoPath("lost.jpg")));

    QVERIFY(QFile::rename(blob + ".away", blob));
    // An empty file counts as missing. If the warm-up only asked whether a file exists, this photo
    // would stay empty for good.
    writeFile(photoPath("lost.jpg"), QByteArray()); // as an earlier version left it
    StdoutCapture again;
    PhotoStorage::warmup();
    QCOMPARE(again.finish(), QString("✅ PhotoStorage warmup: 材料化了 1 张云端照片\n"));
    QCOMPARE(TestFiles::read(photoPath("lost.jpg")), QByteArray("photo bytes"));
}

// The start's warm-up: the caller gets control back at once, the files land
// batch by batch while its event loop runs, and the summary comes at the end.
void PhotoStorageTest::backgroundWarmupLeavesTheCallerFree() {
    // Two full batches and a remainder of three, so the run also covers a last batch that is not
    // full.
    constexpr int kRecords = 2 * PhotoWarmup::kBatchSize + 3;
    for (int i = 0; i < kRecords; ++i)
        context()->insert(std::make_unique<PhotoAsset>(
            QString("p%1.jpg").arg(i), QByteArray("bytes ") + QByteArray::number(i)));
    QVERIFY(context()->save());
    PhotoAsset* deleted = assets()[7];
    const auto filesLanded = [&] {
        return QDir(PhotoStorage::photosDirectory()).entryList(QDir::Files).size();
    };
    StdoutCapture out;
    PhotoWarmup* warmup = PhotoStorage::startWarmup();
    QVERIFY(warmup);
    // Attaching the spy after the start loses nothing, because the work waits for the event loop,
    // which first runs in finished.wait below.
    QSignalSpy finished(warmup, &PhotoWarmup::finished);
    // Nothing is written before the caller returns to its event loop, and
    // then only one batch at a time.
    QCOMPARE(filesLanded(), 0);
    // The warm-up has already started when the record goes, so it must cope with a record that
    // vanishes before its turn and leave it out of the total.
    context()->remove(deleted); // deleted before its batch: no file for it
    QVERIFY(context()->save());
    QVERIFY(finished.wait(20000));
    QCOMPARE(finished[0][0].toInt(), kRecords - 1);
    QCOMPARE(out.finish(),
             QString("✅ PhotoStorage warmup: 材料化了 %1 张云端照片\n").arg(kRecords - 1));
    QCOMPARE(filesLanded(), kRecords - 1);
    QVERIFY(!QFile::exists(photoPath("p7.jpg")));
    // p42.jpg exists only while kRecords is above 42, that is, with a batch size of at least 20. A
    // smaller batch size needs another name here.
    QCOMPARE(TestFiles::read(photoPath("p42.jpg")), QByteArray("bytes 42"));
}

void PhotoStorageTest::hostileNamesAreNeverPaths_data() {
    QTest::addColumn<QString>("name");
    QTest::newRow("parent") << "../outside.jpg";
    QTest::newRow("nested") << "sub/inside.jpg";
    // This name and the next contain no separator, so a check for slashes alone would let them
    // through; joined to the folder, they name directories.
    QTest::newRow("dot-dot") << "..";
    QTest::newRow("dot") << ".";
    QTest::newRow("absolute") << "/tmp/quillmere-absolute.jpg";
    // On Linux a backslash is an ordinary character in a file name, but the name is refused all
    // the same.
    QTest::newRow("backslash") << "sub\\inside.jpg";
    // Joined to the folder, an empty name would give the path of the photos folder itself.
    QTest::newRow("empty") << "";
}

void PhotoStorageTest::hostileNamesAreNeverPaths() {
    QFETCH(QString, name);
    // This is exactly where "../outside.jpg" leads from the photos folder, so following the name
    // would overwrite or delete this file. sub/inside.jpg below is the same trap for the nested
    // name.
    const QString outside = Paths::documentsDirectory() + "/outside.jpg";
    QDir().mkpath(PhotoStorage::photosDirectory() + "/sub");
    writeFile(outside, "keep me");
    writeFile(PhotoStorage::photosDirectory() + "/sub/inside.jpg", "keep me too");
    // Goes straight into the store, as a record from elsewhere would, so the name does not pass
    // through savePhoto, which makes up its own.
    addRecord(name, "hostile bytes");

    PhotoStorage::warmup();
    // The destination is built from the same name, so the call would write to the wrong place
    // unless it judged the name itself before using the path.
    PhotoStorage::materializePhoto(name, photoPath(name));
    QVERIFY(!PhotoStorage::localPhotoPath(name));
    PhotoStorage::deletePhoto(name);

    QCOMPARE(TestFiles::read(outside), QByteArray("keep me"));
    QCOMPARE(TestFiles::read(PhotoStorage::photosDirectory() + "/sub/inside.jpg"),
             QByteArray("keep me too"));
    // Covers the absolute row: no file may appear at the path that the name spells out.
    QVERIFY(!QFile::exists("/tmp/quillmere-absolute.jpg"));
    QVERIFY(assets().isEmpty()); // the record itself can still be deleted by name
    // Exports share the check: such a name gets no path there either.
    QVERIFY(ExportDirectory::filePath(name).isEmpty());
}

// A QCoreApplication is enough: the background warm-up needs an event loop, but nothing here needs
// a display.
QTEST_GUILESS_MAIN(PhotoStorageTest)
#include "tst_photostorage.moc"

// Crash consistency: a child process saves entries with photos in a loop and
// is killed with SIGKILL at random moments. After every kill the store opens,
// every save the child reported is there, and no photo file or blob is cut short.
#include <QDir>
#include <QProcess>
#include <QRandomGenerator>
#include <QThread>
#include <QtTest>

#include "CrashPayload.h"
#include "TestFiles.h"
#include "TestSandbox.h"
#include "models/JournalEntry.h"
#include "models/PhotoAsset.h"
#include "models/QuillmereSchema.h"
#include "platform/files/Paths.h"
#include "store/ModelContext.h"

class StoreCrashTest : public QObject {
    Q_OBJECT
public:
    static void initMain() { TestSandbox::install(); }

private slots:
    void killedSavesLoseNothingReported();

private:
    // Every file in a folder (but unfinished temporary ones) is a whole payload.
    static void verifyWholeFiles(const QString& folder);
};

void StoreCrashTest::verifyWholeFiles(const QString& folder) {
    for (const QString& name : QDir(folder).entryList(QDir::Files)) {
        if (name.contains(QLatin1String(".tmp")))
            continue; // a write the kill cut short, never under a real name
        QVERIFY2(CrashPayload::check(TestFiles::read(folder + '/' + name)),
                 qPrintable(folder + '/' + name + " is cut short"));
    }
}

void StoreCrashTest::killedSavesLoseNothingReported() {
    constexpr int kKills = 24;
    const QString storePath = Paths::applicationSupportDirectory() + "/default.store";
    const QString photos = Paths::documentsDirectory() + "/Photos";
    const QString blobs = Paths::applicationSupportDirectory() + "/default_SUPPORT/_EXTERNAL_DATA";
    QRandomGenerator random(20261217);
    QMap<int, QString> reported; // save index -> photo name
    for (int kill = 0; kill < kKills; ++kill) {
        QProcess child;
        child.start(QStringLiteral(STORE_CHILD), {storePath, QString::number(kill * 100000)});
        QVERIFY(child.waitForStarted());
        QByteArray output;
        // Every other run saves once before the kill timer starts, so the
        // test never depends on how fast the disk is to have saves to check.
        const QByteArray waitFor = kill % 2 == 0 ? "saved " : "ready\n";
        while (!output.contains(waitFor)) {
            QVERIFY2(child.waitForReadyRead(10000), child.readAllStandardError().constData());
            output += child.readAllStandardOutput();
        }
        QThread::msleep(random.bounded(5, 120));
        child.kill(); // SIGKILL
        QVERIFY(child.waitForFinished());
        output += child.readAllStandardOutput();
        for (const QByteArray& line : output.split('\n')) {
            const QList<QByteArray> parts = line.split(' ');
            if (parts.size() == 3 && parts[0] == "saved")
                reported[parts[1].toInt()] = QString::fromUtf8(parts[2]);
        }

        QString error;
        auto container = QuillmereSchema::openContainer(storePath, &error);
        QVERIFY2(container, qPrintable(error));
        ModelContext* context = container->mainContext();
        QHash<QString, JournalEntry*> entries;
        const QList<JournalEntry*> allEntries = context->fetch<JournalEntry>().value();
        for (JournalEntry* entry : allEntries)
            entries.insert(entry->text(), entry);
        QHash<QString, PhotoAsset*> assets;
        const QList<PhotoAsset*> allAssets = context->fetch<PhotoAsset>().value();
        for (PhotoAsset* asset : allAssets)
            assets.insert(asset->id(), asset);
        for (auto it = reported.cbegin(); it != reported.cend(); ++it) {
            const QByteArray bytes = CrashPayload::make(it.key());
            JournalEntry* entry = entries.value(QString("entry %1").arg(it.key()));
            QVERIFY2(entry, qPrintable(QString("saved entry %1 is lost").arg(it.key())));
            QCOMPARE(entry->photoFileNames(), QStringList{it.value()});
            PhotoAsset* asset = assets.value(it.value());
            QVERIFY(asset);
            QCOMPARE(asset->readData(), std::optional<QByteArray>(bytes));
            QCOMPARE(TestFiles::read(photos + '/' + it.value()), bytes);
        }
        verifyWholeFiles(photos);
        verifyWholeFiles(blobs);
    }
    QVERIFY(reported.size() >= kKills / 2);
    qInfo("%d kills, %lld saves reported", kKills, qlonglong(reported.size()));
}

QTEST_GUILESS_MAIN(StoreCrashTest)
#include "tst_storecrash.moc"

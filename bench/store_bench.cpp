// Store figures on a journal of 10,000 entries in 20 notebooks and 2,000
// photos: open + fetch everything, one change + save, warm-up with all photo
// files present.
#include <cstdio>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include "models/JournalEntry.h"
#include "models/Notebook.h"
#include "models/PhotoAsset.h"
#include "models/PhotoStorage.h"
#include "models/QuillmereSchema.h"
#include "store/ModelContext.h"

namespace {

void print(const char* name, double value, const char* unit) {
    std::printf("%s: %.2f %s\n", name, value, unit);
    // Shows each figure at once even when the output goes to a pipe, where it would otherwise sit
    // in the buffer.
    std::fflush(stdout);
}

// Takes the list by value, so sorting leaves the caller's order alone. The list must not be empty;
// five rounds give index 2.
double median(QList<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The container closes on return, so each measured round opens the finished store anew.
void buildStore(const QString& path) {
    QString error;
    auto container = QuillmereSchema::openContainer(path, &error);
    ModelContext* context = container->mainContext();
    QList<Notebook*> notebooks;
    for (int i = 0; i < 20; ++i)
        notebooks << context->insert(std::make_unique<Notebook>(QStringLiteral("笔记本 %1").arg(i),
                                                                QStringLiteral("FF8C00"),
                                                                QStringLiteral("book.fill"), i));
    for (int i = 0; i < 10000; ++i) {
        const QString text = QStringLiteral("# 第 %1 篇\n今天去了公园，天气很好。**散步** "
                                            "一个小时，想了很多事情。\n- 早饭\n- 午饭\n")
                                 .arg(i);
        // Every fifth entry names one photo: entry 0 has P0, entry 5 has P1 and entry 9995 has
        // P1999. These are exactly the 2,000 assets inserted below.
        const QStringList photos =
            i % 5 == 0 ? QStringList{QStringLiteral("P%1.jpg").arg(i / 5)} : QStringList();
        auto* entry = context->insert(std::make_unique<JournalEntry>(
            text, photos, QStringList{QStringLiteral("生活"), QStringLiteral("tag%1").arg(i % 7)},
            notebooks[i % 20]));
        // Entries lie one hour apart going back in time, so entry 0 is the newest.
        entry->setCreatedAt(QDateTime::currentDateTimeUtc().addSecs(-i * 3600));
        entry->setUpdatedAt(entry->createdAt());
    }
    // The fill byte wraps after 256 photos, so P0 and P256 have equal bytes under different names.
    for (int i = 0; i < 2000; ++i)
        context->insert(std::make_unique<PhotoAsset>(QStringLiteral("P%1.jpg").arg(i),
                                                     QByteArray(2048, char(i))));
    if (!context->save())
        std::printf("build failed: %s\n", qPrintable(context->lastError()));
}

} // namespace

int main(int argc, char* argv[]) {
    QTemporaryDir sandbox;
    // Set before the application object and the store exist, so that folders looked up later lie
    // in the sandbox and the user's own data stays untouched.
    qputenv("XDG_DATA_HOME", (sandbox.path() + QStringLiteral("/data")).toUtf8());
    qputenv("XDG_CACHE_HOME", (sandbox.path() + QStringLiteral("/cache")).toUtf8());
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Quillmere"));
    const QString path = sandbox.path() + QStringLiteral("/default.store");
    buildStore(path);

    QList<double> openTimes;
    QList<double> saveTimes;
    QList<double> warmupTimes;
    // Each round has its own container, which is destroyed at its end. Changes saved in earlier
    // rounds stay in the store.
    for (int round = 0; round < 5; ++round) {
        QElapsedTimer timer;
        timer.start();
        QString error;
        auto container = QuillmereSchema::openContainer(path, &error);
        ModelContext* context = container->mainContext();
        // The -1 sets no limit; the count check below expects all the rows.
        const QList<Notebook*> notebooks =
            context->fetch<Notebook>({{}, sortBy(&Notebook::sortOrder), -1}).value();
        const QList<JournalEntry*> entries =
            context
                ->fetch<JournalEntry>(
                    {{}, sortBy(&JournalEntry::createdAt, SortOrder::Reverse), -1})
                .value();
        // Taken before the counts are checked, so the figure holds just the opening and the two
        // fetches.
        openTimes << timer.nsecsElapsed() / 1e6;
        if (notebooks.size() != 20 || entries.size() != 10000)
            std::printf("unexpected counts: %lld notebooks, %lld entries\n",
                        qlonglong(notebooks.size()), qlonglong(entries.size()));

        timer.restart();
        // The list is newest first and createdAt is left alone, so each round changes a different
        // entry.
        JournalEntry* entry = entries[round];
        entry->setText(entry->text() + QStringLiteral("\n补充"));
        entry->setUpdatedAt(QDateTime::currentDateTimeUtc());
        context->save();
        saveTimes << timer.nsecsElapsed() / 1e6;

        // PhotoStorage keeps this context between calls, so warmup() works on the store opened in
        // this round.
        PhotoStorage::setModelContext(context);
        if (round == 0) {
            PhotoStorage::warmup(); // writes the files once; the figure is with all present
        }
        timer.restart();
        PhotoStorage::warmup();
        warmupTimes << timer.nsecsElapsed() / 1e6;
        // Cleared before the round's container goes away, so PhotoStorage is not left with a
        // context that no longer exists.
        PhotoStorage::setModelContext(nullptr);
    }
    print("open_and_fetch_10000_entries", median(openTimes), "ms");
    print("change_and_save_one_entry", median(saveTimes), "ms");
    print("warmup_2000_photos_present", median(warmupTimes), "ms");
    return 0;
}

// Whole-journal Markdown export of 10,000 entries in 20 notebooks, the way
// the settings screen runs it, on a store whose entries point at large photo
// files (with their records). The export only counts photo names, so its
// memory must grow with the number of entries, never with photo bytes: the
// peak growth is measured for half the journal and for all of it. Also
// prints the time to copy the journal's values (JournalSnapshot::of), the
// part of an export that needs the main thread.
//
//   export_bench [--entries N]
#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "export/ExportHTML.h"
#include "export/JournalExport.h"
#include "export/JournalSnapshot.h"
#include "export/PDFExporter.h"
#include "models/JournalEntry.h"
#include "models/Notebook.h"
#include "models/PhotoStorage.h"
#include "models/QuillmereSchema.h"
#include "platform/files/ExportDirectory.h"
#include "store/ModelContext.h"

namespace {

int s_entries = 10000;
constexpr int kNotebooks = 20;
constexpr int kPhotos = 16;
constexpr int kPhotoBytes = 6 * 1024 * 1024;

void print(const char* name, double value, const char* unit) {
    std::printf("%s: %.2f %s\n", name, value, unit);
    std::fflush(stdout);
}

// kB from a line of /proc/self/status ("VmRSS:", "VmHWM:").
double statusKilobytes(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field, 0) == 0)
            return std::stod(line.substr(std::string(field).size()));
    }
    return 0;
}

// Starts a new peak-memory measurement from the current resident size. Free
// heap pages go back to the system first, so that memory the export takes
// shows as growth instead of hiding in what earlier work left free.
double startPeakMeasurement() {
    malloc_trim(0);
    const double resident = statusKilobytes("VmRSS:");
    std::ofstream("/proc/self/clear_refs") << "5";
    return resident;
}

QStringList makePhotos() {
    std::mt19937 random(7);
    QStringList names;
    for (int i = 0; i < kPhotos; ++i) {
        QByteArray bytes(kPhotoBytes, Qt::Uninitialized);
        for (char& byte : bytes)
            byte = char(random());
        names << PhotoStorage::savePhoto(bytes, QStringLiteral("jpg")).value_or(QString());
    }
    return names;
}

void buildStore(const QString& path) {
    QString error;
    auto container = QuillmereSchema::openContainer(path, &error);
    if (!container) {
        std::printf("store: %s\n", qPrintable(error));
        std::exit(1);
    }
    ModelContext* context = container->mainContext();
    PhotoStorage::setModelContext(context);
    const QStringList photos = makePhotos();
    QList<Notebook*> notebooks;
    for (int i = 0; i < kNotebooks; ++i)
        notebooks << context->insert(std::make_unique<Notebook>(QStringLiteral("笔记本 %1").arg(i),
                                                                QStringLiteral("FF8C00"),
                                                                QStringLiteral("book.fill"), i));
    const QDateTime start = QDateTime::currentDateTimeUtc();
    for (int i = 0; i < s_entries; ++i) {
        const QString text =
            QStringLiteral("# 第 %1 篇\n今天去了公园，天气很好。**散步** 一个小时，想了很多事情。\n"
                           "> 记下一句话\n- 早饭\n- 午饭\n")
                .arg(i);
        QStringList names;
        for (int p = 0; p < i % 4; ++p)
            names << photos[(i + p) % kPhotos];
        const QDateTime createdAt = start.addSecs(-qint64(i) * 3600);
        auto* entry = context->insert(std::make_unique<JournalEntry>(
            text, names, QStringList{QStringLiteral("生活"), QStringLiteral("tag%1").arg(i % 7)},
            notebooks[i % kNotebooks], createdAt, createdAt));
        if (i % 3 == 0)
            entry->setAiReflectText(QStringLiteral("这是一段 AI 反思，关于第 %1 篇。").arg(i));
        if (i % 4 == 0)
            entry->setComments({QStringLiteral("补记一"), QStringLiteral("补记二")});
    }
    if (!context->save()) {
        std::printf("save: %s\n", qPrintable(context->lastError()));
        std::exit(1);
    }
    PhotoStorage::setModelContext(nullptr);
}

struct Run {
    double milliseconds = 0;
    double peakGrowthKilobytes = 0;
    qint64 documentBytes = 0;
};

Run exportOnce(const QList<Notebook*>& notebooks, qsizetype entryCount, const QString& path) {
    const double before = startPeakMeasurement();
    QElapsedTimer timer;
    timer.start();
    const JournalExport::Outcome outcome =
        JournalExport::exportMarkdown(notebooks, entryCount, path);
    Run run;
    run.milliseconds = timer.nsecsElapsed() / 1e6;
    run.peakGrowthKilobytes = statusKilobytes("VmHWM:") - before;
    if (!outcome.filePath) {
        std::printf("export failed: %s\n", qPrintable(outcome.message.value_or(QString())));
        std::exit(1);
    }
    run.documentBytes = QFileInfo(*outcome.filePath).size();
    return run;
}

} // namespace

int main(int argc, char* argv[]) {
    QTemporaryDir sandbox;
    qputenv("XDG_DATA_HOME", (sandbox.path() + QStringLiteral("/data")).toUtf8());
    qputenv("XDG_CACHE_HOME", (sandbox.path() + QStringLiteral("/cache")).toUtf8());
    qputenv("TMPDIR", sandbox.path().toUtf8());
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Quillmere"));
    if (const qsizetype at = app.arguments().indexOf(QStringLiteral("--entries"));
        at >= 0 && at + 1 < app.arguments().size())
        s_entries = std::max(1, app.arguments()[at + 1].toInt());
    const QString storePath = sandbox.path() + QStringLiteral("/default.store");
    buildStore(storePath);

    // A fresh start, as the app finds the store: nothing loaded but the rows.
    QString error;
    auto container = QuillmereSchema::openContainer(storePath, &error);
    ModelContext* context = container->mainContext();
    PhotoStorage::setModelContext(context);
    FetchDescriptor<JournalEntry> newestFirst;
    newestFirst.sortBy = sortBy(&JournalEntry::createdAt, SortOrder::Reverse);
    const QList<JournalEntry*> entries = context->fetch(newestFirst).value();
    const QList<Notebook*> notebooks = context->fetch<Notebook>().value();

    qint64 referencedPhotoBytes = 0;
    for (const JournalEntry* entry : entries)
        referencedPhotoBytes += qint64(entry->photoFileNames().size()) * kPhotoBytes;
    const QString path =
        ExportDirectory::filePath(PDFExporter::journalFileName(QStringLiteral("md")));

    // Half the journal, then all of it: the growth follows the entries.
    const QList<Notebook*> half = notebooks.mid(0, kNotebooks / 2);
    qsizetype halfEntries = 0;
    for (const Notebook* notebook : half)
        halfEntries += notebook->entries().size();
    const Run halfRun = exportOnce(half, halfEntries, path);
    QList<Run> runs;
    for (int i = 0; i < 5; ++i)
        runs << exportOnce(notebooks, entries.size(), path);
    const Run first = runs.first();
    std::sort(runs.begin(), runs.end(),
              [](const Run& a, const Run& b) { return a.milliseconds < b.milliseconds; });
    double peak = 0;
    for (const Run& run : runs)
        peak = std::max(peak, run.peakGrowthKilobytes);

    print("entries", double(entries.size()), "entries");
    print("photo_bytes_on_disk", double(kPhotos) * kPhotoBytes / (1024.0 * 1024.0), "MB");
    print("photo_bytes_referenced", double(referencedPhotoBytes) / (1024.0 * 1024.0), "MB");
    print("document_size", double(first.documentBytes) / (1024.0 * 1024.0), "MB");
    print("peak_memory_growth_5000_entries", halfRun.peakGrowthKilobytes / 1024.0, "MB");
    print("peak_memory_growth_10000_entries", peak / 1024.0, "MB");
    print("peak_memory_growth_per_entry", peak * 1024.0 / double(entries.size()), "bytes");
    QList<double> copies;
    for (int i = 0; i < 5; ++i) {
        QElapsedTimer timer;
        timer.start();
        const QList<NotebookSnapshot> journal = JournalSnapshot::of(notebooks);
        copies << timer.nsecsElapsed() / 1e6;
    }
    std::sort(copies.begin(), copies.end());
    print("first_export_time", first.milliseconds, "ms");
    print("journal_copy_time", copies[copies.size() / 2], "ms");
    print("export_time", runs[runs.size() / 2].milliseconds, "ms");
    return 0;
}

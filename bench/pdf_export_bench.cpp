// Whole-journal PDF export, as the settings screen runs it: the journal's
// values copied on the main thread, the documents built and written on a
// worker thread, printed by helper processes side by side (each a run of
// its pages) and joined.
// Cases: 1,000 and 10,000 text entries, and 150 entries with about 200 MB of
// photos. Per case: seconds, pages, peak memory of this process and of the
// helpers (all their processes together), and the longest stall of the main
// thread (a 5 ms timer's longest gap). Runs in a private temporary HOME.
// --1000-only stops after the 1,000 entries; --compare-10000 also renders
// the 10,000 in one render and compares the two page for page;
// --photo-share [COUNT...] renders 900 entries with 45 to 365 photos (or
// COUNT photos) shared by six helpers and in one, and with the helpers the
// app chooses.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFutureWatcher>
#include <QHash>
#include <QImage>
#include <QPointer>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include "export/EntrySnapshot.h"
#include "export/ExportHTML.h"
#include "export/JournalSnapshot.h"
#include "export/PDFExporter.h"
#include "models/PhotoStorage.h"

namespace {

// One export time for every document, so that renders of one journal can be
// compared page for page.
const QDateTime kExportTime(QDate(2026, 1, 1), QTime(9, 0));

void print(const QString& name, double value, const char* unit) {
    std::printf("%s: %.1f %s\n", qPrintable(name), value, unit);
    std::fflush(stdout);
}

qint64 kilobytesIn(const QString& statusPath, const char* field) {
    QFile file(statusPath);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : file.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qstrlen(field)).trimmed().split(' ').first().toLongLong();
    return 0;
}

// Memory of every process started by this one (the helpers and their web
// engine processes), together: each one's proportional share (Pss), so
// that libraries and memory they share are counted once.
qint64 helperKilobytes() {
    QHash<qint64, qint64> parentOf;
    for (const QString& entry : QDir("/proc").entryList(QDir::Dirs)) {
        bool isPid = false;
        const qint64 pid = entry.toLongLong(&isPid);
        if (!isPid)
            continue;
        QFile stat("/proc/" + entry + "/stat");
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        parentOf.insert(pid, line.mid(line.lastIndexOf(')') + 2).split(' ').value(1).toLongLong());
    }
    const qint64 self = QCoreApplication::applicationPid();
    qint64 total = 0;
    for (auto it = parentOf.cbegin(); it != parentOf.cend(); ++it) {
        if (it.key() == self)
            continue;
        for (qint64 pid = it.value(), hops = 0; pid > 1 && hops < 16;
             pid = parentOf.value(pid), ++hops) {
            if (pid == self) {
                total +=
                    kilobytesIn("/proc/" + QString::number(it.key()) + "/smaps_rollup", "Pss:");
                break;
            }
        }
    }
    return total;
}

QList<NotebookSnapshot> textJournal(int count) {
    QList<NotebookSnapshot> journal;
    const QDateTime start(QDate(2020, 1, 1), QTime(8, 0));
    for (int n = 0; n < 5; ++n) {
        NotebookSnapshot notebook{QStringLiteral("笔记本 %1").arg(n + 1), {}};
        for (int i = count / 5 - 1; i >= 0; --i) {
            EntrySnapshot entry;
            entry.text = QStringLiteral("# 第%1天\n今天天气很好，我们去公园散步，看到了很多花。"
                                        "**心情**不错 🌸\n\n- 早饭\n- 午饭\n> 记一句话")
                             .arg(i);
            entry.tags = {QStringLiteral("生活"), QStringLiteral("散步")};
            entry.comments = {QStringLiteral("补一句")};
            entry.createdAt = entry.updatedAt = start.addSecs(3600LL * (i * 5 + n));
            notebook.entries.append(entry);
        }
        journal.append(notebook);
    }
    return journal;
}

// A JPEG of 2400×1800 and about 1.4 MB (noise compresses badly, as camera
// photos do), one of ten told apart by `seed`.
QByteArray cameraLikeShot(int seed) {
    QImage image(2400, 1800, QImage::Format_RGB32);
    QRandomGenerator random(seed + 1);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<quint32*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            line[x] = 0xFF000000u | (random.generate() & 0x3F3F3Fu) | (x * 255 / 2400) << 16;
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 82);
    return bytes;
}

// 150 entries, 140 of them with a photo or two of about 1.4 MB each: about
// 200 MB.
QList<NotebookSnapshot> photoJournal(qint64* photoBytes) {
    const QString folder = PhotoStorage::photosDirectory();
    QList<QByteArray> shots;
    for (int s = 0; s < 10; ++s)
        shots.append(cameraLikeShot(s));
    NotebookSnapshot notebook{QStringLiteral("照片"), {}};
    const QDateTime start(QDate(2023, 1, 1), QTime(8, 0));
    *photoBytes = 0;
    int photo = 0;
    for (int i = 149; i >= 0; --i) {
        EntrySnapshot entry;
        entry.text = QStringLiteral("第%1篇 海边的照片").arg(i);
        entry.createdAt = entry.updatedAt = start.addDays(i);
        for (int k = 0; k < (i % 15 == 0 ? 0 : 1 + i % 2); ++k, ++photo) {
            const QString name = QStringLiteral("photo-%1.jpg").arg(photo);
            QFile file(folder + '/' + name);
            file.open(QIODevice::WriteOnly);
            file.write(shots.at(photo % shots.size()));
            *photoBytes += shots.at(photo % shots.size()).size();
            entry.photoFileNames.append(name);
        }
        notebook.entries.append(entry);
    }
    return {notebook};
}

// 900 entries of text, `photos` of them (spread evenly) with a photo of
// about 1.4 MB, newest first.
QList<NotebookSnapshot> photoSpreadJournal(int photos) {
    const QString folder = PhotoStorage::photosDirectory();
    static QList<QString> names;
    if (names.isEmpty()) {
        for (int s = 0; s < 10; ++s) {
            const QString name = QStringLiteral("spread-%1.jpg").arg(s);
            QFile file(folder + '/' + name);
            file.open(QIODevice::WriteOnly);
            file.write(cameraLikeShot(s));
            names.append(name);
        }
    }
    const QList<NotebookSnapshot> text = textJournal(900);
    QList<NotebookSnapshot> journal = text;
    int index = 0;
    int given = 0;
    for (NotebookSnapshot& notebook : journal) {
        for (EntrySnapshot& entry : notebook.entries) {
            // Entry `index` has a photo when the running share passes a whole one.
            if ((index + 1) * photos / 900 > given) {
                entry.photoFileNames = {names.at(given % names.size())};
                ++given;
            }
            ++index;
        }
    }
    return journal;
}

// The text of every page, pages separated by form feeds.
QByteArray textOf(const QString& path) {
    QProcess pdftotext;
    pdftotext.start("pdftotext", {"-enc", "UTF-8", path, "-"});
    pdftotext.waitForFinished(120000);
    return pdftotext.readAllStandardOutput();
}

int pagesOf(const QString& path) {
    QProcess pdfinfo;
    pdfinfo.start("pdfinfo", {path});
    pdfinfo.waitForFinished(60000);
    for (const QByteArray& line : pdfinfo.readAllStandardOutput().split('\n'))
        if (line.startsWith("Pages:"))
            return line.mid(6).trimmed().toInt();
    return 0;
}

struct Result {
    double seconds = 0;
    int pages = 0;
    double appPeakMB = 0;
    double helperPeakMB = 0;
    double stallMs = 0;
    double firstPartSeconds = 0; // the first helper done
    double lastPartSeconds = 0;  // the last helper done; the join follows
    bool ok = false;
    QByteArray text;
};

// The settings screen's path from the tap to the share sheet.
// `helpers`: how many share the render; 0 for as many as the app chooses.
Result exportJournal(const QList<NotebookSnapshot>& notebooks, const QString& name,
                     int helpers = 0) {
    Result result;
    QElapsedTimer clock;
    clock.start();
    QElapsedTimer tick;
    tick.start();
    qint64 longestGap = 0;
    QTimer ticker;
    ticker.setInterval(5);
    QObject::connect(&ticker, &QTimer::timeout,
                     [&] { longestGap = std::max(longestGap, tick.restart()); });
    // Memory is sampled on a thread of its own, so that the samples never
    // stall the main thread being measured.
    std::atomic<bool> sampling = true;
    std::atomic<qint64> helperPeak = 0;
    std::thread sampler([&] {
        while (sampling) {
            helperPeak = std::max<qint64>(helperPeak, helperKilobytes());
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    });
    ticker.start();

    bool finished = false;
    std::optional<QString> path;
    // Main thread: only the values are copied (here already a snapshot: copy it).
    const QList<NotebookSnapshot> copy = notebooks;
    if (helpers <= 0)
        helpers = PDFExporter::helpersFor(JournalSnapshot::entryCount(copy),
                                          JournalSnapshot::photoCount(copy));
    auto* watcher = new QFutureWatcher<std::optional<PDFExporter::Documents>>();
    QObject::connect(
        watcher, &QFutureWatcher<std::optional<PDFExporter::Documents>>::finished, [&] {
            const auto documents = watcher->result();
            watcher->deleteLater();
            if (!documents) {
                finished = true;
                return;
            }
            const QPointer<PDFExporter::Render> render = PDFExporter::renderDocumentsToPDFFile(
                *documents, name, [&](const std::optional<QString>& written) {
                    path = written;
                    finished = true;
                });
            if (render)
                QObject::connect(render, &PDFExporter::Render::progressed, [&](int done, int, int) {
                    if (done == 1 && result.firstPartSeconds == 0)
                        result.firstPartSeconds = clock.elapsed() / 1000.0;
                    result.lastPartSeconds = clock.elapsed() / 1000.0;
                });
        });
    watcher->setFuture(QtConcurrent::run([copy, helpers] {
        return PDFExporter::writeDocuments(
            ExportHTML::buildExportHTML(copy, AppTheme::claude, kExportTime, QLocale(),
                                        ExportHTML::storedPhotoIsReadable,
                                        ExportHTML::kEntriesPerPrintGroup),
            helpers);
    }));
    while (!finished)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    result.seconds = clock.elapsed() / 1000.0;
    ticker.stop();
    sampling = false;
    sampler.join();
    result.ok = path.has_value();
    result.pages = path ? pagesOf(*path) : 0;
    result.text = path ? textOf(*path) : QByteArray();
    result.appPeakMB = kilobytesIn("/proc/self/status", "VmHWM:") / 1024.0;
    result.helperPeakMB = helperPeak / 1024.0;
    result.stallMs = longestGap;
    return result;
}

void report(const QString& name, const Result& result) {
    print(QStringLiteral("pdf_%1_ok").arg(name), result.ok ? 1 : 0, "");
    print(QStringLiteral("pdf_%1_seconds").arg(name), result.seconds, "s");
    print(QStringLiteral("pdf_%1_pages").arg(name), result.pages, "pages");
    print(QStringLiteral("pdf_%1_app_peak_memory").arg(name), result.appPeakMB, "MB");
    print(QStringLiteral("pdf_%1_helper_peak_memory").arg(name), result.helperPeakMB, "MB");
    print(QStringLiteral("pdf_%1_max_main_thread_stall").arg(name), result.stallMs, "ms");
    print(QStringLiteral("pdf_%1_first_helper_done").arg(name), result.firstPartSeconds, "s");
    print(QStringLiteral("pdf_%1_last_helper_done").arg(name), result.lastPartSeconds, "s");
}

} // namespace

int main(int argc, char* argv[]) {
    QTemporaryDir home;
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
        qputenv(name, (home.path() + '/' + name).toUtf8());
    QApplication app(argc, argv);
    std::printf("cores: %d (shared with other builds: figures are noisy)\n",
                QThread::idealThreadCount());

    if (argc > 1 && qstrcmp(argv[1], "--photo-share") == 0) {
        // Photos are not shared: every helper that lays out past one fetches
        // and decodes it again.
        QList<int> counts{45, 90, 180, 365};
        if (argc > 2) {
            counts.clear();
            for (int i = 2; i < argc; ++i)
                counts.append(QByteArray(argv[i]).toInt());
        }
        for (const int photos : std::as_const(counts)) {
            const auto journal = photoSpreadJournal(photos);
            const QString name = QStringLiteral("900_entries_%1_photos").arg(photos);
            report(name + QStringLiteral("_six_helpers"),
                   exportJournal(journal, name + QStringLiteral("-six.pdf"), 6));
            report(name + QStringLiteral("_one_render"),
                   exportJournal(journal, name + QStringLiteral("-one.pdf"), 1));
            print(name + QStringLiteral("_helpers_chosen"), PDFExporter::helpersFor(900, photos),
                  "");
        }
        return 0;
    }
    // The same journal in one render and shared by helpers side by side, in
    // one run: the ratio holds even on a busy machine.
    const Result single = exportJournal(textJournal(1000), "bench-1000-single.pdf", 1);
    report("1000_entries_one_render", single);
    const Result parts = exportJournal(textJournal(1000), "bench-1000.pdf");
    report("1000_entries", parts);
    print("pdf_1000_entries_speedup_over_one_render", single.seconds / parts.seconds, "x");
    // Page for page the same text as the single render.
    print("pdf_1000_entries_reads_as_one_render",
          single.ok && parts.ok && single.text == parts.text ? 1 : 0, "");
    const QList<QByteArray> singlePages = single.text.split('\f');
    const QList<QByteArray> partPages = parts.text.split('\f');
    for (qsizetype i = 0; i < std::min(singlePages.size(), partPages.size()); ++i) {
        if (singlePages.at(i) != partPages.at(i)) {
            print("pdf_1000_entries_first_page_unlike_one_render", i + 1, "");
            break;
        }
    }
    if (argc > 1 && qstrcmp(argv[1], "--1000-only") == 0)
        return 0;
    qint64 photoBytes = 0;
    const auto photos = photoJournal(&photoBytes);
    print("photo_bytes", photoBytes / 1048576.0, "MB");
    const double appBeforePhotos = kilobytesIn("/proc/self/status", "VmRSS:") / 1024.0;
    print("app_memory_before_photos", appBeforePhotos, "MB");
    report("150_photo_entries", exportJournal(photos, "bench-photos.pdf"));
    const Result big = exportJournal(textJournal(10000), "bench-10000.pdf");
    report("10000_entries", big);
    if (argc > 1 && qstrcmp(argv[1], "--compare-10000") == 0) {
        // Several minutes more: the same journal in one render.
        const Result one = exportJournal(textJournal(10000), "bench-10000-single.pdf", 1);
        report("10000_entries_one_render", one);
        print("pdf_10000_entries_reads_as_one_render",
              one.ok && big.ok && one.text == big.text ? 1 : 0, "");
    }
    print("pdf_10000_entries_seconds", big.seconds, "s");
    return 0;
}

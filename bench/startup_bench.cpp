// Start-up to the first drawn frame: runs `quillmere --screenshot` on an
// empty store and on a store of 10,000 entries and 2,000 photos, each in its
// own folders, and prints the median time from starting the process to the
// line it prints once its first frame is drawn.
//
//   startup_bench [--runs N] [--keep]
//
// --keep leaves the folders in place and prints them (XDG_DATA_HOME etc.).
#include <algorithm>
#include <cstdio>
#include <memory>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include "models/JournalEntry.h"
#include "models/Notebook.h"
#include "models/PhotoAsset.h"
#include "models/QuillmereSchema.h"
#include "store/ModelContext.h"

namespace {

constexpr int kEntries = 10000;
// Must not exceed kEntries for every photo to be used: the first kPhotos entries carry one each.
constexpr int kPhotos = 2000;
constexpr int kNotebooks = 8;

struct Sandbox {
    QString root;
    QString data() const { return root + QStringLiteral("/data"); }
    // makeLargeStore() writes to this path, while the started program only gets data() as its
    // XDG_DATA_HOME. The part below data() therefore has to match the place where the program
    // looks for its store.
    QString storePath() const {
        return data() + QStringLiteral("/Quillmere/Quillmere/default.store");
    }
};

// Gives a numbered first line and then two to six sample lines, which may repeat. The number keeps
// the texts distinct even when the same lines are drawn.
QString sampleText(QRandomGenerator& random, int index) {
    static const QStringList lines{
        QStringLiteral("# 今天的记录"),
        QStringLiteral("早上在公园跑了五公里，空气很好，**心情**也不错。"),
        QStringLiteral("- 读完了《百年孤独》的第三章"),
        QStringLiteral("> 生活不是我们活过的日子，而是我们记住的日子。"),
        QStringLiteral("下午和朋友喝咖啡，聊了很多关于工作和未来的打算。"),
        QStringLiteral("晚上整理照片，发现去年秋天拍的银杏真美。"),
        QStringLiteral("1. 写完报告 2. 给妈妈打电话 3. 早点睡"),
    };
    QStringList text{QStringLiteral("第 %1 条").arg(index)};
    const int count = 2 + int(random.bounded(5));
    for (int i = 0; i < count; ++i)
        text << lines[int(random.bounded(lines.size()))];
    return text.join(QLatin1Char('\n'));
}

// Fills the store through the app's own models. The container is local, so this process no longer
// holds it when the measured program starts.
bool makeLargeStore(const Sandbox& sandbox) {
    QDir().mkpath(QFileInfo(sandbox.storePath()).absolutePath());
    QString error;
    std::unique_ptr<ModelContainer> container =
        QuillmereSchema::openContainer(sandbox.storePath(), &error);
    if (!container) {
        std::fprintf(stderr, "cannot make the store: %s\n", qPrintable(error));
        return false;
    }
    ModelContext* context = container->mainContext();
    // The fixed seed gives the same texts and photo bytes in each run of the bench; only the photo
    // names and the dates differ.
    QRandomGenerator random(42);
    QList<Notebook*> notebooks;
    static const QStringList icons{QStringLiteral("book.fill"), QStringLiteral("heart.fill"),
                                   QStringLiteral("star.fill"), QStringLiteral("leaf.fill")};
    // The pointers that insert() returns are kept, because the entries below are linked to these
    // notebooks.
    for (int i = 0; i < kNotebooks; ++i)
        notebooks << context->insert(
            std::make_unique<Notebook>(QStringLiteral("笔记本 %1").arg(i + 1),
                                       QStringLiteral("3498DB"), icons[i % icons.size()], i));

    QStringList photoNames;
    QByteArray bytes(4096, '\0');
    for (int i = 0; i < kPhotos; ++i) {
        const QString name =
            QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".jpg");
        // Writing through the loop detaches the array from any copy that an earlier asset shares,
        // so the buffer can be reused for each photo.
        for (char& byte : bytes)
            byte = char(random.bounded(256));
        context->insert(std::make_unique<PhotoAsset>(name, bytes));
        photoNames << name;
    }
    // 10,000 entries at five a day reach back 2,000 days.
    const QDateTime start = QDateTime::currentDateTimeUtc().addDays(-kEntries / 5);
    for (int i = 0; i < kEntries; ++i) {
        QStringList photos;
        if (i < kPhotos)
            photos << photoNames[i];
        // 17,280 s is a fifth of a day: entry 5 is dated exactly one day after entry 0, and the
        // last entry one step before now.
        const QDateTime created = start.addSecs(qint64(i) * 17280);
        auto* entry = context->insert(std::make_unique<JournalEntry>(
            sampleText(random, i), photos,
            QStringList{QStringLiteral("日常"), QStringLiteral("运动")}, notebooks[i % kNotebooks],
            created, created));
        // Every seventh entry has a comment and every eleventh a reflection, so entries 0, 77, 154
        // and so on have both.
        if (i % 7 == 0)
            entry->setComments({QStringLiteral("补记：后来又想到一些事。")});
        if (i % 11 == 0)
            entry->setAiReflectText(QStringLiteral("这是一段 AI 的回顾。"));
    }
    // A single save at the end writes all the inserts together.
    if (!context->save()) {
        std::fprintf(stderr, "cannot save the store: %s\n", qPrintable(context->lastError()));
        return false;
    }
    return true;
}

// Milliseconds from starting the process to its "first frame drawn" line.
std::optional<double> timeToFirstFrame(const Sandbox& sandbox, const QString& idiom) {
    // Starts from the caller's environment and replaces only what must differ, so that the program
    // reads and writes inside the sandbox and needs no display.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_DATA_HOME"), sandbox.data());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), sandbox.root + QStringLiteral("/config"));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), sandbox.root + QStringLiteral("/cache"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("QUILLMERE_REPORT_FIRST_FRAME"), QStringLiteral("1"));
    QProcess process;
    process.setProcessEnvironment(environment);
    // Keeps error output apart from the text searched for the line, and leaves it to be printed on
    // failure.
    process.setProcessChannelMode(QProcess::SeparateChannels);
    const QStringList arguments{QStringLiteral("--screenshot"),
                                sandbox.root + QStringLiteral("/shot.png"),
                                QStringLiteral("--idiom"), idiom};
    QElapsedTimer clock;
    // Started before the process, so creating and loading it is part of the figure.
    clock.start();
    // QUILLMERE_BINARY must be defined by the build as a string literal, since QStringLiteral
    // accepts nothing else.
    process.start(QStringLiteral(QUILLMERE_BINARY), arguments);
    std::optional<double> result;
    QByteArray output;
    // The 30 s limit applies to each wait for output, not to the whole run. The wait also ends
    // when the process exits.
    while (!result && process.waitForReadyRead(30000)) {
        // Output is collected because the line may arrive in several parts.
        output += process.readAllStandardOutput();
        if (output.contains("first frame drawn"))
            result = clock.nsecsElapsed() / 1e6;
    }
    // The time is already taken here. Waiting for the exit keeps the rest of this run from
    // overlapping the next one and makes the exit code available.
    process.waitForFinished(30000);
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        std::fprintf(stderr, "quillmere failed: %s\n", process.readAllStandardError().constData());
        return std::nullopt;
    }
    return result;
}

// One failed run discards the whole series, so a median never rests on fewer than `runs` times.
// `runs` must be at least 1.
std::optional<double> median(const Sandbox& sandbox, const QString& idiom, int runs) {
    QList<double> times;
    for (int i = 0; i < runs; ++i) {
        const std::optional<double> time = timeToFirstFrame(sandbox, idiom);
        if (!time)
            return std::nullopt;
        times << *time;
    }
    std::sort(times.begin(), times.end());
    // Five runs give index 2, the middle one; an even number gives the upper of the two middle
    // times, index 2 of four.
    return times[times.size() / 2];
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    int runs = 5;
    // `--runs` as the last argument has no value and leaves the default of 5. Text that is no
    // number converts to 0 and is raised to 1.
    if (const qsizetype at = arguments.indexOf(QStringLiteral("--runs"));
        at >= 0 && at + 1 < arguments.size())
        runs = std::max(1, arguments[at + 1].toInt());
    const bool keep = arguments.contains(QStringLiteral("--keep"));

    QTemporaryDir emptyDir(QDir::tempPath() + QStringLiteral("/quillmere-bench-empty-XXXXXX"));
    QTemporaryDir largeDir(QDir::tempPath() + QStringLiteral("/quillmere-bench-large-XXXXXX"));
    // These folders are deleted when main() returns, on the failure paths too, unless --keep is
    // given.
    emptyDir.setAutoRemove(!keep);
    largeDir.setAutoRemove(!keep);
    const Sandbox empty{emptyDir.path()};
    const Sandbox large{largeDir.path()};

    QElapsedTimer making;
    making.start();
    if (!makeLargeStore(large))
        return 1;
    // Covers opening, filling and saving the large store, before any program is started.
    std::printf("store_creation: %.0f ms\n", making.nsecsElapsed() / 1e6);
    if (keep)
        std::printf("large store: XDG_DATA_HOME=%s\nempty store: XDG_DATA_HOME=%s\n",
                    qPrintable(large.data()), qPrintable(empty.data()));

    // One unmeasured start each, so both measure with warm file caches.
    timeToFirstFrame(empty, QStringLiteral("pad"));
    timeToFirstFrame(large, QStringLiteral("pad"));

    // The four series run one after another, so no two started programs compete for the machine.
    // With the default that is 20 measured starts.
    const auto emptyPhone = median(empty, QStringLiteral("phone"), runs);
    const auto largePhone = median(large, QStringLiteral("phone"), runs);
    const auto emptyPad = median(empty, QStringLiteral("pad"), runs);
    const auto largePad = median(large, QStringLiteral("pad"), runs);
    // A ratio needs both of its medians, so one failed series ends the bench before any start-up
    // figure is printed.
    if (!emptyPhone || !largePhone || !emptyPad || !largePad)
        return 1;
    std::printf("startup_empty_phone: %.1f ms\n", *emptyPhone);
    std::printf("startup_large_phone: %.1f ms\n", *largePhone);
    std::printf("startup_empty_pad: %.1f ms\n", *emptyPad);
    // Large over empty: 300 ms against 200 ms prints 1.50 x.
    std::printf("startup_large_to_empty_ratio_phone: %.2f x\n", *largePhone / *emptyPhone);
    std::printf("startup_large_to_empty_ratio_pad: %.2f x\n", *largePad / *emptyPad);
    std::printf("startup_large_pad: %.1f ms\n", *largePad);
    return 0;
}

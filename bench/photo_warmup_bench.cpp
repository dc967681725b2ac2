// The photo warm-up of a first start after a restore: N photo records and no
// photo files. Times the warm-up done all at once on the main thread and the
// background one the start uses, and how long the main thread's event loop
// was held up at most while the background one ran.
//
//   photo_warmup_bench [--records N]   (default 2000)
#include <cstdio>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QUuid>

#include <sqlite3.h>

#include "models/PhotoStorage.h"
#include "models/PhotoWarmup.h"
#include "models/QuillmereSchema.h"
#include "platform/files/Paths.h"
#include "store/ModelContext.h"

namespace {

// Records straight into the file (a save would flush each blob to disk,
// which only makes the set-up slow).
bool makeRecords(const QString& storePath, int count) {
    { auto container = QuillmereSchema::openContainer(storePath, nullptr); }
    const QString blobs =
        QFileInfo(storePath).absolutePath() + QStringLiteral("/default_SUPPORT/_EXTERNAL_DATA/");
    sqlite3* db = nullptr;
    if (sqlite3_open(storePath.toUtf8().constData(), &db) != SQLITE_OK)
        return false;
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO PhotoAsset (id, data, createdAt) VALUES (?1, ?2, ?3)", -1,
                       &insert, nullptr);
    const QByteArray bytes(60 * 1024, 'j');
    for (int i = 0; i < count; ++i) {
        const QByteArray blob =
            QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toUtf8();
        QFile file(blobs + QString::fromUtf8(blob));
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            return false;
        const QByteArray name = blob + ".jpg";
        sqlite3_bind_text(insert, 1, name.constData(), int(name.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 2, blob.constData(), int(blob.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 3, "2026-01-01T00:00:00.000Z", -1, SQLITE_STATIC);
        sqlite3_step(insert);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    const bool ok = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication application(argc, argv);
    int records = 2000;
    const QStringList arguments = application.arguments();
    if (arguments.size() == 3 && arguments[1] == QLatin1String("--records"))
        records = arguments[2].toInt();
    QTemporaryDir root;
    qputenv("XDG_DATA_HOME", (root.path() + QStringLiteral("/data")).toUtf8());
    QCoreApplication::setApplicationName(QStringLiteral("Quillmere"));
    QCoreApplication::setOrganizationName(QStringLiteral("Quillmere"));
    QDir().mkpath(Paths::applicationSupportDirectory());
    const QString storePath = Paths::defaultStorePath();
    if (!makeRecords(storePath, records)) {
        std::fprintf(stderr, "cannot make the records\n");
        return 1;
    }
    QString error;
    auto container = QuillmereSchema::openContainer(storePath, &error);
    if (!container) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    PhotoStorage::setModelContext(container->mainContext());
    std::printf("records: %d\n", records);

    // All at once on the main thread.
    QElapsedTimer timer;
    timer.start();
    PhotoStorage::warmup();
    const double allAtOnce = double(timer.nsecsElapsed()) / 1e6;
    std::printf("warmup_on_main_thread: %.0f ms\n", allAtOnce);
    QDir(PhotoStorage::photosDirectory()).removeRecursively();

    // In the background, while a 1 ms timer measures the event loop's gaps.
    qint64 longestGap = 0;
    QElapsedTimer sinceTick;
    QTimer ticker;
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        longestGap = std::max(longestGap, sinceTick.nsecsElapsed());
        sinceTick.restart();
    });
    timer.restart();
    sinceTick.start();
    ticker.start();
    PhotoWarmup* warmup = PhotoStorage::startWarmup();
    const double startCall = double(timer.nsecsElapsed()) / 1e6;
    QObject::connect(warmup, &PhotoWarmup::finished, &application, &QCoreApplication::quit);
    application.exec();
    const double background = double(timer.nsecsElapsed()) / 1e6;
    std::printf("warmup_start_call: %.2f ms\n", startCall);
    std::printf("warmup_in_background_total: %.0f ms\n", background);
    std::printf("main_thread_blocked_ratio: %.4f\n", double(longestGap) / 1e6 / allAtOnce);
    std::printf("longest_main_thread_stall_during_warmup: %.1f ms\n", double(longestGap) / 1e6);
    return 0;
}

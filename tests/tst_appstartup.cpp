// The app binary itself: a store that cannot be opened stops it with the
// message, --screenshot draws the first window to a PNG, the launch task
// writes out photos that exist only as records, and the first frame does not
// wait for a keyring that does not answer.
#include <QImage>
#include <QProcess>
#include <QScopeGuard>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <sqlite3.h>

#include "SecretServiceStandIn.h"
#include "TestFiles.h"
#include "TestSandbox.h"
#include "app/SingleInstance.h"
#include "models/Notebook.h"
#include "models/PhotoAsset.h"
#include "models/QuillmereSchema.h"
#include "store/ModelContext.h"

namespace {

// The defaults describe a run that never came to an end: a program that times out or fails to
// start is returned with exit code -1 and CrashExit, so a check for NormalExit fails on it.
struct Run {
    int exitCode = -1;
    QProcess::ExitStatus status = QProcess::CrashExit;
    QString standardError;
};

} // namespace

// The private slots run in the order declared. A slot ending in _data supplies the rows for the
// slot of the same name, and init() goes before each row as well as before each plain test.
class AppStartupTest : public QObject {
    Q_OBJECT
public:
    // Qt Test calls this before it creates the application object, so the sandbox is in place
    // before a test or Qt itself looks up a path.
    static void initMain() { TestSandbox::install(); }

private slots:
    void init();
    void storeThatCannotOpenStopsTheApp_data();
    void storeThatCannotOpenStopsTheApp();
    void screenshotDrawsTheFirstWindow_data();
    void screenshotDrawsTheFirstWindow();
    void launchTaskWritesOutRecordOnlyPhotos();
    void badArgumentsAreRefused();
    void readmeRunCommandStartsTheApp();
    void secondCopyOnOneStoreIsRefused();
    void refusedCopyAsksTheRunningOneForward();
    void firstFrameDoesNotWaitForTheKeychain_data();
    void firstFrameDoesNotWaitForTheKeychain();

private:
    // Has to agree with environment(), which points XDG_DATA_HOME at the "data" folder: the tests
    // prepare and inspect the store here in their own process, and the child process must find the
    // same file.
    QString storePath() const {
        return m_dir->path() + QStringLiteral("/data/Quillmere/Quillmere/default.store");
    }
    Run run(const QStringList& arguments);
    Run runProgram(const QString& program, const QStringList& arguments, int timeoutMs);
    QProcessEnvironment environment() const;

    std::unique_ptr<QTemporaryDir> m_dir;
};

// Each test and each data row gets a folder of its own, and replacing m_dir deletes the one before
// it with all that the previous run left there.
void AppStartupTest::init() {
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // Some tests write the store file directly, and QFile does not create missing parent folders.
    QVERIFY(QDir().mkpath(QFileInfo(storePath()).absolutePath()));
}

// Starts from the variables of the test process as they are at the moment of the call, so a
// qputenv() made earlier in a test reaches the child too. The home and XDG folders are then
// replaced by ones inside m_dir.
QProcessEnvironment AppStartupTest::environment() const {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const QList<std::pair<QString, QString>> folders{{"HOME", "home"},
                                                     {"XDG_DATA_HOME", "data"},
                                                     {"XDG_CONFIG_HOME", "config"},
                                                     {"XDG_CACHE_HOME", "cache"}};
    for (const auto& [name, folder] : folders) {
        const QString path = m_dir->filePath(folder);
        QDir().mkpath(path);
        environment.insert(name, path);
    }
    // The offscreen platform lets the app draw its windows on a machine without a display.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // A value set in the shell that runs the tests must not leak in: the rows without --idiom
    // expect the app's default layout.
    environment.remove(QStringLiteral("QUILLMERE_IDIOM"));
    return environment;
}

Run AppStartupTest::run(const QStringList& arguments) {
    return runProgram(QStringLiteral(QUILLMERE_BINARY), arguments, 30000);
}

Run AppStartupTest::runProgram(const QString& program, const QStringList& arguments,
                               int timeoutMs) {
    QProcess process;
    process.setProcessEnvironment(environment());
    process.start(program, arguments);
    Run result;
    // False for a program that did not start as well as for one still running at the limit. It is
    // killed and waited for, so that no child outlives the call, and the untouched defaults of Run
    // are returned.
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        return result;
    }
    result.exitCode = process.exitCode();
    result.status = process.exitStatus();
    // Read after the end of the process, so this is the whole of its error output and not a first
    // part of it.
    result.standardError = QString::fromUtf8(process.readAllStandardError());
    return result;
}

void AppStartupTest::storeThatCannotOpenStopsTheApp_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("garbage file, tablet") << "garbage" << QStringList();
    QTest::newRow("garbage file, phone") << "garbage" << QStringList{"--idiom", "phone"};
    QTest::newRow("newer schema version") << "version" << QStringList();
}

void AppStartupTest::storeThatCannotOpenStopsTheApp() {
    QFETCH(QString, kind);
    QFETCH(QStringList, arguments);
    QByteArray contents;
    if (kind == QLatin1String("garbage")) {
        // Lacks the header that SQLite files begin with, so it cannot be read as a database.
        contents = QByteArray(16384, 'x');
        QFile file(storePath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(contents);
    } else {
        // The container is a temporary inside its own braces and is gone before sqlite3_open()
        // below, so the version is changed in a store this process no longer holds open through
        // it.
        QString error;
        { QVERIFY(QuillmereSchema::openContainer(storePath(), &error)); }
        sqlite3* db = nullptr;
        QCOMPARE(sqlite3_open(storePath().toUtf8().constData(), &db), SQLITE_OK);
        QCOMPARE(sqlite3_exec(db, "UPDATE Z_METADATA SET value='2.0.0' WHERE key='schemaVersion'",
                              nullptr, nullptr, nullptr),
                 SQLITE_OK);
        sqlite3_close(db);
    }

    const Run result = run(arguments);
    // Comes before the exit code check for a reason: a run that timed out carries -1, which would
    // pass as "not zero" on its own.
    QCOMPARE(result.status, QProcess::NormalExit);
    QVERIFY(result.exitCode != 0);
    QVERIFY2(result.standardError.contains(QStringLiteral("初始化 ModelContainer 失败: ")),
             qPrintable(result.standardError));
    // Still empty for the "version" row, which changes the store through SQLite and has no fixed
    // bytes to compare with.
    if (!contents.isEmpty()) {
        QFile file(storePath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), contents); // no fallback store replaced it
    }
}

void AppStartupTest::screenshotDrawsTheFirstWindow_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QPoint>("probe");
    QTest::addColumn<QColor>("colour");
    // The phone list's backdrop is black; the tablet's empty detail column
    // shows the default theme's background.
    QTest::newRow("phone") << QStringList{"--idiom", "phone"} << QSize(390, 844) << QPoint(5, 400)
                           << QColor(0, 0, 0);
    QTest::newRow("tablet") << QStringList() << QSize(1180, 820) << QPoint(1100, 700)
                            << QColor(0xFA, 0xF6, 0xF1);
    // The probe moves with the size: (850, 650) lies 50 pixels from the right and bottom edges of
    // a 900x700 window, while the tablet row's (1100, 700) would fall outside it.
    QTest::newRow("tablet, own size") << QStringList{"--size", "900x700"} << QSize(900, 700)
                                      << QPoint(850, 650) << QColor(0xFA, 0xF6, 0xF1);
}

void AppStartupTest::screenshotDrawsTheFirstWindow() {
    QFETCH(QStringList, arguments);
    QFETCH(QSize, size);
    QFETCH(QPoint, probe);
    QFETCH(QColor, colour);
    const QString png = m_dir->filePath(QStringLiteral("shot.png"));
    // With --screenshot the app ends by itself after writing the picture, which is what lets run()
    // return before its 30 second limit.
    const Run result = run(QStringList{QStringLiteral("--screenshot"), png} + arguments);
    QCOMPARE(result.status, QProcess::NormalExit);
    QCOMPARE(result.exitCode, 0);
    const QImage image(png);
    QVERIFY(!image.isNull());
    QCOMPARE(image.size(), size);
    // QColor made from a pixel value ignores the alpha channel, so the red, green and blue parts
    // are what is compared, with no tolerance.
    QCOMPARE(QColor(image.pixel(probe)), colour);
}

void AppStartupTest::launchTaskWritesOutRecordOnlyPhotos() {
    // Need not be a readable picture, since the test compares the file with the record byte for
    // byte. The space after \xD8 also ends the hex escape.
    const QByteArray bytes("\xFF\xD8 not really a jpeg");
    {
        QString error;
        // The container lives in this block alone, so the record is saved and the store released
        // before the app starts on it.
        auto container = QuillmereSchema::openContainer(storePath(), &error);
        QVERIFY(container);
        container->mainContext()->insert(
            std::make_unique<PhotoAsset>(QStringLiteral("synced.jpg"), bytes));
        QVERIFY(container->mainContext()->save());
    }
    const Run result =
        run({QStringLiteral("--screenshot"), m_dir->filePath(QStringLiteral("s.png"))});
    QCOMPARE(result.exitCode, 0);
    // The file takes its name from the record, in a Documents/Photos folder beside the store.
    QFile photo(m_dir->path() +
                QStringLiteral("/data/Quillmere/Quillmere/Documents/Photos/synced.jpg"));
    QVERIFY(photo.open(QIODevice::ReadOnly));
    QCOMPARE(photo.readAll(), bytes);
}

void AppStartupTest::badArgumentsAreRefused() {
    const Run result = run({QStringLiteral("--size"), QStringLiteral("huge")});
    QCOMPARE(result.status, QProcess::NormalExit);
    QCOMPARE(result.exitCode, 2);
    QVERIFY(result.standardError.contains(QStringLiteral("--size")));
    // init() creates the store's folder but not the file, so a file found here could only come
    // from the app.
    QVERIFY(!QFile::exists(storePath())); // nothing was opened
}

// The README's run command, as a new user types it, reaches the app: it is
// pointed at this test's own build (already configured and built), so it
// only checks that the app is up to date before starting it.
void AppStartupTest::readmeRunCommandStartsTheApp() {
    QFile readme(QStringLiteral(QUILLMERE_SOURCE_DIR "/README.md"));
    QVERIFY(readme.open(QIODevice::ReadOnly | QIODevice::Text));
    QString command;
    for (const QString& line : QString::fromUtf8(readme.readAll()).split(u'\n')) {
        // Both conditions are needed to pick the line that carries a trailing remark.
        // "scripts/run.sh  # start it" gives "scripts/run.sh" once the part from the # on is cut
        // and the spaces trimmed.
        if (line.startsWith(QStringLiteral("scripts/run.sh")) && line.contains(u'#')) {
            command = line.section(u'#', 0, 0).trimmed();
            break;
        }
    }
    // Also guards the use below, where the command becomes part of a program path: arguments in it
    // would be taken as part of the file name. If no line matched, the command is empty and fails
    // here.
    QCOMPARE(command, QStringLiteral("scripts/run.sh"));

    // Must be set before runProgram(), which copies this process's variables, and is unset before
    // the checks, since a failed check returns at once and would leave it set for the tests that
    // follow.
    qputenv("QUILLMERE_BUILD_DIR", QByteArrayLiteral(QUILLMERE_BUILD_DIR));
    const QString png = m_dir->filePath(QStringLiteral("readme.png"));
    // Three minutes instead of the usual 30 seconds, because the script looks over the build
    // before it starts the app.
    const Run result = runProgram(
        QStringLiteral(QUILLMERE_SOURCE_DIR "/") + command,
        {QStringLiteral("--idiom"), QStringLiteral("phone"), QStringLiteral("--screenshot"), png},
        180000);
    qunsetenv("QUILLMERE_BUILD_DIR");
    QCOMPARE(result.status, QProcess::NormalExit);
    QVERIFY2(result.exitCode == 0, qPrintable(result.standardError));
    const QImage image(png);
    QVERIFY(!image.isNull());
    QCOMPARE(image.size(), QSize(390, 844));
    // The phone's notebook list: a black backdrop and the default theme's
    // white title drawn on it.
    QCOMPARE(QColor(image.pixel(5, 400)), QColor(0, 0, 0));
    // Counts the bright pixels in the top 200 rows. Of 390 x 200 = 78000 pixels more than 100 must
    // be lighter than 200, which a plain black backdrop cannot reach.
    int light = 0;
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < image.width(); ++x)
            light += qGray(image.pixel(x, y)) > 200;
    QVERIFY2(light > 100, "no title drawn on the list");
}

// A second copy on the store the first has open is refused before it
// touches anything; once the first is gone (even killed), a copy starts.
void AppStartupTest::secondCopyOnOneStoreIsRefused() {
    {
        QString error;
        auto container = QuillmereSchema::openContainer(storePath(), &error);
        QVERIFY(container);
        // A notebook to recognise the store by: its name is looked for at the end, after one copy
        // was refused and another killed.
        container->mainContext()->insert(std::make_unique<Notebook>(
            QStringLiteral("先来的"), QStringLiteral("FF8C00"), QStringLiteral("book.fill"), 0));
        QVERIFY(container->mainContext()->save());
    }
    // If a check fails and the test returns early, the destructor of QProcess kills the running
    // copy.
    QProcess first;
    QProcessEnvironment firstEnvironment = environment();
    firstEnvironment.insert(QStringLiteral("QUILLMERE_REPORT_FIRST_FRAME"), QStringLiteral("1"));
    first.setProcessEnvironment(firstEnvironment);
    first.start(QStringLiteral(QUILLMERE_BINARY), QStringList());
    QVERIFY(first.waitForStarted());
    QByteArray firstOutput;
    // The condition is evaluated again and again and each read empties the pipe, so the pieces are
    // collected in firstOutput. A line that arrives in two halves is still found.
    QTRY_VERIFY2_WITH_TIMEOUT(
        (firstOutput += first.readAllStandardOutput()).contains("first frame drawn"),
        qPrintable(first.readAllStandardError()), 20000);
    const QString folder = QFileInfo(storePath()).absolutePath();
    // Maps each file name in the store's folder to its contents, so a file added, removed or
    // changed by the second copy makes the two maps differ.
    const auto storeFiles = [&] {
        QMap<QString, QByteArray> files;
        for (const QString& name : QDir(folder).entryList(QDir::Files))
            files[name] = TestFiles::read(folder + '/' + name);
        return files;
    };
    // Taken once the first copy has drawn its frame, and compared while that copy is still
    // running.
    const QMap<QString, QByteArray> before = storeFiles();

    // Started without --screenshot, so it ends in time only by being refused. A copy that opened
    // its window would be killed at the limit and fail the NormalExit check.
    const Run second = run({});
    QCOMPARE(second.status, QProcess::NormalExit);
    QVERIFY(second.exitCode != 0);
    QVERIFY2(second.standardError.contains(QStringLiteral("Quillmere 已在运行")),
             qPrintable(second.standardError));
    QCOMPARE(storeFiles(), before); // the second copy touched nothing
    QCOMPARE(first.state(), QProcess::Running);

    // A crashed first copy leaves its lock behind; the next start takes it over.
    first.kill();
    QVERIFY(first.waitForFinished());
    QVERIFY(QFile::exists(storePath() + ".lock"));
    const Run third =
        run({QStringLiteral("--screenshot"), m_dir->filePath(QStringLiteral("s.png"))});
    QCOMPARE(third.exitCode, 0);
    QString error;
    auto container = QuillmereSchema::openContainer(storePath(), &error);
    QVERIFY2(container, qPrintable(error));
    // Shows that the third copy went on with the same store and did not begin an empty one.
    QCOMPARE(container->mainContext()->fetch<Notebook>()->value(0)->name(),
             QStringLiteral("先来的"));
}

void AppStartupTest::refusedCopyAsksTheRunningOneForward() {
    // Neither init() nor this test creates the "other" folder, so acquire() has to manage without
    // finding it there.
    const QString store = m_dir->filePath(QStringLiteral("other/default.store"));
    SingleInstance running(store);
    QCOMPARE(running.acquire(), SingleInstance::Result::Acquired);
    // Connected before the request is made, as a spy records nothing emitted earlier.
    QSignalSpy forward(&running, &SingleInstance::comeForwardRequested);
    SingleInstance refused(store);
    QCOMPARE(refused.acquire(), SingleInstance::Result::HeldByAnother);
    QVERIFY(refused.askRunningCopyToComeForward());
    // wait() runs the event loop and counts signals emitted from then on, so the request has to
    // arrive through the loop, after the asking call has returned.
    QVERIFY(forward.wait(5000));
    // Another store is another journal: its copy may run beside this one.
    SingleInstance elsewhere(m_dir->filePath(QStringLiteral("third/default.store")));
    QCOMPARE(elsewhere.acquire(), SingleInstance::Result::Acquired);
}

void AppStartupTest::firstFrameDoesNotWaitForTheKeychain_data() {
    QTest::addColumn<QString>("legacyKey");
    // An empty key means that no settings file is written and the app starts without an older key.
    QTest::newRow("key in the keyring") << QString();
    QTest::newRow("key of an older version") << QStringLiteral("sk-legacy");
}

// The keyring holds the app's read until the first frame is drawn, and only
// then answers: the answer still reaches the app (its reason on standard
// error), so the frame came while the read was under way.
void AppStartupTest::firstFrameDoesNotWaitForTheKeychain() {
    QFETCH(QString, legacyKey);
    if (!legacyKey.isEmpty()) {
        // Lies under the folder that environment() gives as XDG_CONFIG_HOME. The object goes out
        // of scope before the app starts, and its destructor writes the value to disk.
        QSettings defaults(m_dir->filePath(QStringLiteral("config/Quillmere/Quillmere.conf")),
                           QSettings::IniFormat);
        defaults.setValue(QStringLiteral("ai_apiKey"), legacyKey);
    }
    // Declared before the app's process, so it is destroyed after it: the app is stopped while its
    // bus still exists.
    SecretServiceStandIn keyring(QStringLiteral(SECRET_SERVICE_STANDIN));
    QVERIFY(keyring.start());
    QProcess app;
    QProcessEnvironment appEnvironment = environment();
    appEnvironment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), keyring.address());
    appEnvironment.insert(QStringLiteral("QUILLMERE_REPORT_FIRST_FRAME"), QStringLiteral("1"));
    app.setProcessEnvironment(appEnvironment);
    app.start(QStringLiteral(QUILLMERE_BINARY), QStringList());
    QVERIFY(app.waitForStarted());
    // Without --screenshot the app does not end by itself, so it is stopped on each way out of the
    // test, a failed check included.
    const auto stop = qScopeGuard([&app] {
        app.kill();
        app.waitForFinished();
    });

    QVERIFY(keyring.waitForCall());
    QByteArray output;
    // No answer has been sent yet, so an app that blocked on the reply would never print the line
    // and the wait would run out after 60 seconds.
    QTRY_VERIFY_WITH_TIMEOUT((output += app.readAllStandardOutput()).contains("first frame drawn"),
                             60000);
    const QString reason =
        QStringLiteral("Object does not exist at path “/org/freedesktop/secrets/collection/login”");
    // Sent after the frame was seen. Reversing these two steps would let an app that waits for the
    // keyring pass.
    keyring.answerWithError(QStringLiteral("org.freedesktop.DBus.Error.UnknownObject"), reason);
    QByteArray errors;
    QTRY_VERIFY2_WITH_TIMEOUT((errors += app.readAllStandardError()).contains(reason.toUtf8()),
                              errors.constData(), 30000);
    // The error is reported but does not end the app.
    QCOMPARE(app.state(), QProcess::Running);
}

// The test process shows no window of its own, the app being a separate process, so a core
// application is enough. It still provides the event loop that the signal spy needs.
QTEST_GUILESS_MAIN(AppStartupTest)
#include "tst_appstartup.moc"

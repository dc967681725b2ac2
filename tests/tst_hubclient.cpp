// The model-hub client against a stand-in hub on 127.0.0.1: listing, needed
// files only, skipping, resuming, progress, the conversion to GGUF after the
// transfer, failures, hostile names, full disks, cancelling, removal.
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QtTest>

#include "HubStandIn.h"
#include "RefusingPort.h"
#include "ScratchMount.h"
#include "TestFiles.h"
#include "TestSandbox.h"
#include "TinyModelWriter.h"
#include "llm/gguf/GgufConversion.h"
#include "llm/hub/HubClient.h"
#include "llm/hub/HubDownload.h"
#include "llm/hub/ModelFolders.h"
#include "platform/files/Paths.h"

namespace {

using Route = HubStandIn::Route;
using Request = HubStandIn::Request;

// A fixed seed makes the bytes the same on every run, so a failing row can be repeated.
// resumesAPartFile() uses them as the wrong tail of a partial file that is longer than the
// weights.
QByteArray randomBytes(qsizetype size, quint32 seed) {
    QRandomGenerator random(seed);
    // The buffer holds garbage until the loop below has written each byte; bounded(256) gives 0 to
    // 255, so the whole byte range occurs.
    QByteArray bytes(size, Qt::Uninitialized);
    for (char& byte : bytes)
        byte = char(random.bounded(256));
    return bytes;
}

QByteArray listing(const QList<QPair<QString, qint64>>& files) {
    return HubStandIn::listing(files);
}

// Every file and folder under the sandbox, to see that nothing was written.
QStringList sandboxTree() {
    QStringList entries;
    // Hidden entries are included because the completion marker starts with a dot, and System
    // because on Unix that flag is what lists dangling links. Without them something left behind
    // could go unnoticed.
    QDirIterator it(TestSandbox::root(),
                    QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        entries << it.next();
    // The iterator promises no order, and the tests compare two of these lists taken at different
    // times, so both have to be sorted.
    entries.sort();
    return entries;
}

// What one download came to, copied out so that it can be checked after the job itself is gone. A
// job that never finishes leaves ok false and the error empty, which matches neither an expected
// success nor an expected message.
struct Outcome {
    bool ok = false;
    QString error;
    QList<double> progress;
};

// Starts a download and spins the event loop until it reports its end. The signals are connected
// after download() returns, so this relies on a job doing its work from the event loop and not
// inside that call.
Outcome run(HubClient& client, const QString& id) {
    Outcome outcome;
    HubDownload* job = client.download(id);
    QObject::connect(job, &HubDownload::progressChanged, [&](double p) { outcome.progress << p; });
    bool done = false;
    // The error text is read inside the handler, while the job still exists; after finished() the
    // job is deleted and the pointer must not be used.
    QObject::connect(job, &HubDownload::finished, [&, job](bool ok) {
        outcome.ok = ok;
        outcome.error = job->errorText();
        done = true;
    });
    // A timeout only warns here, and the caller's own checks on the outcome then fail. The 20
    // seconds have to stay well above any transfer timeout that a test sets, such as the 300 ms in
    // stalledServerTimesOut().
    if (!QTest::qWaitFor([&] { return done; }, 20000))
        qWarning("download did not finish");
    return outcome;
}

// The one id serves both as part of the hub's paths and as the folder path below the models
// folder, so routes and files on disk stay in step.
const QString kRepo = QStringLiteral("mlx-community/Tiny-Model-4bit");

// The model folders under the sandbox's cache folder.
ModelFolders folders() {
    // Built anew on each call from the current cache folder, so a client and the checks made after
    // it look at the same place without sharing an object.
    return ModelFolders(Paths::cachesDirectory());
}

} // namespace

// The tiny model is made once and kept in memory, and the tests only read it. Hubs and clients are
// local to each test, so the models folder is the main thing carried from one test to the next,
// and init() empties it.
class HubClientTest : public QObject {
    Q_OBJECT
public:
    // Qt Test calls initMain() before it creates the application object, so the sandbox is in
    // place before the first path is asked for.
    static void initMain() { TestSandbox::install(); }

private slots:
    // Runs once, ahead of the _data functions too, which is why those can use m_weights and
    // m_config to work out sizes and messages.
    void initTestCase();
    // Runs before each test function and before each row of a data-driven one, but not between the
    // rounds of a loop inside a test.
    void init();
    void endpointFromEnvironment();
    void repositoryIdsAndFileNames_data();
    void repositoryIdsAndFileNames();
    void downloadsNeededFilesWithProgress();
    void skipsCompleteFilesAndRedownloadsWrongSizes();
    void resumesAPartFile_data();
    void resumesAPartFile();
    void followsRedirectToAnotherHost();
    void failures_data();
    void failures();
    void stalledServerTimesOut();
    void refusesAModelItCannotRunBeforeItsWeights_data();
    void refusesAModelItCannotRunBeforeItsWeights();
    void hostileRepositoryIdsWriteNothing_data();
    void hostileRepositoryIdsWriteNothing();
    void hostileListedNamesWriteNothing_data();
    void hostileListedNamesWriteNothing();
    void loadsOfflineOnlyAfterACompleteDownload();
    void completeDownloadLoadsWhateverTheHubAnswers_data();
    void completeDownloadLoadsWhateverTheHubAnswers();
    void sameRepositoryTwiceIsOneDownload();
    void removeModelRemovesOnlyThatFolder();
    void removeModelStopsItsDownload();
    void downloadAfterRemoveStartsAfresh();
    void cancelledDownloadLeavesNothing_data();
    void cancelledDownloadLeavesNothing();
    void cancelledDownloadKeepsACompleteModel();
    void oversizedFilesAreRefused();
    void fullDiskEndsTheDownload();
    void conversionFailureKeepsNoGguf();
    void earlierDownloadConvertsOffline();

private:
    void serveTinyModel(HubStandIn& hub, bool withSizes = true);
    void serveOversized(HubStandIn& hub, const QString& file, qint64 listedSize, bool withSizes);

    // A tiny model as the 4-bit repositories ship it, and the GGUF it becomes.
    QByteArray m_weights;
    QByteArray m_config;
    // The reference result. Tests compare the downloaded model with it byte for byte, which works
    // only as long as the conversion stays deterministic.
    QByteArray m_gguf;
    // Fixed text, not written by the model writer: 39 bytes, the size the listing gives for
    // tokenizer.json.
    QByteArray m_tokenizer = R"({"model": {"type": "BPE", "vocab": {}}})";
    QByteArray m_nested = R"({"nested": true})";
};

// Writes the model to a scratch folder, takes the files into memory, converts that same folder for
// the reference GGUF and then deletes it. What the tests find later can therefore only come from
// the hub or from files they wrote themselves.
void HubClientTest::initTestCase() {
    TinyModelShape shape;
    shape.modelType = "qwen2";
    // conversionFailureKeepsNoGguf() claims 6001 in the config against this number, so the two
    // have to stay different.
    shape.vocabSize = 6000;
    shape.groupSize = 64;
    const QString source = TestSandbox::root() + "/source/Tiny-Model-4bit";
    QVERIFY(TinyModelWriter(shape).write(source));
    m_weights = TestFiles::read(source + "/model.safetensors");
    m_config = TestFiles::read(source + "/config.json");
    // The resume rows keep 100000 bytes and expect the rest to be fetched, so the weights must be
    // clearly longer than that. A smaller shape would turn those rows into other cases.
    QVERIFY(m_weights.size() > 200000);
    // The conversion is deterministic: the same bytes make the same file.
    const GgufConversion::Result converted = GgufConversion::run(source);
    QVERIFY2(converted.ok, qPrintable(converted.errorText));
    m_gguf = TestFiles::read(converted.ggufPath);
    QVERIFY(QDir(TestSandbox::root() + "/source").removeRecursively());
}

// The folder holds the model converted, its weights gone.
static bool holdsConverted(const QString& dir, const QByteArray& gguf) {
    // Equal bytes prove that the weights arrived in the right order and were converted whole. The
    // "*.part" filter also matches model.gguf.part, so an unfinished conversion counts as a
    // failure; only the top folder is searched, not "sub".
    return TestFiles::read(dir + "/model.gguf") == gguf &&
           !QFileInfo::exists(dir + "/model.safetensors") &&
           QDir(dir).entryList({"*.part"}, QDir::Files).isEmpty();
}

void HubClientTest::init() {
    // A partial file, marker or finished model from an earlier row would turn the next download
    // into a resume or a skip. A folder that does not exist is no problem for removeRecursively().
    QDir(folders().modelsDirectory()).removeRecursively();
}

// Lists the needed files mixed with ones the client should pass over, and gives the needed ones
// their real contents. Tests change single routes afterwards, so this has to be called before
// their own changes or it would overwrite them.
void HubClientTest::serveTinyModel(HubStandIn& hub, bool withSizes) {
    // A size of -1 marks an entry listed without one; then the client cannot compare sizes
    // beforehand and has to rely on what the server says during the transfer.
    const auto sized = [&](qint64 size) { return withSizes ? size : qint64(-1); };
    hub.routes["/api/models/" + kRepo.toUtf8() + "/revision/main"].body =
        listing({{".gitattributes", sized(10)},
                 {"README.md", sized(20)},
                 {"config.json", sized(m_config.size())},
                 {"model.safetensors", sized(m_weights.size())},
                 {"tokenizer.json", sized(m_tokenizer.size())},
                 {"pytorch_model.bin", sized(99)},
                 {"sub/extra.json", sized(m_nested.size())},
                 {"images/logo.png", sized(5)}});
    const QByteArray base = "/" + kRepo.toUtf8() + "/resolve/main/";
    hub.routes[base + "config.json"].body = m_config;
    hub.routes[base + "model.safetensors"].body = m_weights;
    hub.routes[base + "tokenizer.json"].body = m_tokenizer;
    hub.routes[base + "sub/extra.json"].body = m_nested;
    // Given a body so that a client which did ask would get the file; the mistake would then show
    // on disk as well as in the request count.
    hub.routes[base + "README.md"].body = "never asked for";
}

// The tiny model with `file` too large: listed at `listedSize`, or, without
// sizes, sent on and on.
void HubClientTest::serveOversized(HubStandIn& hub, const QString& file, qint64 listedSize,
                                   bool withSizes) {
    // Starts from the normal model so that config.json is valid and passes its own checks; the
    // download must fail on the large file and nothing before it.
    serveTinyModel(hub, withSizes);
    const QByteArray path = "/" + kRepo.toUtf8() + "/resolve/main/" + file.toUtf8();
    if (withSizes) {
        // Only the listing lies about the size; the route keeps its small body. The refusal has to
        // come from the listed number alone, which the tests confirm by counting no request for
        // the file.
        hub.routes["/api/models/" + kRepo.toUtf8() + "/revision/main"].body =
            listing({{"config.json", m_config.size()}, {file, listedSize}});
    } else {
        hub.routes[path].body = QByteArray(1024 * 1024, 'x');
        // One mebibyte is sent over and over, so the transfer ends only when the client gives up,
        // and the test needs no huge buffer in memory.
        hub.routes[path].endless = true;
    }
}

void HubClientTest::endpointFromEnvironment() {
    // The trailing slash is there on purpose: it must be dropped while the "/mirror" path is kept,
    // or paths appended to the endpoint would get a double slash.
    qputenv("HF_ENDPOINT", "http://127.0.0.1:9/mirror/");
    QCOMPARE(HubClient::defaultEndpoint(), QUrl("http://127.0.0.1:9/mirror"));
    qunsetenv("HF_ENDPOINT");
    // The second call has to notice that the variable is gone, so the endpoint cannot be a value
    // remembered from the first call.
    QCOMPARE(HubClient::defaultEndpoint(), QUrl("https://huggingface.co"));
    QCOMPARE(HubClient(folders()).endpoint(), QUrl("https://huggingface.co"));
}

// Each text is judged twice, as a repository id and as a file path. An id is the stricter of the
// two: each valid id here is also a safe path, while "a/b/c" is a fine path but has one part too
// many for an id.
void HubClientTest::repositoryIdsAndFileNames_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("validId");
    QTest::addColumn<bool>("safePath");
    QTest::newRow("catalogue id") << "mlx-community/Qwen2.5-1.5B-Instruct-4bit" << true << true;
    QTest::newRow("underscore") << "a_b/c.d" << true << true;
    QTest::newRow("plain file") << "config.json" << false << true;
    QTest::newRow("parent") << "../x" << false << false;
    QTest::newRow("parent inside") << "owner/../x" << false << false;
    // Two dots inside a name do not climb out of a folder, so the path rule lets them pass; only a
    // component that is ".." is dangerous there. The id rule refuses them all the same.
    QTest::newRow("double dot in name") << "owner/a..b" << false << true;
    QTest::newRow("absolute") << "/abs" << false << false;
    QTest::newRow("backslash") << "a\\b" << false << false;
    QTest::newRow("empty component") << "a//b" << false << false;
    QTest::newRow("trailing slash") << "a/b/" << false << false;
    QTest::newRow("dot") << "owner/." << false << false;
    QTest::newRow("hidden") << "owner/.git" << false << false;
    QTest::newRow("three parts") << "a/b/c" << false << true;
    QTest::newRow("space") << "own er/x" << false << true;
    // On Windows a colon can name a drive or a file stream, so it is refused wherever the test
    // runs.
    QTest::newRow("colon") << "c:/x" << false << false;
    QTest::newRow("control") << "a/b\nc" << false << false;
    // The ".part" ending belongs to unfinished transfers. A listed file of this name would share
    // its place on disk with the partial file of model.safetensors.
    QTest::newRow("part suffix") << "model.safetensors.part" << false << false;
    QTest::newRow("empty") << "" << false << false;
    // 202 characters in all: over the limit for an id, while the path rule has no objection.
    QTest::newRow("too long") << "a/" + QString(200, 'b') << false << true;
}

void HubClientTest::repositoryIdsAndFileNames() {
    QFETCH(QString, text);
    QFETCH(bool, validId);
    QFETCH(bool, safePath);
    QCOMPARE(ModelFolders::isValidRepositoryId(text), validId);
    QCOMPARE(ModelFolders::isSafeFilePath(text), safePath);
    // For "a_b/c.d" this expects "/cache/models/a_b/c.d". An invalid id gives an empty string,
    // which callers have to check before joining anything to it, since "" + "/x" would be a path
    // at the root.
    QCOMPARE(ModelFolders("/cache").modelDirectory(text),
             validId ? "/cache/models/" + text : QString());
    // No cache folder: no folder at the file system's root either.
    QCOMPARE(ModelFolders(QString()).modelDirectory(text), QString());
}

void HubClientTest::downloadsNeededFilesWithProgress() {
    HubStandIn hub;
    serveTinyModel(hub);
    // Paced sending spreads the body over time. Sent in one go, a file this small could arrive in
    // one or two reads, and the count of progress steps below would not be met.
    hub.routes["/" + kRepo.toUtf8() + "/resolve/main/model.safetensors"].paced = true;
    HubClient client(folders());
    client.setEndpoint(hub.url());
    const Outcome outcome = run(client, kRepo);
    QVERIFY2(outcome.ok, qPrintable(outcome.error));

    const QString dir = folders().modelDirectory(kRepo);
    QCOMPARE(TestFiles::read(dir + "/config.json"), m_config);
    QVERIFY(holdsConverted(dir, m_gguf));
    QCOMPARE(TestFiles::read(dir + "/tokenizer.json"), m_tokenizer);
    QCOMPARE(TestFiles::read(dir + "/sub/extra.json"), m_nested);
    for (const char* unwanted : {"README.md", ".gitattributes", "pytorch_model.bin", "images"})
        QVERIFY2(!QFileInfo::exists(dir + "/" + unwanted), unwanted);
    QCOMPARE(QDir(dir).entryList({"*.part"}, QDir::Files), QStringList());
    QCOMPARE(hub.requestsFor("/" + kRepo.toUtf8() + "/resolve/main/README.md"), 0);
    // The blobs parameter makes the hub include file sizes in its listing. The size checks, the
    // skipping and the progress depend on them, so the query has to be part of the very first
    // request.
    QVERIFY(hub.requests.first().target.endsWith("/revision/main?blobs=true"));
    for (const Request& request : hub.requests)
        QVERIFY(!request.headers.contains("authorization"));

    // Progress only grows, in steps, from 0 to exactly 1.
    QVERIFY(outcome.progress.size() > 3);
    // QCOMPARE compares doubles with a tolerance, so this line alone would also accept a value a
    // hair below 1. The count at the end of the test uses plain equality and settles it.
    QCOMPARE(outcome.progress.last(), 1.0);
    for (qsizetype i = 0; i < outcome.progress.size(); ++i) {
        QVERIFY(outcome.progress[i] >= 0 && outcome.progress[i] <= 1);
        if (i > 0)
            QVERIFY(outcome.progress[i] >= outcome.progress[i - 1]);
    }
    // The transfer takes it to 0.85, the conversion from there to 1.
    const double converting = 1.0 - HubDownload::kConversionShare;
    // Values near 0 and the boundary itself are left out, so the five or more steps must come from
    // weights arriving and not from the start or from the switch to converting.
    QVERIFY(std::count_if(outcome.progress.begin(), outcome.progress.end(),
                          [&](double p) { return p > 0.05 && p < converting; }) >= 5);
    QVERIFY(std::count_if(outcome.progress.begin(), outcome.progress.end(),
                          [&](double p) { return p > converting && p < 1.0; }) >= 2);
    // Exactly one report of 1.0, so a listener can take it as the end; an early 1.0 when the
    // transfer is done, followed by more work, would fail here.
    QCOMPARE(outcome.progress.count(1.0), 1);
}

// Four downloads run against one hub, whose request list keeps growing, so the counts further down
// are totals over all runs so far and not counts for one run.
void HubClientTest::skipsCompleteFilesAndRedownloadsWrongSizes() {
    HubStandIn hub;
    serveTinyModel(hub);
    HubClient client(folders());
    client.setEndpoint(hub.url());
    QVERIFY(run(client, kRepo).ok);
    const int firstRun = int(hub.requests.size());

    // All complete: only the listing is asked for.
    Outcome outcome = run(client, kRepo);
    QVERIFY2(outcome.ok, qPrintable(outcome.error));
    QCOMPARE(int(hub.requests.size()), firstRun + 1);
    QCOMPARE(outcome.progress.last(), 1.0);

    // A file whose size differs from the listing is fetched again; the
    // converted weights are not.
    const QString dir = folders().modelDirectory(kRepo);
    // Five bytes in place of the listed 39. The size is what gives the file away: the completion
    // marker of the first run is still there and must not make the client trust it.
    TestFiles::write(dir + "/tokenizer.json", "short");
    outcome = run(client, kRepo);
    QVERIFY2(outcome.ok, qPrintable(outcome.error));
    QCOMPARE(TestFiles::read(dir + "/tokenizer.json"), m_tokenizer);
    QCOMPARE(hub.requestsFor("/" + kRepo.toUtf8() + "/resolve/main/tokenizer.json"), 2);
    // Still one, although model.safetensors is no longer on disk. The client has to accept
    // model.gguf in its place, or each start would fetch the weights again.
    QCOMPARE(hub.requestsFor("/" + kRepo.toUtf8() + "/resolve/main/model.safetensors"), 1);
    QCOMPARE(hub.requestsFor("/" + kRepo.toUtf8() + "/resolve/main/config.json"), 1);

    // A damaged model.gguf is no model: the weights come again and are converted.
    TestFiles::write(dir + "/model.gguf", "GGUF and nothing else");
    outcome = run(client, kRepo);
    QVERIFY2(outcome.ok, qPrintable(outcome.error));
    QVERIFY(holdsConverted(dir, m_gguf));
    // One request from the first run and one from this one; the two runs in between added none.
    QCOMPARE(hub.requestsFor("/" + kRepo.toUtf8() + "/resolve/main/model.safetensors"), 2);
}

// Each row sets what the server can do, whether sizes are listed and how much of the weights is
// already on disk, then names the Range header the first request must carry. Positions count from
// 0, so after 100000 kept bytes the next one wanted is number 100000.
void HubClientTest::resumesAPartFile_data() {
    QTest::addColumn<bool>("serverRanges");
    QTest::addColumn<bool>("listedSizes");
    QTest::addColumn<qsizetype>("kept");        // bytes of the file already in the ".part"
    QTest::addColumn<QByteArray>("rangeAsked"); // "" when no request for the file is expected
    QTest::newRow("range honoured")
        << true << true << qsizetype(100000) << QByteArray("bytes=100000-");
    QTest::newRow("range honoured, no sizes listed")
        << true << false << qsizetype(100000) << QByteArray("bytes=100000-");
    QTest::newRow("range ignored: starts over")
        << false << true << qsizetype(100000) << QByteArray("bytes=100000-");
    // Stopped between the last byte and the rename.
    QTest::newRow("whole part") << true << true << m_weights.size() << QByteArray();
    // Without sizes the server has to say 416; then the file starts over.
    const qsizetype tooLong = m_weights.size() + 1000;
    // The range starts 1000 bytes past the end of the file. Only the first request is compared
    // with it, as a second one has to follow to fetch the file from its start.
    QTest::newRow("part too long, no sizes")
        << true << false << tooLong << "bytes=" + QByteArray::number(tooLong) + '-';
}

void HubClientTest::resumesAPartFile() {
    QFETCH(bool, serverRanges);
    QFETCH(bool, listedSizes);
    QFETCH(qsizetype, kept);
    QFETCH(QByteArray, rangeAsked);
    HubStandIn hub;
    serveTinyModel(hub, listedSizes);
    const QByteArray path = "/" + kRepo.toUtf8() + "/resolve/main/model.safetensors";
    // With ranges off the server answers with the whole file. Appending that to the kept bytes
    // would repeat the first 100000, so the client has to notice and begin the file again.
    hub.routes[path].ranges = serverRanges;
    const QString weights = folders().modelDirectory(kRepo) + "/model.safetensors";
    // Up to the size of the weights this is simply their beginning. For the row that is too long
    // it is all of them plus 1000 random bytes, so keeping any of the excess would spoil the
    // conversion.
    TestFiles::write(weights + ".part", (m_weights + randomBytes(kept, 3)).left(kept));

    HubClient client(folders());
    client.setEndpoint(hub.url());
    const Outcome outcome = run(client, kRepo);
    QVERIFY2(outcome.ok, qPrintable(outcome.error));
    // Resumed at the wrong place, the weights would convert otherwise, or not at all.
    QVERIFY(holdsConverted(folders().modelDirectory(kRepo), m_gguf));
    QList<QByteArray> ranges;
    for (const Request& request : hub.requests) {
        // Other files are requested as well, so only the weights count. A request without a Range
        // header adds an empty entry, which keeps "asked for the whole file" apart from "not asked
        // at all".
        if (request.target == path)
            ranges << request.headers.value("range");
    }
    if (rangeAsked.isEmpty())
        QCOMPARE(ranges, QList<QByteArray>());
    else
        QCOMPARE(ranges.first(), rangeAsked);
    if (listedSizes) // the kept bytes count as done from the start
        QVERIFY(outcome.progress.first() > 0.2);
}

void HubClientTest::followsRedirectToAnotherHost() {
    HubStandIn hub;
    HubStandIn cdn;
    serveTinyModel(hub);
    const QByteArray path = "/" + kRepo.toUtf8() + "/resolve/main/model.safetensors";
    // Route is filled by position here, so a change in the order of its members would change the
    // meaning of this line without an error where the types still fit. The last value is the
    // address the hub redirects to.
    hub.routes[path] = Route{302, {}, true, -1, false, cdn.url().toEncoded() + "/blobs/abc"};
    cdn.routes["/blobs/abc"].body = m_weights;
    // Resuming works across the redirect too.
    const QString weights = folders().modelDirectory(kRepo) + "/model.safetensors";
    TestFiles::write(weights + ".part", m_weights.left(5000));

    HubClient client(folders());
    client.setEndpoint(hub.url());
    const Outcome outcome = run(client, kRepo);
    QVERIFY2(outcome.ok, qPrintable(outcome.error));
    QVERIFY(holdsConverted(folders().modelDirectory(kRepo), m_gguf));
    QCOMPARE(cdn.requests.size(), 1);
    // The header has to be carried over to the second host. Without it the whole file would come,
    // and 5000 bytes that were already on disk would be fetched again.
    QCOMPARE(cdn.requests.first().headers.value("range"), QByteArray("bytes=5000-"));
    for (const Request& request : cdn.requests + hub.requests)
        QVERIFY(!request.headers.contains("authorization"));
}

// Each row replaces one route of an otherwise working hub, so the expected message can only come
// from that change. The messages are compared in full, so a new wording has to be changed here as
// well.
void HubClientTest::failures_data() {
    QTest::addColumn<QString>("file"); // the route to change ("" for the listing)
    QTest::addColumn<Route>("route");
    QTest::addColumn<QString>("message");
    QTest::newRow("listing missing")
        << "" << Route{404, "{}"} << "找不到模型仓库 " + kRepo + " (HTTP 404)";
    QTest::newRow("listing server error")
        << "" << Route{500, "oops"} << "获取模型文件列表失败 (HTTP 500)";
    QTest::newRow("listing not JSON") << "" << Route{200, "<html>"} << "模型文件列表格式无效";
    QTest::newRow("listing without siblings")
        << "" << Route{200, "{\"id\": 1}"} << "模型文件列表格式无效";
    // A number where the file name should be. One bad entry makes the whole listing invalid; it is
    // not skipped, as that could leave a model with a file missing.
    QTest::newRow("listing with a bad entry")
        << "" << Route{200, "{\"siblings\": [{\"rfilename\": 3}]}"} << "模型文件列表格式无效";
    QTest::newRow("nothing to download") << "" << Route{200, listing({{"README.md", 3}})}
                                         << "模型仓库 " + kRepo + " 中没有可下载的模型文件";
    // Sizes no file can have: refused, never converted to an integer.
    for (const double size : {1e94, -1e94, 1e300, 2.5, -1.0})
        QTest::addRow("listed size %g", size)
            << ""
            << Route{200, "{\"siblings\": [{\"rfilename\": \"config.json\", \"size\": " +
                              QByteArray::number(size, 'g', 17) + "}]}"}
            << "模型文件大小无效: config.json";
    // For files in large file storage the size can stand in a nested "lfs" object, and that number
    // needs the same check. 1e94 is far beyond the largest 64-bit integer, about 9.2e18.
    QTest::newRow("listed LFS size 1e94")
        << ""
        << Route{200,
                 R"({"siblings": [{"rfilename": "model.safetensors", "lfs": {"size": 1e94}}]})"}
        << "模型文件大小无效: model.safetensors";
    QTest::newRow("file missing") << "model.safetensors" << Route{404, "no"}
                                  << "下载失败 (HTTP 404): model.safetensors";
    // Only the cut is set here. The body is still empty with status 200, which failures() takes as
    // a sign to fill in the real weights, so the expected total in the message is their true size.
    Route truncated;
    truncated.sendOnly = 1000;
    QTest::newRow("file truncated")
        << "model.safetensors" << truncated
        << QStringLiteral("下载不完整: model.safetensors (收到 1000 字节，应为 %1 字节)")
               .arg(m_weights.size());
    // The server sends a complete answer of two bytes, so the transfer itself succeeds and only
    // the comparison with the listed size can catch it.
    QTest::newRow("file of another size")
        << "config.json" << Route{200, "{}"} << "文件大小与列表不符: config.json";
    // The connection is closed instead of answered, so there is no HTTP status to report and the
    // message has to give the network's reason.
    Route hangUp;
    hangUp.hangUp = true;
    QTest::newRow("listing: connection closed")
        << "" << hangUp << QString("无法连接模型仓库: 服务器关闭了连接");
    QTest::newRow("file: connection closed")
        << "model.safetensors" << hangUp
        << QString("下载失败: model.safetensors (服务器关闭了连接)");
}

void HubClientTest::failures() {
    QFETCH(QString, file);
    QFETCH(Route, route);
    QFETCH(QString, message);
    HubStandIn hub;
    serveTinyModel(hub);
    if (file.isEmpty()) {
        hub.routes["/api/models/" + kRepo.toUtf8() + "/revision/main"] = route;
    } else {
        // A reference into the hub's own table, so the old body can be read before the assignment
        // below replaces the whole route.
        Route& served = hub.routes["/" + kRepo.toUtf8() + "/resolve/main/" + file.toUtf8()];
        // An empty body with status 200 means the row changes how the file is sent and not what it
        // holds. Without this step the truncated row would have nothing to cut.
        if (route.body.isEmpty() && route.status == 200)
            route.body = served.body;
        served = route;
    }
    HubClient client(folders());
    client.setEndpoint(hub.url());
    const Outcome outcome = run(client, kRepo);
    QVERIFY(!outcome.ok);
    QCOMPARE(outcome.error, message);
    // A failed file never appears as complete.
    if (!file.isEmpty())
        QVERIFY(!QFileInfo::exists(folders().modelDirectory(kRepo) + "/" + file));
}

// Each config is wrong in one way, and its message names that fault, so a row also shows that
// checks made earlier let the config through.
void HubClientTest::refusesAModelItCannotRunBeforeItsWeights_data() {
    QTest::addColumn<QByteArray>("config"); // empty: config.json is not listed
    QTest::addColumn<QString>("message");
    QTest::newRow("unsupported model type")
        << QByteArray(R"({"model_type": "mamba", "hidden_size": 64})") << "不支持的模型架构: mamba";
    // The outer type decides. A text model inside that would be accepted on its own does not make
    // the whole one usable.
    QTest::newRow("nested text model of an unsupported type")
        << QByteArray(R"({"model_type": "llava", "text_config": {"model_type": "llama"}})")
        << "不支持的模型架构: llava";
    QTest::newRow("no model type")
        << QByteArray(R"({"hidden_size": 64})") << "config.json 无效: 缺少字段 model_type";
    QTest::newRow("not JSON") << QByteArray("<html>") << "config.json 无效: 不是 JSON 对象";
    QTest::newRow("no config.json") << QByteArray() << "模型仓库 " + kRepo + " 中没有 config.json";
    // The whole config is read, not only the type.
    QTest::newRow("a dimension missing")
        << QByteArray(R"({"model_type": "qwen2", "hidden_size": 64})")
        << "config.json 无效: 缺少字段 intermediate_size";
    // Starts from the real config and replaces only the quantization, so that 3 bits is the single
    // thing wrong and the fields read before it are all present.
    QJsonObject config = QJsonDocument::fromJson(m_config).object();
    config["quantization"] = QJsonObject{{"group_size", 64}, {"bits", 3}};
    QTest::newRow("3-bit weights")
        << QJsonDocument(config).toJson() << "config.json 无效: 不支持的量化位数 3";
    // Back to 4 bits before the next fault goes in; otherwise the row below would still fail on
    // the bit count and not reach rope_scaling.
    config["quantization"] = QJsonObject{{"group_size", 64}, {"bits", 4}};
    config["rope_scaling"] = QJsonObject{{"rope_type", "llama3"}, {"factor", 8.0}};
    QTest::newRow("llama3 scaling without its fields")
        << QJsonDocument(config).toJson() << "config.json 无效: rope_scaling 缺少 low_freq_factor";
}

// The type is known from config.json alone: nothing else is fetched, and
// nothing stays on disk, not even the folders made for it.
void HubClientTest::refusesAModelItCannotRunBeforeItsWeights() {
    QFETCH(QByteArray, config);
    QFETCH(QString, message);
    HubStandIn hub;
    serveTinyModel(hub);
    const QByteArray listingPath = "/api/models/" + kRepo.toUtf8() + "/revision/main";
    if (config.isEmpty()) {
        hub.routes[listingPath].body = listing(
            {{"model.safetensors", m_weights.size()}, {"tokenizer.json", m_tokenizer.size()}});
    } else {
        // Weights listed before the config, as the hub sorts them for some repositories.
        hub.routes[listingPath].body = listing({{"model-00001.safetensors", m_weights.size()},
                                                {"config.json", config.size()},
                                                {"model.safetensors", m_weights.size()}});
        hub.routes["/" + kRepo.toUtf8() + "/resolve/main/config.json"].body = config;
    }
    // Taken before the client exists, so folders that the client makes on its way count as a
    // difference too.
    const QStringList before = sandboxTree();
    HubClient client(folders());
    client.setEndpoint(hub.url());
    const Outcome outcome = run(client, kRepo);
    QVERIFY(!outcome.ok);
    QCOMPARE(outcome.error, message);
    QStringList asked;
    for (const Request& request : hub.requests)
        asked << QString::fromUtf8(request.target);
    // One request is the listing alone, two are the listing and the config. The weights are listed
    // first in these rows, so a client that fetched in listed order would be caught here.
    QCOMPARE(asked.size(), config.isEmpty() ? 1 : 2);
    if (!config.isEmpty())
        QCOMPARE(asked.last(), "/" + kRepo + "/resolve/main/config.json");
    QCOMPARE(sandboxTree(), before);
}

void HubClientTest::stalledServerTimesOut() {
    HubStandIn hub;
    serveTinyModel(hub);
    hub.stallAfter(HubStandIn::filePath(kRepo, "model.safetensors"), 2000);
    HubClient client(folders());
    client.setEndpoint(hub.url());
    // 300 ms without data is enough to give up. It keeps the test short and stays far below the 20
    // seconds that run() waits, so the failure seen is the client's own.
    client.setTransferTimeout(300);
    const Outcome outcome = run(client, kRepo);
    QVERIFY(!outcome.ok);
    // Only the beginning is compared, since the rest of the message names the expected size, which
    // depends on the generated weights.
    QVERIFY2(outcome.error.startsWith("下载不完整: model.safetensors (收到 2000 字节"),
             qPrintable(outcome.error));
    // What arrived stays for the next attempt.
    QCOMPARE(QFileInfo(folders().modelDirectory(kRepo) + "/model.safetensors.part").size(), 2000);
}

// Climbing, absolute, backslashed and empty ids, together with some of the wrong number of parts.
// "owner/name/../../.." begins like a valid id and would end above the models folder.
void HubClientTest::hostileRepositoryIdsWriteNothing_data() {
    QTest::addColumn<QString>("id");
    for (const char* id : {"../x", "/abs", "a\\b", "owner/../x", "owner/..", "..", "owner", "a/b/c",
                           "", "owner/.", "./x", "owner/name/../../..", "owner/na me"})
        QTest::newRow(id) << QString::fromLatin1(id);
}

void HubClientTest::hostileRepositoryIdsWriteNothing() {
    QFETCH(QString, id);
    HubStandIn hub;
    // The hub is ready to answer for the bad id, so a client that asked would get a usable
    // listing. The refusal has to come from the id itself, before any request is made.
    hub.routes["/api/models/" + id.toUtf8() + "/revision/main"].body =
        listing({{"config.json", 2}});
    const QStringList before = sandboxTree();
    HubClient client(folders());
    client.setEndpoint(hub.url());
    const Outcome outcome = run(client, id);
    QVERIFY(!outcome.ok);
    QCOMPARE(outcome.error, "无效的模型仓库 ID: " + id);
    QCOMPARE(hub.requests.size(), 0);
    QCOMPARE(sandboxTree(), before);
    // Removal has to apply the same rule as downloading. An id that climbs upwards would otherwise
    // delete folders outside the models folder.
    QVERIFY(!client.removeModel(id));
    QCOMPARE(sandboxTree(), before);
}

void HubClientTest::hostileListedNamesWriteNothing_data() {
    QTest::addColumn<QString>("name");
    for (const char* name : {"../evil.json", "/abs/evil.json", "a\\evil.json",
                             "sub/../../evil.json", "./evil.json", "sub//evil.json", ".hidden.json",
                             "c:evil.json", "../../../../../../tmp/evil.safetensors"})
        QTest::newRow(name) << QString::fromLatin1(name);
}

void HubClientTest::hostileListedNamesWriteNothing() {
    QFETCH(QString, name);
    HubStandIn hub;
    serveTinyModel(hub);
    // One good file next to the bad name: the whole download must be refused. Fetching config.json
    // and only leaving out the other would also be wrong, and the request count would show it.
    hub.routes["/api/models/" + kRepo.toUtf8() + "/revision/main"].body =
        listing({{"config.json", m_config.size()}, {name, 4}});
    const QStringList before = sandboxTree();
    HubClient client(folders());
    client.setEndpoint(hub.url());
    const Outcome outcome = run(client, kRepo);
    QVERIFY(!outcome.ok);
    QCOMPARE(outcome.error, "模型文件名不安全: " + name);
    QCOMPARE(sandboxTree(), before);  // not even the model folder
    QCOMPARE(hub.requests.size(), 1); // the listing only
    // sandboxTree() sees nothing outside the sandbox, and the last name aims at the temporary
    // folder, so that place is looked at directly.
    QVERIFY(!QFileInfo::exists(QDir::tempPath() + "/evil.safetensors"));
}

void HubClientTest::loadsOfflineOnlyAfterACompleteDownload() {
    HubStandIn hub;
    serveTinyModel(hub);
    HubClient client(folders());
    client.setEndpoint(hub.url());
    QVERIFY(run(client, kRepo).ok);

    // A port nobody listens on.
    const RefusingPort refusing;
    QVERIFY(refusing.port() != 0);
    // The same client goes on with a new address, so the endpoint has to be read for each download
    // and not fixed when the client is made.
    client.setEndpoint(QUrl(refusing.baseURL()));
    Outcome outcome = run(client, kRepo);
    QVERIFY2(outcome.ok, qPrintable(outcome.error));
    QCOMPARE(outcome.progress.last(), 1.0);

    // A model whose files are incomplete needs the hub.
    QFile::remove(folders().modelDirectory(kRepo) + "/tokenizer.json");
    outcome = run(client, kRepo);
    QVERIFY(!outcome.ok);
    QCOMPARE(outcome.error, QString("无法连接模型仓库: 服务器拒绝连接"));
    outcome = run(client, "someone/never-downloaded");
    QVERIFY(!outcome.ok);
    QCOMPARE(outcome.error, QString("无法连接模型仓库: 服务器拒绝连接"));

    // An address that is no web address at all.
    client.setEndpoint(QUrl("ftp://127.0.0.1"));
    outcome = run(client, kRepo);
    QCOMPARE(outcome.error, QString("模型仓库地址无效: ftp://127.0.0.1"));
}

// Status codes and a page that is no listing. 401 and 404 share a message because the hub may
// answer 401 to a request without a token for a repository that does not exist.
void HubClientTest::completeDownloadLoadsWhateverTheHubAnswers_data() {
    QTest::addColumn<Route>("listingRoute");
    QTest::addColumn<QString>("message"); // when no complete download is there
    QTest::newRow("unavailable") << Route{503, "busy"}
                                 << QString("获取模型文件列表失败 (HTTP 503)");
    QTest::newRow("too many requests")
        << Route{429, "slow down"} << QString("获取模型文件列表失败 (HTTP 429)");
    QTest::newRow("unauthorized") << Route{401, "{}"} << "找不到模型仓库 " + kRepo + " (HTTP 401)";
    QTest::newRow("gone") << Route{404, "{}"} << "找不到模型仓库 " + kRepo + " (HTTP 404)";
    // Status 200 makes this look like success, so only reading the body shows that it is a login
    // page and not a listing.
    QTest::newRow("captive portal page")
        << Route{200, "<html><body>Sign in to the network</body></html>"}
        << QString("模型文件列表格式无效");
}

// The hub answers, but with no usable listing: a complete download still
// loads as it is; without one the hub's answer is the error.
void HubClientTest::completeDownloadLoadsWhateverTheHubAnswers() {
    QFETCH(Route, listingRoute);
    QFETCH(QString, message);
    HubStandIn hub;
    serveTinyModel(hub);
    HubClient client(folders());
    client.setEndpoint(hub.url());
    QVERIFY(run(client, kRepo).ok);

    hub.routes["/api/models/" + kRepo.toUtf8() + "/revision/main"] = listingRoute;
    // Forgets the first download, so that the count below covers only the run with the broken
    // listing.
    hub.requests.clear();
    Outcome outcome = run(client, kRepo);
    QVERIFY2(outcome.ok, qPrintable(outcome.error));
    QCOMPARE(outcome.progress.last(), 1.0);
    QCOMPARE(hub.requests.size(), 1); // the listing only
    const QString dir = folders().modelDirectory(kRepo);
    QVERIFY(holdsConverted(dir, m_gguf));

    // Files all there, but the download never finished as a whole.
    QVERIFY(QFile::remove(dir + "/.download-complete.json"));
    outcome = run(client, kRepo);
    QVERIFY(!outcome.ok);
    QCOMPARE(outcome.error, message);
}

void HubClientTest::sameRepositoryTwiceIsOneDownload() {
    HubStandIn hub;
    serveTinyModel(hub);
    HubClient client(folders());
    client.setEndpoint(hub.url());
    HubDownload* first = client.download(kRepo);
    // The second call has to hand back the running job. Two jobs for one repository would write to
    // the same partial files at the same time.
    QCOMPARE(client.download(kRepo), first);
    QSignalSpy finished(first, &HubDownload::finished);
    QVERIFY(finished.wait(20000));
    QCOMPARE(finished.first().first().toBool(), true);
    QCOMPARE(hub.requestsFor("/api/models/" + kRepo.toUtf8() + "/revision/main"), 1);
}

// The neighbours are picked to catch a careless match: the same owner, the same name under another
// owner, and "a-longer", which begins with the removed name.
void HubClientTest::removeModelRemovesOnlyThatFolder() {
    const QString models = folders().modelsDirectory();
    TestFiles::write(models + "/owner/a/config.json", "a");
    TestFiles::write(models + "/owner/a/sub/x.json", "a");
    TestFiles::write(models + "/owner/b/config.json", "b");
    TestFiles::write(models + "/other/a/config.json", "c");
    TestFiles::write(models + "/owner/a-longer/config.json", "d");
    HubClient client(folders());
    QVERIFY(client.removeModel("owner/a"));
    QVERIFY(!QFileInfo::exists(models + "/owner/a"));
    QVERIFY(QFileInfo::exists(models + "/owner/b/config.json"));
    QVERIFY(QFileInfo::exists(models + "/other/a/config.json"));
    QVERIFY(QFileInfo::exists(models + "/owner/a-longer/config.json"));
    QVERIFY(client.removeModel("owner/a")); // already gone: nothing to do

    // A model folder that is a link: the link goes, not what it points to.
    const QString outside = TestSandbox::root() + "/outside";
    TestFiles::write(outside + "/keep.json", "keep");
    QVERIFY(QFile::link(outside, models + "/owner/linked"));
    QVERIFY(client.removeModel("owner/linked"));
    // isSymLink() asks about the link itself, so a link left dangling would still be found,
    // whereas an exists() check follows the link and would miss it.
    QVERIFY(!QFileInfo(models + "/owner/linked").isSymLink());
    QCOMPARE(TestFiles::read(outside + "/keep.json"), QByteArray("keep"));
}

void HubClientTest::removeModelStopsItsDownload() {
    HubStandIn hub;
    serveTinyModel(hub);
    // The server goes silent after 2000 bytes, so the job is surely still in the middle of the
    // weights when the model is removed.
    hub.stallAfter(HubStandIn::filePath(kRepo, "model.safetensors"), 2000);
    HubClient client(folders());
    client.setEndpoint(hub.url());
    HubDownload* job = client.download(kRepo);
    QSignalSpy finished(job, &HubDownload::finished);
    const QString part = folders().modelDirectory(kRepo) + "/model.safetensors.part";
    QVERIFY(QTest::qWaitFor([&] { return QFileInfo(part).size() == 2000; }, 10000));
    QVERIFY(client.removeModel(kRepo));
    // No event loop runs between the removal and this check, so removeModel() must have ended the
    // job before it returned. Otherwise the job could still write into a folder that is being
    // deleted.
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished.first().first().toBool(), false);
    QVERIFY(!QFileInfo::exists(folders().modelDirectory(kRepo)));
    // Lets events that were still queued, such as late network signals, run their course. None of
    // them may bring the folder back.
    QTest::qWait(50);
    QVERIFY(!QFileInfo::exists(folders().modelDirectory(kRepo)));
}

void HubClientTest::downloadAfterRemoveStartsAfresh() {
    HubStandIn hub;
    serveTinyModel(hub);
    HubClient client(folders());
    client.setEndpoint(hub.url());
    HubDownload* removed = client.download(kRepo);
    QSignalSpy removedFinished(removed, &HubDownload::finished);
    QVERIFY(client.removeModel(kRepo)); // before the download has even started
    HubDownload* fresh = client.download(kRepo);
    // The client has to forget the removed job at once. Handing it out again would give the caller
    // a download that has already failed.
    QVERIFY(fresh != removed);
    QSignalSpy finished(fresh, &HubDownload::finished);
    QVERIFY(finished.wait(20000));
    QCOMPARE(finished.first().first().toBool(), true);
    // Still one after the second download has run, so the removed job ended once, with a failure,
    // and did not report the new job's success.
    QCOMPARE(removedFinished.size(), 1);
    QCOMPARE(removedFinished.first().first().toBool(), false);
}

void HubClientTest::cancelledDownloadLeavesNothing_data() {
    QTest::addColumn<bool>("whileConverting");
    QTest::newRow("while the weights come") << false;
    QTest::newRow("while they are converted") << true;
}

// A download given up for another model leaves no partial files, no config
// and no folders made for it.
void HubClientTest::cancelledDownloadLeavesNothing() {
    // In the first case the weights stall halfway so that the cancel falls into the transfer; in
    // the second they arrive normally and the cancel waits for the conversion.
    QFETCH(bool, whileConverting);
    HubStandIn hub;
    serveTinyModel(hub);
    Route& weights = hub.routes["/" + kRepo.toUtf8() + "/resolve/main/model.safetensors"];
    if (!whileConverting) {
        weights.sendOnly = 2000;
        weights.stall = true;
    }
    // init() has just removed the models folder, so this tree has no trace of the model. To match
    // it later, the owner's folder has to go as well as the model's own.
    const QStringList before = sandboxTree();
    HubClient client(folders());
    client.setEndpoint(hub.url());
    HubDownload* job = client.download(kRepo);
    // The download is deleted once it has finished: its outcome is taken then.
    std::optional<QString> error;
    // No value means the job is still running and an empty string means it succeeded, so neither
    // can pass for the cancel message. With the job as context the connection ends when the job
    // does.
    connect(job, &HubDownload::finished, job,
            [job, &error](bool ok) { error = ok ? QString() : job->errorText(); });
    const QString part = folders().modelDirectory(kRepo) + "/model.safetensors.part";
    if (whileConverting) {
        // The first report at or above the converting share marks the end of the transfer.
        // cancel() is called here from inside the job's own signal, and again for any later
        // report, so it has to cope with both.
        connect(job, &HubDownload::progressChanged, job, [job](double p) {
            if (p >= 1.0 - HubDownload::kConversionShare)
                job->cancel();
        });
    } else {
        // Waits for the exact number of bytes the server lets through, so the partial file is
        // known to exist and there is something for the cancel to clean up.
        QVERIFY(QTest::qWaitFor([&] { return QFileInfo(part).size() == 2000; }, 10000));
        job->cancel();
    }
    // A cancel during the conversion need not take effect at once, so the event loop runs until
    // the end is reported.
    QVERIFY(QTest::qWaitFor([&] { return error.has_value(); }, 10000));
    QCOMPARE(*error, QString("下载已取消"));
    QCOMPARE(sandboxTree(), before);
}

void HubClientTest::cancelledDownloadKeepsACompleteModel() {
    HubStandIn hub;
    serveTinyModel(hub);
    HubClient client(folders());
    client.setEndpoint(hub.url());
    QVERIFY(run(client, kRepo).ok);
    const QString dir = folders().modelDirectory(kRepo);

    // The repository gained a file; its download is given up.
    const QByteArray listingPath = "/api/models/" + kRepo.toUtf8() + "/revision/main";
    // The same model with one more file. The files already on disk keep their listed sizes, so
    // only generation_config.json has to come.
    hub.routes[listingPath].body = listing({{"config.json", m_config.size()},
                                            {"model.safetensors", m_weights.size()},
                                            {"tokenizer.json", m_tokenizer.size()},
                                            {"generation_config.json", 5000}});
    Route& added = hub.routes["/" + kRepo.toUtf8() + "/resolve/main/generation_config.json"];
    added.body = QByteArray(5000, ' ');
    // 100 of the listed 5000 bytes arrive and then nothing more, which holds the second download
    // open until it is cancelled.
    added.sendOnly = 100;
    added.stall = true;
    HubDownload* job = client.download(kRepo);
    QSignalSpy finished(job, &HubDownload::finished);
    QVERIFY(QTest::qWaitFor(
        [&] { return QFileInfo(dir + "/generation_config.json.part").size() == 100; }, 10000));
    job->cancel();
    QCOMPARE(finished.size(), 1);
    // This check also allows no ".part" file in the folder, so the 100 bytes of the new file must
    // be gone while the model from the first download stays whole.
    QVERIFY(holdsConverted(dir, m_gguf));
    QCOMPARE(TestFiles::read(dir + "/config.json"), m_config);
    QCOMPARE(TestFiles::read(dir + "/tokenizer.json"), m_tokenizer);
}

// A file larger than any model needs is refused: by its listed size before
// it is asked for, or, without one, once that much has arrived.
void HubClientTest::oversizedFilesAreRefused() {
    // A loop and not data rows, so init() is called by hand; a partial file from the first round
    // would otherwise be resumed in the second.
    for (const bool listedSizes : {true, false}) {
        init();
        HubStandIn hub;
        // One byte over the limit is the smallest listed size that has to be refused. Without
        // sizes the number is not used, and the endless body passes the limit by itself.
        serveOversized(hub, "tokenizer.json", HubDownload::kMaxOtherFileSize + 1, listedSizes);
        const QByteArray tokenizerPath = "/" + kRepo.toUtf8() + "/resolve/main/tokenizer.json";
        HubClient client(folders());
        client.setEndpoint(hub.url());
        const Outcome outcome = run(client, kRepo);
        QVERIFY(!outcome.ok);
        QCOMPARE(outcome.error, QString("模型文件过大: tokenizer.json"));
        // No request when the listing already tells the size, and one when only the arriving bytes
        // can. The size check after it accepts a missing file as well as an empty one, since
        // QFileInfo gives 0 for both.
        QCOMPARE(hub.requestsFor(tokenizerPath), listedSizes ? 0 : 1);
        // What did arrive is not kept.
        QVERIFY(QFileInfo(folders().modelDirectory(kRepo) + "/tokenizer.json.part").size() <= 0);
    }
}

// A disk too small for the listed files and their conversion is refused
// before any weights come; one that fills up while they come ends the
// download with the reason in Chinese.
void HubClientTest::fullDiskEndsTheDownload() {
    for (const bool listedSizes : {true, false}) {
        // Declared ahead of the hub and the client, so it is destroyed after them; a disk cannot
        // normally be unmounted while a client still has a file open on it.
        ScratchMount disk(8 * 1024 * 1024);
        if (!disk.isMounted())
            QSKIP("mounting a small disk needs root");
        const ModelFolders onDisk(disk.path());

        HubStandIn hub;
        // 20 MiB listed against an 8 MiB disk is refused by arithmetic alone. In the round without
        // sizes the body repeats 1 MiB until a write fails, after at most about eight of them.
        serveOversized(hub, "model.safetensors", 20 * 1024 * 1024, listedSizes);
        const QByteArray weightsPath = "/" + kRepo.toUtf8() + "/resolve/main/model.safetensors";
        HubClient client(onDisk);
        client.setEndpoint(hub.url());
        const Outcome outcome = run(client, kRepo);
        QVERIFY(!outcome.ok);
        QVERIFY2(outcome.error.contains("磁盘空间不足"), qPrintable(outcome.error));
        QCOMPARE(hub.requestsFor(weightsPath), listedSizes ? 0 : 1);
        if (listedSizes) // refused at once: not even its folder stays
            QVERIFY(!QFileInfo::exists(onDisk.modelDirectory(kRepo)));
    }
}

// Weights that do not fit the config download, but never become a GGUF:
// the download fails with the reason, and no model.gguf or partial file
// stays.
void HubClientTest::conversionFailureKeepsNoGguf() {
    HubStandIn hub;
    serveTinyModel(hub);
    QJsonObject config = QJsonDocument::fromJson(m_config).object();
    // One row more than the 6000 the weights hold. The config is valid in itself, so the early
    // check lets it through and the mismatch shows only when the tensor shapes are compared.
    config["vocab_size"] = 6001;
    const QByteArray wrong = QJsonDocument(config).toJson();
    // The size of the changed config has to be listed, or the download would already stop because
    // the file does not match the listing.
    hub.routes["/api/models/" + kRepo.toUtf8() + "/revision/main"].body =
        listing({{"config.json", wrong.size()}, {"model.safetensors", m_weights.size()}});
    hub.routes["/" + kRepo.toUtf8() + "/resolve/main/config.json"].body = wrong;
    HubClient client(folders());
    client.setEndpoint(hub.url());
    const Outcome outcome = run(client, kRepo);
    QVERIFY(!outcome.ok);
    QVERIFY2(outcome.error.startsWith("模型转换失败: 张量 model.embed_tokens.weight 的形状"),
             qPrintable(outcome.error));
    const QString dir = folders().modelDirectory(kRepo);
    // The weights arrived as listed, so they stay; what failed was the conversion after them.
    QCOMPARE(TestFiles::read(dir + "/model.safetensors"), m_weights);
    QVERIFY(!QFileInfo::exists(dir + "/model.gguf"));
    QVERIFY(!QFileInfo::exists(dir + "/model.gguf.part"));
    // A marker here would make the next attempt take the folder for a finished download.
    QVERIFY(!QFileInfo::exists(dir + "/.download-complete.json"));
}

// A model an earlier version downloaded as .safetensors is converted when it
// is next asked for, also with no hub to answer, and loads offline after.
void HubClientTest::earlierDownloadConvertsOffline() {
    const QString dir = folders().modelDirectory(kRepo);
    TestFiles::write(dir + "/config.json", m_config);
    TestFiles::write(dir + "/model.safetensors", m_weights);
    TestFiles::write(dir + "/tokenizer.json", m_tokenizer);
    // Written by hand as a finished download leaves it, naming the weights and no GGUF. The client
    // has to take this list as complete and see that the conversion is still to be done.
    TestFiles::write(dir + "/.download-complete.json",
                     R"({"files": ["config.json", "model.safetensors", "tokenizer.json"]})");
    const RefusingPort refusing;
    HubClient client(folders());
    client.setEndpoint(QUrl(refusing.baseURL()));
    // The first round converts and removes the weights. In the second, model.gguf has to count for
    // the file that the marker above calls model.safetensors, again with no hub to ask.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const Outcome outcome = run(client, kRepo);
        QVERIFY2(outcome.ok, qPrintable(outcome.error));
        QCOMPARE(outcome.progress.last(), 1.0);
        QVERIFY(holdsConverted(dir, m_gguf));
    }
}

// A core application is enough, as the tests need an event loop but no windows. The moc output is
// included below because the class with Q_OBJECT is defined in this source file and not in a
// header.
QTEST_GUILESS_MAIN(HubClientTest)
#include "tst_hubclient.moc"

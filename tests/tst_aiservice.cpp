// The request service against real HTTP servers on 127.0.0.1: what each
// provider puts on the wire, how scripted event streams end, cancellation,
// and the rule that a request ends at most once and delivers nothing after.
#include <memory>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSet>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QTcpServer>
#include <QThread>
#include <QtTest>

#include "OpenAIStream.h"
#include "RefusingPort.h"
#include "SseTestServer.h"
#include "TestSandbox.h"
#include "ai/AIService.h"
#include "ai/LocalMLXService.h"
#include "ai/StreamRequest.h"

using namespace std::chrono_literals;

Q_DECLARE_METATYPE(SseTestServer::Response)

namespace {

constexpr auto kTestIdleTimeout = 300ms;

// Everything one request reported, in order, with the threads it came from.
class Recorder {
public:
    void add(const QString& event) {
        QMutexLocker locker(&m_mutex);
        m_events.append(event);
        m_threads.insert(QThread::currentThread());
    }
    QStringList events() const {
        QMutexLocker locker(&m_mutex);
        return m_events;
    }
    QSet<QThread*> threads() const {
        QMutexLocker locker(&m_mutex);
        return m_threads;
    }
    bool ended() const {
        const QStringList all = events();
        return !all.isEmpty() && !all.last().startsWith("token:");
    }

private:
    mutable QMutex m_mutex;
    QStringList m_events;
    QSet<QThread*> m_threads;
};

struct Run {
    std::shared_ptr<Recorder> recorder;
    AIRequest request;
};

// Callbacks run on `context`'s thread; the main thread unless a test says otherwise.
Run startChat(const AISettingsSnapshot& settings,
              const QList<ChatMessage>& messages = {{"user", "你好"}},
              const QObject* context = QCoreApplication::instance()) {
    auto recorder = std::make_shared<Recorder>();
    AIRequest request = AIService::shared().streamChat(
        messages, settings, context,
        {[recorder](const QString& piece) { recorder->add("token:" + piece); },
         [recorder] { recorder->add("complete"); },
         [recorder](const QString& text) { recorder->add("error:" + text); }});
    return {recorder, std::move(request)};
}

AISettingsSnapshot settingsFor(AIProvider provider, const QString& baseURL,
                               const QString& apiKey = "sk-test-123") {
    return {provider, apiKey, "m-1", baseURL, QStringLiteral("你是一位温和的倾听者")};
}

constexpr auto& openAIChunk = OpenAIStream::chunk;

QByteArray anthropicDelta(const QString& piece) {
    const QJsonObject event{{"type", "content_block_delta"},
                            {"index", 0},
                            {"delta", QJsonObject{{"type", "text_delta"}, {"text", piece}}}};
    return "event: content_block_delta\ndata: " +
           QJsonDocument(event).toJson(QJsonDocument::Compact) + "\n\n";
}

// At most one ending, and it is the last thing reported.
bool endsAtMostOnceAndLast(const QStringList& events) {
    qsizetype endings = 0;
    for (qsizetype i = 0; i < events.size(); ++i) {
        if (events[i].startsWith("token:"))
            continue;
        ++endings;
        if (i != events.size() - 1)
            return false;
    }
    return endings <= 1;
}

// A request that ends at once, its ending reported from the same thread as
// the request before it: the service thread for a remote provider, the main
// thread for the on-device one. Once it has ended, whatever the earlier
// request still had to deliver to the same context has been delivered.
Run startMarker(AIProvider provider) {
    if (provider == AIProvider::localMLX) // no model is loaded
        return startChat(settingsFor(AIProvider::localMLX, QString(), ""));
    return startChat(settingsFor(AIProvider::openai, "http://[::1")); // no URL
}

// Returns once the service thread has carried out everything sent to it so
// far, and what that sent to this thread has run.
void drainServiceThread() {
    QMetaObject::invokeMethod(
        &AIService::shared(), [] {}, Qt::BlockingQueuedConnection);
    QCoreApplication::processEvents();
}

} // namespace

// Waits for the request to end, then a little longer to catch anything late.
#define WAIT_FOR_END(run)                                                                          \
    do {                                                                                           \
        QTRY_VERIFY_WITH_TIMEOUT((run).recorder->ended(), 5000);                                   \
        const QStringList endedWith = (run).recorder->events();                                    \
        QTest::qWait(60);                                                                          \
        QCOMPARE((run).recorder->events(), endedWith);                                             \
        QVERIFY2(endsAtMostOnceAndLast(endedWith), qPrintable(endedWith.join(" | ")));             \
    } while (false)

class AIServiceTest : public QObject {
    Q_OBJECT
public:
    static void initMain() { TestSandbox::install(); }

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void writesEachProvidersRequest_data();
    void writesEachProvidersRequest();
    void endsEachStreamAsScripted_data();
    void endsEachStreamAsScripted();

    void cancelBeforeTheAnswerEndsSilently();
    void cancelRightAfterStartingEndsSilently();
    void cancelWhileStreamingCompletesOnce();
    void secondRequestCancelsTheFirst();
    void secondRequestCancelsOneStillConnecting();
    void cancelWithNothingRunningDoesNothing();
    void requestsFromAnotherThreadRunInOrder();

    void refusesAnUntrustedCertificate();

    void localModelWithoutAModel();
    void localModelCancelledEndsSilently();

    void callerThatLetsGoHearsNothingMore_data();
    void callerThatLetsGoHearsNothingMore();
    void cancellingAReplacedRequestLeavesTheRunningOne();
    void callbacksArriveOnTheContextsThread_data();
    void callbacksArriveOnTheContextsThread();
    void onDeviceReplyEndsWithoutTheServiceThread();

private:
    std::unique_ptr<SseTestServer> m_server;
    std::unique_ptr<SseTestServer> m_otherServer;
};

void AIServiceTest::initTestCase() {
    AIService::setIdleTimeout(kTestIdleTimeout);
}

void AIServiceTest::init() {
    m_server = std::make_unique<SseTestServer>();
    m_otherServer = std::make_unique<SseTestServer>();
    QVERIFY(m_server->port() != 0 && m_otherServer->port() != 0);
    StreamRequest::setAnthropicEndpointForTesting(m_server->baseURL() + "/v1/messages");
}

void AIServiceTest::cleanup() {
    AIService::shared().cancel();
    StreamRequest::setAnthropicEndpointForTesting({});
    AIService::setIdleTimeout(kTestIdleTimeout);
}

void AIServiceTest::writesEachProvidersRequest_data() {
    QTest::addColumn<int>("provider");
    QTest::addColumn<QString>("baseURL"); // "{server}" is the local server, "{other}" another one
    QTest::addColumn<QString>("apiKey");
    QTest::addColumn<QString>("systemPrompt");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QStringList>("headers"); // name, value, ...; "" as value: must be absent

    const QStringList bearer{"content-type",      "application/json",
                             "authorization",     "Bearer sk-test-123",
                             "x-api-key",         "",
                             "anthropic-version", ""};
    const QString prompt = "你是一位温和的倾听者";
    QTest::newRow("deepseek") << int(AIProvider::deepseek) << "{server}/v1"
                              << "sk-test-123" << prompt << "/v1/chat/completions" << bearer;
    QTest::newRow("qwen") << int(AIProvider::qwen) << "{server}/compatible-mode/v1"
                          << "sk-test-123" << prompt << "/compatible-mode/v1/chat/completions"
                          << bearer;
    QTest::newRow("kimi") << int(AIProvider::kimi) << "{server}/v1"
                          << "sk-test-123" << prompt << "/v1/chat/completions" << bearer;
    QTest::newRow("openai with a trailing slash")
        << int(AIProvider::openai) << "{server}/v1/"
        << "sk-test-123" << prompt << "/v1//chat/completions" << bearer;
    QTest::newRow("gemini") << int(AIProvider::gemini) << "{server}"
                            << "sk-test-123" << prompt << "/v1beta/openai/chat/completions"
                            << bearer;
    QTest::newRow("empty persona prompt still first") << int(AIProvider::deepseek) << "{server}/v1"
                                                      << "sk-test-123"
                                                      << ""
                                                      << "/v1/chat/completions" << bearer;
    QTest::newRow("line breaks in the key cannot add headers")
        << int(AIProvider::deepseek) << "{server}/v1"
        << "sk-test\r\nX-Injected: 1\n"
        << prompt << "/v1/chat/completions"
        << QStringList{"authorization", "Bearer sk-testX-Injected: 1", "x-injected", ""};
    QTest::newRow("claude ignores its base URL")
        << int(AIProvider::claude) << "{other}/v1"
        << "sk-ant-1" << prompt << "/v1/messages"
        << QStringList{"content-type",      "application/json", "x-api-key",     "sk-ant-1",
                       "anthropic-version", "2023-06-01",       "authorization", ""};
}

void AIServiceTest::writesEachProvidersRequest() {
    QFETCH(int, provider);
    QFETCH(QString, baseURL);
    QFETCH(QString, apiKey);
    QFETCH(QString, systemPrompt);
    QFETCH(QString, target);
    QFETCH(QStringList, headers);
    const bool anthropic = provider == AIProvider::claude;
    m_server->setResponse(
        SseTestServer::stream(anthropic ? anthropicDelta("ok") : openAIChunk("ok")));

    const QList<ChatMessage> messages{
        {"user", "第一条\n\"引号\" 和 \\ 反斜杠"}, {"assistant", "好的"}, {"user", "再说 😀"}};
    AISettingsSnapshot settings = settingsFor(AIProvider(AIProvider::Case(provider)),
                                              baseURL.replace("{server}", m_server->baseURL())
                                                  .replace("{other}", m_otherServer->baseURL()),
                                              apiKey);
    settings.systemPrompt = systemPrompt;
    const Run run = startChat(settings, messages);
    WAIT_FOR_END(run);
    QCOMPARE(run.recorder->events(), (QStringList{"token:ok", "complete"}));
    QCOMPARE(run.recorder->threads(), QSet<QThread*>{QThread::currentThread()});

    QCOMPARE(m_otherServer->requests().size(), 0);
    QCOMPARE(m_server->requests().size(), 1);
    const SseTestServer::Request request = m_server->requests().first();
    QCOMPARE(request.method, QByteArray("POST"));
    QCOMPARE(QString::fromUtf8(request.target), target);
    for (qsizetype i = 0; i + 1 < headers.size(); i += 2) {
        const QByteArray name = headers[i].toUtf8();
        if (headers[i + 1].isEmpty())
            QVERIFY2(!request.headers.contains(name), name.constData());
        else
            QCOMPARE(QString::fromUtf8(request.headers.value(name)), headers[i + 1]);
    }

    QJsonArray wireMessages;
    if (!anthropic)
        wireMessages.append(QJsonObject{{"role", "system"}, {"content", systemPrompt}});
    for (const ChatMessage& message : messages)
        wireMessages.append(QJsonObject{{"role", message.role}, {"content", message.content}});
    QJsonObject expected{{"model", "m-1"}, {"messages", wireMessages}, {"stream", true}};
    if (anthropic) {
        expected.insert("max_tokens", 2048);
        expected.insert("system", systemPrompt);
    }
    QJsonParseError error;
    const QJsonDocument body = QJsonDocument::fromJson(request.body, &error);
    QCOMPARE(error.error, QJsonParseError::NoError);
    QCOMPARE(body.object(), expected);
    QVERIFY(body.object().value("stream").isBool());
    QVERIFY(!request.body.contains('\n')); // compact
}

void AIServiceTest::endsEachStreamAsScripted_data() {
    QTest::addColumn<int>("provider");
    QTest::addColumn<QString>("baseURL"); // "{refused}": a port that refuses connections
    QTest::addColumn<QList<SseTestServer::Response>>("responses"); // "{other}" in them is replaced
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<int>("requests");     // reaching the local server
    QTest::addColumn<int>("clientCloses"); // -1: not checked
    using Response = SseTestServer::Response;
    using Responses = QList<Response>;
    const int openai = AIProvider::openai, claude = AIProvider::claude;
    const QString server = "{server}/v1";

    const QByteArray mixed = QByteArrayList{": keep-alive",
                                            "",
                                            R"(data: {"choices":[{"delta":{"role":"assistant"}}]})",
                                            "",
                                            openAIChunk("你好").trimmed(),
                                            "",
                                            R"(data:{"choices":[{"delta":{"content":"x"}}]})",
                                            R"(data: {"choices":[]})",
                                            R"(data: {"choices":[{"delta":{"content":null}}]})",
                                            "data: not json",
                                            openAIChunk("").trimmed(),
                                            openAIChunk("，世界")}
                                 .join('\n');
    QTest::newRow("normal end, odd lines skipped")
        << openai << server << Responses{SseTestServer::stream(mixed, {3, 20, 71, 72, 74})}
        << QStringList{"token:你好", "token:", "token:，世界", "complete"} << 1 << 0;
    QTest::newRow("[DONE] ends it, later lines unread")
        << openai << server
        << Responses{SseTestServer::stream(openAIChunk("a") + "data: [DONE]\n\n" + openAIChunk("b"),
                                           {}, false)}
        << QStringList{"token:a", "complete"} << 1 << 1;
    QTest::newRow("error chunk fails with the server's message")
        << openai << server
        << Responses{SseTestServer::stream(openAIChunk("a") +
                                               R"(data: {"error":{"message":"overloaded"}})"
                                               "\n\n" +
                                               openAIChunk("b"),
                                           {}, false)}
        << QStringList{"token:a", "error:overloaded"} << 1 << 1;
    QTest::newRow("anthropic error event fails with the server's message")
        << claude << "{other}"
        << Responses{SseTestServer::stream(
               "event: message_start\ndata: {\"type\":\"message_start\",\"message\":{}}\n\n" +
               anthropicDelta("你") +
               "event: error\ndata: {\"type\":\"error\",\"error\":{\"type\":"
               "\"overloaded_error\",\"message\":\"Overloaded\"}}\n\n")}
        << QStringList{"token:你", "error:Overloaded"} << 1 << -1;
    QTest::newRow("anthropic stream cut between events")
        << claude << "{other}"
        << Responses{SseTestServer::stream(
               "event: message_start\ndata: {\"type\":\"message_start\",\"message\":{}}\n\n" +
               anthropicDelta("你"))}
        << QStringList{"token:你", "error:网络连接已中断。"} << 1 << -1;
    QTest::newRow("2xx HTML page is no stream")
        << openai << server
        << Responses{Response{{SseTestServer::head(200, {"Content-Type: text/html; charset=utf-8"}),
                               "<!DOCTYPE html>\n<html><body>请登录 Wi-Fi</body></html>\n"}}}
        << QStringList{"error:服务返回的不是流式回复（text/html）。"} << 1 << -1;
    QTest::newRow("2xx JSON error body gives its message")
        << openai << server
        << Responses{Response{{SseTestServer::head(200, {"Content-Type: application/json"}),
                               "{\n  \"error\": {\"message\": \"model not found\"}\n}\n"}}}
        << QStringList{"error:model not found"} << 1 << -1;
    QTest::newRow("2xx JSON answer is no stream")
        << openai << server
        << Responses{Response{{SseTestServer::head(200, {"Content-Type: application/json"}),
                               R"({"choices":[{"message":{"content":"hi"}}]})"}}}
        << QStringList{"error:服务返回的不是流式回复（application/json）。"} << 1 << -1;
    QTest::newRow("undeclared event stream still streams")
        << openai << server
        << Responses{Response{{SseTestServer::head(200, {"Content-Type: text/plain"}),
                               openAIChunk("a") + "data: [DONE]\n\n"}}}
        << QStringList{"token:a", "complete"} << 1 << -1;
    QTest::newRow("line over 4 MB ends the request")
        << openai << server
        << Responses{Response{
               {SseTestServer::head(200), "data: " + QByteArray(5 << 20, 'a')}, 10, false}}
        << QStringList{"error:回复中的一行超过 4 MB。"} << 1 << 1;
    const QByteArray crlf =
        openAIChunk("a").replace("\n", "\r\n") + openAIChunk("b").replace("\n", "\r\n");
    QTest::newRow("CR LF split between chunks")
        << openai << server << Responses{SseTestServer::stream(crlf, {int(crlf.indexOf('\r')) + 1})}
        << QStringList{"token:a", "token:b", "complete"} << 1 << 0;
    const QByteArray multiByte = openAIChunk("你好世界") + openAIChunk("😀");
    const int ni = multiByte.indexOf("你"), shi = multiByte.indexOf("世"),
              emoji = multiByte.indexOf("😀");
    QTest::newRow("characters split between chunks")
        << openai << server
        << Responses{SseTestServer::stream(multiByte,
                                           {ni + 1, ni + 2, shi + 2, emoji + 1, emoji + 3})}
        << QStringList{"token:你好世界", "token:😀", "complete"} << 1 << 0;
    QTest::newRow("last line without an ending")
        << openai << server
        << Responses{SseTestServer::stream(openAIChunk("a") + openAIChunk("b").trimmed())}
        << QStringList{"token:a", "token:b", "complete"} << 1 << 0;
    QTest::newRow("last line a whole chunk without a piece")
        << openai << server
        << Responses{SseTestServer::stream(openAIChunk("a") + R"(data: {"choices":[]})")}
        << QStringList{"token:a", "complete"} << 1 << 0;
    const QByteArray cutLine = openAIChunk("a") + openAIChunk("bcd").left(30);
    QTest::newRow("peer closes mid-line")
        << openai << server
        << Responses{SseTestServer::stream(cutLine, {int(openAIChunk("a").size()) + 10})}
        << QStringList{"token:a", "error:网络连接已中断。"} << 1 << 0;
    QTest::newRow("peer closes mid chunked body")
        << openai << server
        << Responses{Response{{SseTestServer::head(200, {"Content-Type: text/event-stream",
                                                         "Transfer-Encoding: chunked"}),
                               QByteArray::number(openAIChunk("a").size(), 16) + "\r\n" +
                                   openAIChunk("a") + "\r\n",
                               "40\r\ndata: {\"choi"}}}
        << QStringList{"token:a", "error:网络连接已中断。"} << 1 << 0;
    QTest::newRow("stall after a piece hits the idle timeout")
        << openai << server << Responses{SseTestServer::stream(openAIChunk("a"), {}, false)}
        << QStringList{"token:a", "error:请求超时。"} << 1 << 1;
    QTest::newRow("stall before the status hits the idle timeout")
        << openai << server << Responses{Response{{}, 10, false}} << QStringList{"error:请求超时。"}
        << 1 << 1;
    QTest::newRow("HTTP 401 with a JSON body")
        << openai << server
        << Responses{Response{{SseTestServer::head(401, {"Content-Type: application/json"}),
                               R"({"error":{"message":"invalid key"}})"}}}
        << QStringList{"error:请求失败 (HTTP 401)"} << 1 << -1;
    QTest::newRow("HTTP 401 asking for credentials")
        << claude << server
        << Responses{Response{
               {SseTestServer::head(401, {"WWW-Authenticate: Basic realm=\"x\""}), "no"}}}
        << QStringList{"error:请求失败 (HTTP 401)"} << 1 << -1;
    // The body would stall into the idle timeout if it were read.
    QTest::newRow("HTTP 500 ends before its body")
        << openai << server
        << Responses{Response{{SseTestServer::head(500), openAIChunk("never")}, 10, false}}
        << QStringList{"error:请求失败 (HTTP 500)"} << 1 << 1;
    QTest::newRow("anthropic events, [DONE] is no end")
        << claude << "{other}"
        << Responses{SseTestServer::stream(
               "event: message_start\ndata: "
               "{\"type\":\"message_start\",\"message\":{\"content\":[]}}\n\n"
               "event: ping\ndata: {\"type\": \"ping\"}\n\n" +
                   anthropicDelta("你好") + "data: [DONE]\n\n" + anthropicDelta("！") +
                   "event: message_stop\ndata: {\"type\":\"message_stop\"}\n\n",
               {40, 100})}
        << QStringList{"token:你好", "token:！", "complete"} << 1 << -1;
    QTest::newRow("redirect within the origin is followed")
        << openai << server
        << Responses{Response{{SseTestServer::head(307, {"Location: /v2/chat/completions"})}},
                     SseTestServer::stream(openAIChunk("a"))}
        << QStringList{"token:a", "complete"} << 2 << -1;
    QTest::newRow("redirect to another port is refused")
        << openai << server
        << Responses{Response{{SseTestServer::head(307, {"Location: {other}/steal"})}}}
        << QStringList{"error:请求失败 (HTTP 307)"} << 1 << -1;
    QTest::newRow("redirect to another host name is refused")
        << claude << server
        << Responses{Response{
               {SseTestServer::head(302, {"Location: http://localhost:{port}/v1/messages"})}}}
        << QStringList{"error:请求失败 (HTTP 302)"} << 1 << -1;
    QTest::newRow("invalid URL") << openai << "http://exa mple.com" << Responses{}
                                 << QStringList{"error:无效的服务地址"} << 0 << -1;
    QTest::newRow("empty base URL")
        << openai << "" << Responses{} << QStringList{"error:不支持的网址。"} << 0 << -1;
    QTest::newRow("nothing listening") << openai << "{refused}/v1" << Responses{}
                                       << QStringList{"error:未能连接到服务器。"} << 0 << -1;
}

void AIServiceTest::endsEachStreamAsScripted() {
    QFETCH(int, provider);
    QFETCH(QString, baseURL);
    QFETCH(QList<SseTestServer::Response>, responses);
    QFETCH(QStringList, events);
    QFETCH(int, requests);
    QFETCH(int, clientCloses);
    for (SseTestServer::Response response : responses) {
        for (QByteArray& chunk : response.chunks)
            chunk.replace("{other}", m_otherServer->baseURL().toUtf8())
                .replace("{port}", QByteArray::number(m_server->port()));
        m_server->enqueueResponse(response);
    }
    const RefusingPort refusing;
    QVERIFY(refusing.port() != 0);
    const Run run = startChat(settingsFor(AIProvider(AIProvider::Case(provider)),
                                          baseURL.replace("{server}", m_server->baseURL())
                                              .replace("{other}", m_otherServer->baseURL())
                                              .replace("{refused}", refusing.baseURL())));
    WAIT_FOR_END(run);
    QCOMPARE(run.recorder->events(), events);
    QCOMPARE(m_server->requests().size(), requests);
    QCOMPARE(m_otherServer->requests().size(), 0);
    if (requests == 2) { // the redirect carries the same request
        QCOMPARE(m_server->requests()[1].target, QByteArray("/v2/chat/completions"));
        QCOMPARE(m_server->requests()[1].body, m_server->requests()[0].body);
        QCOMPARE(m_server->requests()[1].headers.value("authorization"), "Bearer sk-test-123");
    }
    if (clientCloses >= 0)
        QTRY_COMPARE(m_server->connectionsClosedByClient(), clientCloses);
}

void AIServiceTest::cancelBeforeTheAnswerEndsSilently() {
    m_server->setResponse({{}, 10, false}); // never answers
    const Run run = startChat(settingsFor(AIProvider::deepseek, m_server->baseURL()));
    QTRY_COMPARE(m_server->requests().size(), 1);
    AIService::shared().cancel();
    QTRY_COMPARE(m_server->connectionsClosedByClient(), 1);
    QTest::qWait(kTestIdleTimeout.count() + 100); // no late timeout either
    QCOMPARE(run.recorder->events(), QStringList{});
}

void AIServiceTest::cancelRightAfterStartingEndsSilently() {
    m_server->setResponse(SseTestServer::stream(openAIChunk("a")));
    const Run run = startChat(settingsFor(AIProvider::deepseek, m_server->baseURL()));
    AIService::shared().cancel(); // carried out after the start, in call order
    const Run marker = startMarker(AIProvider::deepseek);
    QTRY_VERIFY(marker.recorder->ended());
    QCOMPARE(run.recorder->events(), QStringList{});
}

void AIServiceTest::cancelWhileStreamingCompletesOnce() {
    AIService::setIdleTimeout(5s);
    m_server->setResponse({{SseTestServer::head(200), openAIChunk("a"), openAIChunk("b")}, 400});
    const Run run = startChat(settingsFor(AIProvider::deepseek, m_server->baseURL()));
    QTRY_COMPARE(run.recorder->events(), QStringList{"token:a"});
    AIService::shared().cancel();
    WAIT_FOR_END(run);
    QCOMPARE(run.recorder->events(), (QStringList{"token:a", "complete"}));
    QTRY_COMPARE(m_server->connectionsClosedByClient(), 1);
    QTest::qWait(450); // past the moment "b" would have come
    QCOMPARE(run.recorder->events(), (QStringList{"token:a", "complete"}));
}

void AIServiceTest::secondRequestCancelsTheFirst() {
    AIService::setIdleTimeout(5s);
    m_server->enqueueResponse(SseTestServer::stream(openAIChunk("a"), {}, false));
    m_server->enqueueResponse(SseTestServer::stream(openAIChunk("b")));
    const Run first = startChat(settingsFor(AIProvider::deepseek, m_server->baseURL()));
    QTRY_COMPARE(first.recorder->events(), QStringList{"token:a"});
    const Run second = startChat(settingsFor(AIProvider::claude, "ignored"));
    WAIT_FOR_END(second);
    WAIT_FOR_END(first);
    QCOMPARE(first.recorder->events(), (QStringList{"token:a", "complete"}));
    QCOMPARE(second.recorder->events(), QStringList{"complete"}); // "b" is no Anthropic event
    QVERIFY(second.request.id() > first.request.id() && first.request.id() > 0);
}

void AIServiceTest::secondRequestCancelsOneStillConnecting() {
    m_server->enqueueResponse({{}, 10, false});
    m_server->enqueueResponse(SseTestServer::stream(openAIChunk("b")));
    const Run first = startChat(settingsFor(AIProvider::qwen, m_server->baseURL()));
    QTRY_COMPARE(m_server->requests().size(), 1);
    const Run second = startChat(settingsFor(AIProvider::kimi, m_server->baseURL()));
    WAIT_FOR_END(second);
    QCOMPARE(second.recorder->events(), (QStringList{"token:b", "complete"}));
    QTest::qWait(kTestIdleTimeout.count() + 100);
    QCOMPARE(first.recorder->events(), QStringList{});
}

void AIServiceTest::cancelWithNothingRunningDoesNothing() {
    AIService::shared().cancel();
    AIService::shared().cancel();
    m_server->setResponse(SseTestServer::stream(openAIChunk("a")));
    const Run run = startChat(settingsFor(AIProvider::deepseek, m_server->baseURL()));
    WAIT_FOR_END(run);
    QCOMPARE(run.recorder->events(), (QStringList{"token:a", "complete"}));
}

void AIServiceTest::requestsFromAnotherThreadRunInOrder() {
    m_server->setResponse(SseTestServer::stream(openAIChunk("a")));
    Run first, second;
    const QString baseURL = m_server->baseURL();
    std::unique_ptr<QThread> caller(QThread::create([&] {
        first = startChat(settingsFor(AIProvider::deepseek, baseURL));
        second = startChat(settingsFor(AIProvider::deepseek, baseURL));
    }));
    caller->start();
    QVERIFY(caller->wait(5000));
    WAIT_FOR_END(second);
    QCOMPARE(second.recorder->events(), (QStringList{"token:a", "complete"}));
    QCOMPARE(first.recorder->events(), QStringList{}); // replaced before it was answered
    QCOMPARE(second.request.id(), first.request.id() + 1);
}

// A server whose certificate nobody vouches for never sees the request.
void AIServiceTest::refusesAnUntrustedCertificate() {
    QFile certificateFile(QUILLMERE_TEST_FIXTURES "/untrusted-localhost.crt");
    QFile keyFile(QUILLMERE_TEST_FIXTURES "/untrusted-localhost.key");
    QVERIFY(certificateFile.open(QIODevice::ReadOnly) && keyFile.open(QIODevice::ReadOnly));
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificate(QSslCertificate(&certificateFile, QSsl::Pem));
    configuration.setPrivateKey(QSslKey(&keyFile, QSsl::Rsa, QSsl::Pem));
    QSslServer server;
    server.setSslConfiguration(configuration);
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    int handshakes = 0, encrypted = 0;
    connect(&server, &QSslServer::startedEncryptionHandshake, this, [&] { ++handshakes; });
    connect(&server, &QTcpServer::pendingConnectionAvailable, this, [&] { ++encrypted; });

    const Run run = startChat(settingsFor(
        AIProvider::deepseek, QString("https://127.0.0.1:%1/v1").arg(server.serverPort())));
    WAIT_FOR_END(run);
    QCOMPARE(run.recorder->events(),
             QStringList{"error:发生了 SSL 错误，无法建立与该服务器的安全连接。"});
    QVERIFY(handshakes >= 1);
    QCOMPARE(encrypted, 0);
}

void AIServiceTest::localModelWithoutAModel() {
    AISettingsSnapshot settings = settingsFor(AIProvider::localMLX, m_server->baseURL(), "");
    const Run run = startChat(settings);
    WAIT_FOR_END(run);
    QCOMPARE(run.recorder->events(), QStringList{"error:本地模型未加载，请先下载并加载模型"});
    QCOMPARE(m_server->requests().size(), 0);
}

// The generation fails after the cancel: a cancelled request reports no error.
void AIServiceTest::localModelCancelledEndsSilently() {
    const Run run = startChat(settingsFor(AIProvider::localMLX, QString(), ""));
    AIService::shared().cancel();
    const Run marker = startMarker(AIProvider::localMLX);
    QTRY_VERIFY(marker.recorder->ended());
    QCOMPARE(run.recorder->events(), QStringList{});
}

void AIServiceTest::callerThatLetsGoHearsNothingMore_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<QStringList>("events");
    QTest::newRow("keeps listening") << "" << QStringList{"token:a", "complete"};
    QTest::newRow("context destroyed") << "destroy context" << QStringList{"token:a"};
    QTest::newRow("handle reset") << "reset handle" << QStringList{"token:a"};
    QTest::newRow("handle assigned over") << "assign handle" << QStringList{"token:a"};
}

// Mid-stream the caller lets go; a newer request then ends this one while its
// answer streams, which would deliver its completion.
void AIServiceTest::callerThatLetsGoHearsNothingMore() {
    QFETCH(QString, how);
    QFETCH(QStringList, events);
    AIService::setIdleTimeout(5s);
    m_server->setResponse(SseTestServer::stream(openAIChunk("a"), {}, false));
    auto context = std::make_unique<QObject>();
    Run run = startChat(settingsFor(AIProvider::deepseek, m_server->baseURL()), {{"user", "你好"}},
                        context.get());
    QTRY_COMPARE(run.recorder->events(), QStringList{"token:a"});
    if (how == "destroy context")
        context.reset();
    else if (how == "reset handle")
        run.request.reset();
    else if (how == "assign handle")
        run.request = AIRequest();
    const Run marker = startMarker(AIProvider::deepseek);
    QTRY_VERIFY(marker.recorder->ended());
    QCOMPARE(run.recorder->events(), events);
    QCOMPARE(run.request.isValid(), how != "reset handle" && how != "assign handle");
}

void AIServiceTest::cancellingAReplacedRequestLeavesTheRunningOne() {
    AIService::setIdleTimeout(5s);
    m_server->enqueueResponse(SseTestServer::stream(openAIChunk("a"), {}, false));
    m_server->enqueueResponse(SseTestServer::stream(openAIChunk("b"), {}, false));
    const Run first = startChat(settingsFor(AIProvider::deepseek, m_server->baseURL()));
    QTRY_COMPARE(first.recorder->events(), QStringList{"token:a"});
    const Run second = startChat(settingsFor(AIProvider::deepseek, m_server->baseURL()));
    QTRY_COMPARE(second.recorder->events(), QStringList{"token:b"});
    QCOMPARE(first.recorder->events(), (QStringList{"token:a", "complete"}));

    first.request.cancel();
    drainServiceThread();
    QCOMPARE(second.recorder->events(), QStringList{"token:b"}); // still streaming
    QCOMPARE(m_server->connectionsClosedByClient(), 1);

    second.request.cancel(); // its own handle does cancel it
    QTRY_COMPARE(second.recorder->events(), (QStringList{"token:b", "complete"}));
    QTRY_COMPARE(m_server->connectionsClosedByClient(), 2);
}

void AIServiceTest::callbacksArriveOnTheContextsThread_data() {
    QTest::addColumn<int>("provider");
    QTest::addColumn<SseTestServer::Response>("response");
    QTest::addColumn<QStringList>("events");
    QTest::newRow("streamed answer")
        << int(AIProvider::deepseek) << SseTestServer::stream(openAIChunk("a"))
        << QStringList{"token:a", "complete"};
    QTest::newRow("rejected request")
        << int(AIProvider::kimi) << SseTestServer::Response{{SseTestServer::head(500)}, 10, true}
        << QStringList{"error:请求失败 (HTTP 500)"};
    QTest::newRow("on-device model, none loaded")
        << int(AIProvider::localMLX) << SseTestServer::Response{}
        << QStringList{"error:本地模型未加载，请先下载并加载模型"};
}

void AIServiceTest::callbacksArriveOnTheContextsThread() {
    QFETCH(int, provider);
    QFETCH(SseTestServer::Response, response);
    QFETCH(QStringList, events);
    m_server->setResponse(response);
    QThread worker;
    worker.start();
    auto context = std::make_unique<QObject>();
    context->moveToThread(&worker);
    const auto stopWorker = qScopeGuard([&] {
        worker.quit();
        worker.wait();
    });
    const Run run =
        startChat(settingsFor(AIProvider(AIProvider::Case(provider)), m_server->baseURL()),
                  {{"user", "你好"}}, context.get());
    WAIT_FOR_END(run);
    QCOMPARE(run.recorder->events(), events);
    QCOMPARE(run.recorder->threads(), QSet<QThread*>{&worker});
}

// The on-device reply is generated on the main thread and ends there: with
// the service thread held up, it still reaches the caller.
void AIServiceTest::onDeviceReplyEndsWithoutTheServiceThread() {
    const Run run = startChat(settingsFor(AIProvider::localMLX, QString(), ""));
    auto held = std::make_shared<QSemaphore>();
    auto release = std::make_shared<QSemaphore>();
    // Runs on the service thread right after it started the request above.
    QMetaObject::invokeMethod(&AIService::shared(), [held, release] {
        held->release();
        release->acquire();
    });
    const auto letGo = qScopeGuard([release] { release->release(); });
    QVERIFY(held->tryAcquire(1, 5000));
    QTRY_COMPARE(run.recorder->events(), QStringList{"error:本地模型未加载，请先下载并加载模型"});
    QCOMPARE(run.recorder->threads(), QSet<QThread*>{QThread::currentThread()});
}

QTEST_GUILESS_MAIN(AIServiceTest)
#include "tst_aiservice.moc"

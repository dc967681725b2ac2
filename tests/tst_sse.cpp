// The pieces under the streaming clients that need no network: splitting a
// byte stream into lines, reading one event line, and building the requests'
// addresses.
#include <QtTest>

#include "TestSandbox.h"
#include "ai/SseLineSplitter.h"
#include "ai/StreamEventParser.h"
#include "ai/StreamRequest.h"

namespace {

// Feeds `input` in the given chunks and collects every line, the unterminated
// rest included.
QList<QByteArray> splitInChunks(const QList<QByteArray>& chunks) {
    // Each call starts with a fresh splitter, because it carries state from one chunk to the next,
    // such as a half-received line or a carriage return at the very end.
    SseLineSplitter splitter;
    QList<QByteArray> lines;
    for (const QByteArray& chunk : chunks) {
        splitter.append(chunk);
        // One chunk may complete several lines or none, so it is drained before the next append.
        // The lines are copied into the result here because they are only promised to hold until
        // the next chunk.
        while (const auto line = splitter.nextLine())
            lines.append(line->toByteArray());
    }
    // Asked for only after the last chunk, since an earlier call would take a line that is still
    // growing. A stream that ends in a line ending has no rest, so "data: b\n" adds no empty line
    // at the end.
    if (const auto rest = splitter.takeRest())
        lines.append(rest->toByteArray());
    return lines;
}

} // namespace

// Qt Test runs each private slot as a test and calls a test once per row of the slot with the same
// name plus "_data". The last test has no such slot and runs once.
class SseTest : public QObject {
    Q_OBJECT
public:
    // Qt Test calls this before it creates the application object, so the sandbox is in place
    // before any Qt path or setting is looked up.
    static void initMain() { TestSandbox::install(); }

private slots:
    void splitsLinesAtEveryChunkBoundary_data();
    void splitsLinesAtEveryChunkBoundary();
    void linesStayValidUntilTheNextChunk();
    void parsesEventLines_data();
    void parsesEventLines();
    void readsTheEndOfAnAnswer_data();
    void readsTheEndOfAnAnswer();
    void buildsAddresses_data();
    void buildsAddresses();
    void anthropicIgnoresTheBaseURL();
};

void SseTest::splitsLinesAtEveryChunkBoundary_data() {
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QList<QByteArray>>("lines");
    // No bytes give no lines, not one empty line.
    QTest::newRow("empty stream") << QByteArray() << QList<QByteArray>{};
    // The blank line that separates two events is reported as an empty line and not swallowed.
    QTest::newRow("LF") << QByteArray("data: a\n\ndata: b\n")
                        << QList<QByteArray>{"data: a", "", "data: b"};
    // CR LF is one ending, also when a chunk ends between the two bytes. Counted as two, it would
    // add an empty line after each line here.
    QTest::newRow("CR LF") << QByteArray("data: a\r\n\r\ndata: b\r\n")
                           << QList<QByteArray>{"data: a", "", "data: b"};
    // A CR alone ends a line too: the doubled one gives the empty third line, and the last one
    // ends "c" without leaving a rest.
    QTest::newRow("lone CR") << QByteArray("a\rb\r\rc\r") << QList<QByteArray>{"a", "b", "", "c"};
    // Read from the left, the endings are CR LF, LF, LF, CR LF, CR and CR LF. The second, fourth
    // and sixth each end an empty line, and "d" is the unterminated rest.
    QTest::newRow("mixed endings") << QByteArray("a\r\n\nb\n\r\nc\r\r\nd")
                                   << QList<QByteArray>{"a", "", "b", "", "c", "", "d"};
    QTest::newRow("unterminated rest") << QByteArray("data: x") << QList<QByteArray>{"data: x"};
    // The characters take three or four bytes each, so many of the cuts tried below fall inside a
    // character.
    QTest::newRow("multi-byte text")
        << QByteArray("data: 你好😀\n世界")
        << QList<QByteArray>{QByteArray("data: 你好😀"), QByteArray("世界")};
    // An event stream may begin with a byte order mark, which is not part of its first line.
    QTest::newRow("byte order mark at the start") << QByteArray("\xEF\xBB\xBF"
                                                                "data: a\n\ndata: b")
                                                  << QList<QByteArray>{"data: a", "", "data: b"};
    // Once the three bytes of the mark are dropped nothing remains, and that counts as no rest
    // rather than as an empty line.
    QTest::newRow("only a byte order mark") << QByteArray("\xEF\xBB\xBF") << QList<QByteArray>{};
    // The mark is dropped only at the start of the stream, not at the start of each line. The
    // literal is in two parts because "b" is a hex digit and would otherwise be read as part of
    // the escape before it.
    QTest::newRow("byte order mark later is text") << QByteArray("a\n\xEF\xBB\xBF"
                                                                 "b")
                                                   << QList<QByteArray>{"a", "\xEF\xBB\xBF"
                                                                             "b"};
}

// Every single cut, and byte-by-byte: the lines never depend on where chunks end.
void SseTest::splitsLinesAtEveryChunkBoundary() {
    QFETCH(QByteArray, input);
    QFETCH(QList<QByteArray>, lines);
    QCOMPARE(splitInChunks({input}), lines);
    // Both ends are included, so the first and last rounds also feed an empty chunk before or
    // after the whole input. The 7 bytes of "data: x" give 8 rounds.
    for (qsizetype cut = 0; cut <= input.size(); ++cut)
        QCOMPARE(splitInChunks({input.left(cut), input.mid(cut)}), lines);
    // With single bytes, a CR LF pair or a byte order mark is spread over several appends. The
    // empty stream makes an empty list here, so the splitter is asked for its rest without ever
    // having been fed.
    QList<QByteArray> bytes;
    for (char c : input)
        bytes.append(QByteArray(1, c));
    QCOMPARE(splitInChunks(bytes), lines);
    for (const QByteArray& line : lines) { // whole characters only
        // A decoder drops a leading U+FEFF unless this flag is set, and the line that begins with
        // that mark would then fail the round trip. A character cut in half would decode to U+FFFD
        // and come back as other bytes.
        QStringDecoder decode(QStringDecoder::Utf8, QStringConverter::Flag::ConvertInitialBom);
        QCOMPARE(QString(decode(line)).toUtf8(), line);
    }
}

void SseTest::linesStayValidUntilTheNextChunk() {
    SseLineSplitter splitter;
    QByteArray chunk("one\ntwo\nthr");
    splitter.append(chunk);
    // The lines are kept as they were returned, without a copy, so that the checks below show
    // whether they depend on the caller's buffer.
    const auto first = splitter.nextLine();
    const auto second = splitter.nextLine();
    // "thr" has no ending yet and must be held back rather than given out as a line.
    QVERIFY(!splitter.nextLine());
    chunk.fill('x'); // the caller's buffer may change; the lines may not
    QCOMPARE(first->toByteArray(), QByteArray("one"));
    QCOMPARE(second->toByteArray(), QByteArray("two"));
    // This append ends the promise for the first two lines, so they had to be compared before it.
    // It completes the held "thr" to "three".
    splitter.append("ee\n");
    QCOMPARE(splitter.nextLine()->toByteArray(), QByteArray("three"));
    QVERIFY(!splitter.takeRest());
}

void SseTest::parsesEventLines_data() {
    QTest::addColumn<StreamStyle>("style");
    QTest::addColumn<QByteArray>("line");
    // The kind is a plain int in the table, and the test casts the parsed kind to int to compare
    // the two.
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("text");
    const auto openAI = StreamStyle::openAI;
    const auto anthropic = StreamStyle::anthropic;
    // Qt Test insists that a streamed value has exactly the type of its column, so the enumerators
    // are first copied into ints.
    const int skip = StreamEvent::skip, piece = StreamEvent::piece, done = StreamEvent::done,
              start = StreamEvent::start, error = StreamEvent::error;

    QTest::newRow("openai piece") << openAI
                                  << QByteArray(
                                         R"(data: {"choices":[{"delta":{"content":"你好"}}]})")
                                  << piece << "你好";
    // In the raw literal \n is a JSON escape, which the parser turns into a real line feed. The
    // spaces at both ends are part of the text and must not be trimmed.
    QTest::newRow("openai piece kept unchanged")
        << openAI
        << QByteArray(R"(data: {"id":"x","choices":[{"index":0,"delta":{"content":" a\nb "}}]})")
        << piece << " a\nb ";
    // An empty string is still a piece, while null in its place is skipped.
    QTest::newRow("openai empty piece")
        << openAI << QByteArray(R"(data: {"choices":[{"delta":{"content":""}}]})") << piece << "";
    QTest::newRow("payload not trimmed, JSON allows the space")
        << openAI << QByteArray(R"(data:  {"choices":[{"delta":{"content":"x"}}]})") << piece
        << "x";
    // The byte 0xFF cannot occur in UTF-8. It becomes U+FFFD, written in UTF-8 as EF BF BD, and
    // the text around it survives instead of the whole line being lost.
    QTest::newRow("broken UTF-8 becomes a replacement character")
        << openAI
        << QByteArray("data: {\"choices\":[{\"delta\":{\"content\":\"a\xff"
                      "b\"}}]}")
        << piece
        << QString::fromUtf8("a\xef\xbf\xbd"
                             "b");
    QTest::newRow("null content") << openAI
                                  << QByteArray(R"(data: {"choices":[{"delta":{"content":null}}]})")
                                  << skip << "";
    // Only a JSON string counts as content; a number is not converted to text.
    QTest::newRow("number content")
        << openAI << QByteArray(R"(data: {"choices":[{"delta":{"content":1}}]})") << skip << "";
    QTest::newRow("role-only delta")
        << openAI << QByteArray(R"(data: {"choices":[{"delta":{"role":"assistant"}}]})") << skip
        << "";
    QTest::newRow("empty choices") << openAI << QByteArray(R"(data: {"choices":[]})") << skip << "";
    QTest::newRow("choices not a list")
        << openAI << QByteArray(R"(data: {"choices":{"delta":{"content":"x"}}})") << skip << "";
    // The first delta is empty, so the line is skipped although the second choice has text.
    QTest::newRow("only the first choice counts")
        << openAI << QByteArray(R"(data: {"choices":[{"delta":{}},{"delta":{"content":"x"}}]})")
        << skip << "";
    QTest::newRow("delta not an object")
        << openAI << QByteArray(R"(data: {"choices":[{"delta":"x"}]})") << skip << "";
    QTest::newRow("error chunk with the server's message")
        << openAI << QByteArray(R"(data: {"error":{"message":"overloaded","code":529}})") << error
        << "overloaded";
    QTest::newRow("error chunk as a text")
        << openAI << QByteArray(R"(data: {"error":"rate limited"})") << error << "rate limited";
    // With neither a message nor a plain text to show, the parser falls back to a fixed sentence
    // of its own.
    QTest::newRow("error chunk without a message")
        << openAI << QByteArray(R"(data: {"error":{"code":500}})") << error << "服务返回了错误。";
    // The key alone does not make an error: with a null value the choices are read as usual.
    QTest::newRow("null error is no error")
        << openAI << QByteArray(R"(data: {"error":null,"choices":[{"delta":{"content":"x"}}]})")
        << piece << "x";
    QTest::newRow("top-level list")
        << openAI << QByteArray(R"(data: [{"choices":[]}])") << skip << "";
    QTest::newRow("malformed JSON")
        << openAI << QByteArray(R"(data: {"choices":[{"delta":)") << skip << "";
    // The prefix includes the space after the colon, so this line is skipped although its JSON is
    // valid.
    QTest::newRow("no space after the colon")
        << openAI << QByteArray(R"(data:{"choices":[{"delta":{"content":"x"}}]})") << skip << "";
    QTest::newRow("event name") << openAI << QByteArray("event: message") << skip << "";
    QTest::newRow("comment") << openAI << QByteArray(": keep-alive") << skip << "";
    QTest::newRow("empty line") << openAI << QByteArray() << skip << "";
    QTest::newRow("openai end marker") << openAI << QByteArray("data: [DONE]") << done << "";
    // The end marker must match exactly. With a space after it the payload is neither the marker
    // nor an object, so the line is skipped.
    QTest::newRow("end marker with a trailing space")
        << openAI << QByteArray("data: [DONE] ") << skip << "";

    QTest::newRow("anthropic text delta")
        << anthropic
        << QByteArray(
               R"(data: {"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"世界"}})")
        << piece << "世界";
    // What an event is comes from the "type" inside its data line, so the line that names it
    // carries nothing to use.
    QTest::newRow("anthropic event name")
        << anthropic << QByteArray("event: content_block_delta") << skip << "";
    QTest::newRow("anthropic ping")
        << anthropic << QByteArray(R"(data: {"type": "ping"})") << skip << "";
    QTest::newRow("anthropic message start")
        << anthropic << QByteArray(R"(data: {"type":"message_start","message":{"content":[]}})")
        << start << "";
    QTest::newRow("anthropic stop")
        << anthropic << QByteArray(R"(data: {"type":"message_stop"})") << done << "";
    QTest::newRow("anthropic error event")
        << anthropic
        << QByteArray(
               R"(data: {"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})")
        << error << "Overloaded";
    // Without a message the error's type is shown, so the user still learns something about the
    // cause.
    QTest::newRow("anthropic error event without a message")
        << anthropic << QByteArray(R"(data: {"type":"error","error":{"type":"overloaded_error"}})")
        << error << "overloaded_error";
    // The outer type is that of a text piece, but this delta carries no text and must not appear
    // in the answer.
    QTest::newRow("anthropic delta without text")
        << anthropic
        << QByteArray(
               R"(data: {"type":"content_block_delta","delta":{"type":"input_json_delta","partial_json":"{"}})")
        << skip << "";
    QTest::newRow("anthropic has no end marker")
        << anthropic << QByteArray("data: [DONE]") << skip << "";
    // The two styles are not mixed: a line that is a piece in one is skipped in the other.
    QTest::newRow("openai chunk in an anthropic stream")
        << anthropic << QByteArray(R"(data: {"choices":[{"delta":{"content":"x"}}]})") << skip
        << "";
}

void SseTest::parsesEventLines() {
    QFETCH(StreamStyle, style);
    QFETCH(QByteArray, line);
    QFETCH(int, kind);
    QFETCH(QString, text);
    const StreamEvent event = StreamEventParser::parseLine(style, line);
    QCOMPARE(int(event.kind), kind);
    QCOMPARE(event.text, text);
}

void SseTest::readsTheEndOfAnAnswer_data() {
    QTest::addColumn<StreamStyle>("style");
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("text");
    // The flag is separate from the kind, because the line that ends an answer may carry text as
    // well.
    QTest::addColumn<bool>("endsAnswer");
    const auto openAI = StreamStyle::openAI;
    const int skip = StreamEvent::skip, piece = StreamEvent::piece, done = StreamEvent::done;

    QTest::newRow("last piece with its finish reason")
        << openAI
        << QByteArray(R"(data: {"choices":[{"delta":{"content":"。"},"finish_reason":"stop"}]})")
        << piece << "。" << true;
    // A skipped line can still end the answer, so a reader has to look at the flag even when there
    // is no text.
    QTest::newRow("finish reason without a piece")
        << openAI << QByteArray(R"(data: {"choices":[{"delta":{},"finish_reason":"length"}]})")
        << skip << "" << true;
    QTest::newRow("finish reason still open")
        << openAI
        << QByteArray(R"(data: {"choices":[{"delta":{"content":"a"},"finish_reason":null}]})")
        << piece << "a" << false;
    QTest::newRow("empty finish reason")
        << openAI << QByteArray(R"(data: {"choices":[{"delta":{},"finish_reason":""}]})") << skip
        << "" << false;
    // The marker is reported through its kind, not through the flag.
    QTest::newRow("[DONE] ends the stream itself")
        << openAI << QByteArray("data: [DONE]") << done << "" << false;
    QTest::newRow("anthropic stop reason is not the end")
        << StreamStyle::anthropic
        << QByteArray(R"(data: {"type":"message_delta","delta":{"stop_reason":"end_turn"}})")
        << skip << "" << false;
}

void SseTest::readsTheEndOfAnAnswer() {
    QFETCH(StreamStyle, style);
    QFETCH(QByteArray, line);
    QFETCH(int, kind);
    QFETCH(QString, text);
    QFETCH(bool, endsAnswer);
    const StreamEvent event = StreamEventParser::parseLine(style, line);
    QCOMPARE(int(event.kind), kind);
    QCOMPARE(event.text, text);
    QCOMPARE(event.endsAnswer, endsAnswer);
}

void SseTest::buildsAddresses_data() {
    QTest::addColumn<bool>("gemini");
    QTest::addColumn<QString>("baseURL");
    QTest::addColumn<QString>("url"); // empty: refused as not a URL

    QTest::newRow("openai default") << false << "https://api.openai.com/v1"
                                    << "https://api.openai.com/v1/chat/completions";
    // The path is appended to the base as text and nothing is normalised, so a slash at the end
    // stays and is doubled.
    QTest::newRow("trailing slash gives a double slash")
        << false << "http://127.0.0.1:8080/v1/"
        << "http://127.0.0.1:8080/v1//chat/completions";
    // An empty base is not refused: the result is a relative address, which still counts as a
    // valid URL.
    QTest::newRow("empty base is a bare path") << false << ""
                                               << "/chat/completions";
    QTest::newRow("space in the host") << false << "http://exa mple.com/v1"
                                       << "";
    QTest::newRow("unclosed IPv6 host") << false << "http://[::1/v1"
                                        << "";
    // 99999 is above 65535, the highest port number.
    QTest::newRow("port out of range") << false << "http://127.0.0.1:99999"
                                       << "";
    QTest::newRow("gemini default")
        << true << "https://generativelanguage.googleapis.com"
        << "https://generativelanguage.googleapis.com/v1beta/openai/chat/completions";
}

void SseTest::buildsAddresses() {
    QFETCH(bool, gemini);
    QFETCH(QString, baseURL);
    QFETCH(QString, url);
    // The remaining arguments are arbitrary, as only the address and the style are checked here.
    const auto request = gemini ? StreamRequest::gemini("k", baseURL, "m", "p", {})
                                : StreamRequest::openAICompatible("k", baseURL, "m", "p", {});
    // A refused address gives no request at all, so this row must end before the request is
    // dereferenced below.
    if (url.isEmpty()) {
        QVERIFY(!request);
        return;
    }
    QVERIFY(request);
    QCOMPARE(request->url().toString(QUrl::FullyEncoded), url);
    // Gemini is reached through its OpenAI-compatible path, so its answers are parsed by the same
    // rules.
    QCOMPARE(request->style(), StreamStyle::openAI);
}

void SseTest::anthropicIgnoresTheBaseURL() {
    // This call takes no base address, unlike the other two, so the address is always the fixed
    // one below.
    const auto request = StreamRequest::anthropic("k", "m", "p", {});
    QVERIFY(request);
    QCOMPARE(request->url().toString(), QString("https://api.anthropic.com/v1/messages"));
    QCOMPARE(request->style(), StreamStyle::anthropic);
}

QTEST_GUILESS_MAIN(SseTest)
#include "tst_sse.moc"

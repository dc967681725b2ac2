// The rules behind the AI screens, as tables: what the chat sends and how a
// conversation moves with each callback, the chat's theme colours, how the
// local model section shows the on-device service, how the pastable
// controls follow their binding, and the settings page's write-through.
#include <QSignalSpy>
#include <QtTest>

#include "TestSandbox.h"
#include "ai/AISettings.h"
#include "ai/AISettingsPageModel.h"
#include "ai/DefaultSystemPrompt.h"
#include "ai/LocalModelPresentation.h"
#include "ai/PastableTextSync.h"
#include "chat/AIChatPalette.h"
#include "chat/AIChatSession.h"

using State = LocalMLXService::ModelState;
using LocalModelPresentation::RowControl;
using LocalModelPresentation::StateColor;

// Checks the AI screens' logic without showing any widget: each table row sets up an input, and
// the matching test feeds it to a plain function or a small object and compares the result. Chat
// rows are written as "role:content" lines, which helpers turn into records and back, and scripted
// events drive one fresh session per row. The last test instead runs one settings store and its
// page model through a fixed sequence, where each check builds on the saves and edits before it.
// The types are registered with Qt's meta-type system because test columns carry their values as
// variants.
Q_DECLARE_METATYPE(State)
Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(AppTheme)
Q_DECLARE_METATYPE(RowControl)
Q_DECLARE_METATYPE(StateColor)

namespace {

// Ends in a line break, so the journal text that follows starts on its own line inside the same
// user message.
const QString kPrefaceIntro = QStringLiteral("以下是我最近的日志内容，供参考：\n");
const QString kAcknowledgement =
    QStringLiteral("好的，我已经了解了你最近的日志内容。请问有什么我可以帮助你的吗？");
const QString kQwen = QStringLiteral("mlx-community/Qwen2.5-1.5B-Instruct-4bit");

// Sets the kind alone, for states the tables need without a progress value or an error message.
// Rows that need those use State::downloadingAt and State::failed.
State stateOf(State::Kind kind) {
    State state;
    state.kind = kind;
    return state;
}

// "role:content" lines, the way the tables write conversations.
QStringList lines(const QList<ChatMessage>& messages) {
    QStringList out;
    for (const ChatMessage& message : messages)
        out << message.role + ':' + message.content;
    return out;
}

// Leaves out the record's id, which is random for each record and so could never match a table's
// expected value.
QStringList lines(const QList<ChatRecord>& records) {
    QStringList out;
    for (const ChatRecord& record : records)
        out << record.role + ':' + record.content;
    return out;
}

// The reverse of lines(), used to turn a table's conversation into session records.
QList<ChatRecord> records(const QStringList& lines) {
    QList<ChatRecord> out;
    for (const QString& line : lines) {
        // Splits at the first colon only, so content may hold colons itself: "assistant:❌ 错误:
        // 无效的服务地址" gives the role "assistant" and keeps the rest whole. A line with no colon would
        // give -1, and the full line would land in both role and content.
        const qsizetype colon = line.indexOf(':');
        out.append({QUuid::createUuid(), line.left(colon), line.mid(colon + 1)});
    }
    return out;
}

// Plays a script of events on a session: "send:<text>", "piece:<text>",
// "complete", "error:<text>", "stop". Each send's request list is recorded.
QList<QStringList> play(AIChatSession& session, const QStringList& script) {
    QList<QStringList> requests;
    for (const QString& event : script) {
        // The first field names the event and everything after the first colon is its text,
        // further colons included. "send: 你好\t" therefore passes " 你好\t" with its blanks, leaving
        // the trimming to the session. Events without a colon, such as "stop", get an empty text.
        const QString kind = event.section(':', 0, 0);
        const QString text = event.section(':', 1);
        if (kind == "send") {
            // A refused send returns no list and records nothing, so the size of the result is the
            // number of accepted sends. conversation() relies on this to tell whether the composer
            // should have been cleared.
            if (const auto list = session.send(text))
                requests << lines(*list);
        } else if (kind == "piece") {
            session.receivePiece(text);
        } else if (kind == "complete") {
            session.receiveCompletion();
        } else if (kind == "error") {
            session.receiveError(text);
        } else if (kind == "stop") {
            session.stop();
        }
    }
    return requests;
}

} // namespace

class AIScreenRulesTest : public QObject {
    Q_OBJECT
public:
    // Qt Test calls initMain before it creates the application object, so the sandbox is installed
    // before any test or settings object exists.
    static void initMain() { TestSandbox::install(); }

private slots:
    // Qt Test runs the private slots as tests in the order they are declared. A slot ending in
    // _data is not a test itself: it fills the table for the slot of the same name, so the two
    // must be renamed together.
    void trimsOnlySpacesAndTabs_data();
    void trimsOnlySpacesAndTabs();
    void requestList_data();
    void requestList();
    void conversation_data();
    void conversation();
    void quickPrompts();
    void chatColours_data();
    void chatColours();

    void catalogue();
    void modelDisplayName_data();
    void modelDisplayName();
    void statePresentation_data();
    void statePresentation();
    void rowControls_data();
    void rowControls();
    void otherModelsOnDiskGetRows();

    void pastableUpdateRule_data();
    void pastableUpdateRule();

    void pageModelWritesThrough();
};

// The rows mark where this trim differs from QString::trimmed(), which would also remove line
// breaks and the full-width space.
void AIScreenRulesTest::trimsOnlySpacesAndTabs_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("trimmed");
    QTest::newRow("spaces and tabs") << " \t 你好 \t"
                                     << "你好";
    QTest::newRow("inner spaces stay") << "  a  b  "
                                       << "a  b";
    QTest::newRow("only blanks") << " \t \t"
                                 << "";
    QTest::newRow("line breaks stay") << "\n\n"
                                      << "\n\n";
    // The trim stops at the first character that is neither a space nor a tab. In " \n a \n " only
    // the outermost two spaces go, and the blanks between the line breaks stay.
    QTest::newRow("line break ends the trim") << " \n a \n "
                                              << "\n a \n";
    QTest::newRow("full-width space stays") << "\u3000好"
                                            << "\u3000好";
}

void AIScreenRulesTest::trimsOnlySpacesAndTabs() {
    QFETCH(QString, text);
    QFETCH(QString, trimmed);
    QCOMPARE(AIChatSession::trimSpacesAndTabs(text), trimmed);
}

// Conversations are given as stored records and the expected list as request messages, both in
// "role:content" form.
void AIScreenRulesTest::requestList_data() {
    QTest::addColumn<QString>("journalContext");
    QTest::addColumn<QStringList>("conversation");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("no journal: the conversation alone")
        << QString() << QStringList{"user:你好"} << QStringList{"user:你好"};
    QTest::newRow("journal: the preface first")
        << "2024-05-01 散步" << QStringList{"user:你好"}
        << QStringList{"user:" + kPrefaceIntro + "2024-05-01 散步", "assistant:" + kAcknowledgement,
                       "user:你好"};
    // Emptiness is judged on the raw journal text, without trimming: two spaces still produce the
    // preface pair, with the spaces kept after the intro.
    QTest::newRow("journal of blanks is not empty")
        << "  " << QStringList{"user:a"}
        << QStringList{"user:" + kPrefaceIntro + "  ", "assistant:" + kAcknowledgement, "user:a"};
    QTest::newRow("whole conversation in order, errors included")
        << "日志"
        << QStringList{"user:一", "assistant:回答", "user:二", "assistant:❌ 错误: 无效的服务地址",
                       "user:三"}
        << QStringList{"user:" + kPrefaceIntro + "日志",
                       "assistant:" + kAcknowledgement,
                       "user:一",
                       "assistant:回答",
                       "user:二",
                       "assistant:❌ 错误: 无效的服务地址",
                       "user:三"};
    QTest::newRow("markdown and quotes pass unchanged")
        << QString() << QStringList{"user:**粗** \"引号\"\n第二行"}
        << QStringList{"user:**粗** \"引号\"\n第二行"};
}

void AIScreenRulesTest::requestList() {
    QFETCH(QString, journalContext);
    QFETCH(QStringList, conversation);
    QFETCH(QStringList, expected);
    // requestMessages is static and takes all its input as arguments, so no session is needed and
    // the preface can be checked apart from the conversation rules.
    QCOMPARE(lines(AIChatSession::requestMessages(journalContext, records(conversation))),
             expected);
}

// Each row gives a script and the state expected after its last event. The messages column holds
// finished records only; text still arriving belongs in streamingContent. lastRequest is what the
// latest accepted send returned, or empty if none was accepted.
void AIScreenRulesTest::conversation_data() {
    QTest::addColumn<QStringList>("script");
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<bool>("streaming");
    QTest::addColumn<QString>("streamingContent");
    QTest::addColumn<QStringList>("lastRequest");

    QTest::newRow("pieces then completion")
        << QStringList{"send: 你好\t", "piece:你", "piece:好", "complete"}
        << QStringList{"user:你好", "assistant:你好"} << false << "" << QStringList{"user:你好"};
    // Without a completion the pieces stay out of the messages and build up in streamingContent,
    // here "a" and "b" to "ab".
    QTest::newRow("still streaming")
        << QStringList{"send:hi", "piece:a", "piece:b"} << QStringList{"user:hi"} << true << "ab"
        << QStringList{"user:hi"};
    // Here the partial reply is dropped, while the row for a reply over the limit keeps it and
    // adds the error after it. Both reach receiveError after one short piece, so the session can
    // tell them apart only by the error text. Rewording the limit message means keeping the
    // session's rule in step.
    QTest::newRow("an error replaces the partial reply")
        << QStringList{"send:hi", "piece:半句", "error:请求失败 (HTTP 500)"}
        << QStringList{"user:hi", "assistant:❌ 错误: 请求失败 (HTTP 500)"} << false << ""
        << QStringList{"user:hi"};
    // An answer that ends without a word is no success either.
    QTest::newRow("a completion without text shows an error")
        << QStringList{"send:hi", "piece:", "complete"}
        << QStringList{"user:hi", "assistant:❌ 错误: AI 未返回内容，请检查设置中的服务地址和模型。"}
        << false << "" << QStringList{"user:hi"};
    // Too long a reply ends with an error, after what arrived.
    QTest::newRow("a reply over the limit keeps what arrived")
        << QStringList{"send:hi", "piece:很长", "error:回复超过 100 万字，已停止接收。"}
        << QStringList{"user:hi", "assistant:很长",
                       "assistant:❌ 错误: 回复超过 100 万字，已停止接收。"}
        << false << "" << QStringList{"user:hi"};
    // With no text collected, stopping must not leave an empty assistant record behind.
    QTest::newRow("stop before any piece adds nothing")
        << QStringList{"send:hi", "stop"} << QStringList{"user:hi"} << false << ""
        << QStringList{"user:hi"};
    // Stopping joins the pieces so far into one ordinary assistant record, with no error mark, so
    // later requests carry it as context.
    QTest::newRow("stop keeps what arrived")
        << QStringList{"send:hi", "piece:半", "piece:句", "stop"}
        << QStringList{"user:hi", "assistant:半句"} << false << "" << QStringList{"user:hi"};
    // After the stop, a piece, a completion and an error all arrive and none changes the state.
    // Without this rule the error would add a second assistant record.
    QTest::newRow("late callbacks of a stopped request are ignored")
        << QStringList{"send:hi", "piece:a", "stop", "piece:late", "complete", "error:x"}
        << QStringList{"user:hi", "assistant:a"} << false << "" << QStringList{"user:hi"};
    // Unlike a stop, a new send throws the partial reply away: "旧" never becomes a record. Its
    // question stays, so the second request holds two user messages in a row.
    QTest::newRow("a second send replaces the streaming reply")
        << QStringList{"send:一", "piece:旧", "send:二", "piece:新", "complete"}
        << QStringList{"user:一", "user:二", "assistant:新"} << false << ""
        << QStringList{"user:一", "user:二"};
    QTest::newRow("callbacks with nothing streaming are ignored")
        << QStringList{"piece:x", "complete", "error:y"} << QStringList{} << false << ""
        << QStringList{};
    // The text is empty once trimmed, so the send is refused: no record, no request, and no
    // streaming.
    QTest::newRow("blank text sends nothing")
        << QStringList{"send: \t "} << QStringList{} << false << "" << QStringList{};
    // Line breaks survive the trim, so the text is not empty and the send goes through. Streaming
    // is on while the content is still empty, the case in which the streaming row must stay
    // hidden.
    QTest::newRow("line breaks alone are sent")
        << QStringList{"send:\n\n"} << QStringList{"user:\n\n"} << true << ""
        << QStringList{"user:\n\n"};
    // Error records are part of the conversation like any other reply and are not filtered out of
    // the next request. The row ends while streaming because nothing answers the second send.
    QTest::newRow("the error message is sent with the next request")
        << QStringList{"send:一", "error:无效的服务地址", "send:二"}
        << QStringList{"user:一", "assistant:❌ 错误: 无效的服务地址", "user:二"} << true << ""
        << QStringList{"user:一", "assistant:❌ 错误: 无效的服务地址", "user:二"};
}

void AIScreenRulesTest::conversation() {
    QFETCH(QStringList, script);
    QFETCH(QStringList, messages);
    QFETCH(bool, streaming);
    QFETCH(QString, streamingContent);
    QFETCH(QStringList, lastRequest);

    AIChatSession session;
    // The script hands its text straight to send(), so this value serves only as a marker: it
    // shows whether the session cleared the composer.
    session.setInput(QStringLiteral("typed"));
    const QList<QStringList> requests = play(session, script);
    QCOMPARE(lines(session.messages()), messages);
    QCOMPARE(session.isStreaming(), streaming);
    QCOMPARE(session.streamingContent(), streamingContent);
    // value() returns an empty list for an index out of range. With no accepted send the index is
    // -1, which matches the empty lastRequest column, where at() would assert.
    QCOMPARE(requests.value(requests.size() - 1), lastRequest);
    // The quick prompts show exactly while the conversation has no records, so a refused send
    // leaves them in place.
    QCOMPARE(session.showsQuickPrompts(), messages.isEmpty());
    // The streaming row needs both a running request and some text, so it does not appear between
    // the send and the first piece.
    QCOMPARE(session.showsStreamingRow(), streaming && !streamingContent.isEmpty());
    // Any send clears the composer; a refused one leaves it.
    QCOMPARE(session.input(), requests.isEmpty() ? QStringLiteral("typed") : QString());
}

// Pins wording and order together, since each prompt is checked by its position.
void AIScreenRulesTest::quickPrompts() {
    const QList<AIChatSession::QuickPrompt>& prompts = AIChatSession::quickPrompts();
    // A failed QCOMPARE returns from the test at once, so the indexing below is reached only when
    // there are four entries.
    QCOMPARE(prompts.size(), 4);
    QCOMPARE(prompts[0].title, QStringLiteral("总结近期日志"));
    QCOMPARE(prompts[0].prompt,
             QStringLiteral("请帮我总结一下我最近的日志，提取关键主题和情绪变化。"));
    QCOMPARE(prompts[1].title, QStringLiteral("给我建议"));
    QCOMPARE(prompts[1].prompt,
             QStringLiteral("根据我最近的日志内容，给我一些生活或工作上的建议。"));
    QCOMPARE(prompts[2].title, QStringLiteral("情绪分析"));
    QCOMPARE(prompts[2].prompt,
             QStringLiteral("分析一下我最近日志中表现出的情绪状态，有什么趋势？"));
    QCOMPARE(prompts[3].title, QStringLiteral("写作灵感"));
    QCOMPARE(prompts[3].prompt,
             QStringLiteral("根据我的日志风格和兴趣，给我一些今天可以写的话题建议。"));
}

void AIScreenRulesTest::chatColours_data() {
    QTest::addColumn<AppTheme>("theme");
    QTest::addColumn<QColor>("bubble");
    QTest::addColumn<QColor>("composer");
    // Red, green and blue are given from 0 to 255 but alpha as a fraction, so the table can state
    // opacities such as 0.08 directly.
    const auto rgba = [](int r, int g, int b, double a) {
        QColor color(r, g, b);
        color.setAlphaF(a);
        return color;
    };
    // Midnight and graphite pair an opaque bubble of their own with a faint white composer at 8%.
    // The other two rows share white at 90% and 50%.
    QTest::newRow("midnight") << AppTheme(AppTheme::midnight) << rgba(0x23, 0x2D, 0x4F, 1.0)
                              << rgba(255, 255, 255, 0.08);
    QTest::newRow("graphite") << AppTheme(AppTheme::graphite) << rgba(0x2A, 0x30, 0x38, 1.0)
                              << rgba(255, 255, 255, 0.08);
    QTest::newRow("claude") << AppTheme(AppTheme::claude) << rgba(255, 255, 255, 0.9)
                            << rgba(255, 255, 255, 0.5);
    QTest::newRow("ocean") << AppTheme(AppTheme::ocean) << rgba(255, 255, 255, 0.9)
                           << rgba(255, 255, 255, 0.5);
}

void AIScreenRulesTest::chatColours() {
    QFETCH(AppTheme, theme);
    QFETCH(QColor, bubble);
    QFETCH(QColor, composer);
    // Comparing rgba() reduces both colours to 8 bits a channel, so tiny differences in how an
    // alpha was stored do not matter: 0.08 becomes 20 of 255 on both sides.
    QCOMPARE(AIChatPalette::assistantBubble(theme).rgba(), bubble.rgba());
    QCOMPARE(AIChatPalette::composerField(theme).rgba(), composer.rgba());
    QCOMPARE(AIChatPalette::sendButton(theme, true), theme.accent());
    // Only the opacity of the inactive button is fixed here; its base colour is not checked.
    QCOMPARE(AIChatPalette::sendButton(theme, false).alphaF(), 0.4f);
}

// Joins each model's four fields into one line, so a single comparison covers ids, texts, order
// and count, and a failure shows the differing row.
void AIScreenRulesTest::catalogue() {
    const QList<LocalModelInfo>& models = LocalModelPresentation::availableModels();
    QStringList rows;
    for (const LocalModelInfo& model : models)
        rows << QStringList{model.id, model.name, model.size, model.description}.join('|');
    QCOMPARE(rows,
             (QStringList{
                 "mlx-community/gemma-4-e2b-it-4bit|Gemma 4 E2B|~1.5GB|Google 最新，多模态，推荐",
                 "mlx-community/gemma-4-e4b-it-4bit|Gemma 4 E4B|~3GB|Google 最新，性能更强",
                 kQwen + "|Qwen 2.5 1.5B|~1GB|千问，中文优秀",
                 "mlx-community/Llama-3.2-1B-Instruct-4bit|Llama 3.2 1B|~700MB|Meta 开源，体积最小",
             }));
}

// An exact match in the catalogue gives its friendly name. Any other id falls back to what follows
// its last slash, or to the whole id if it has none.
void AIScreenRulesTest::modelDisplayName_data() {
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("name");
    QTest::newRow("in the catalogue") << kQwen << "Qwen 2.5 1.5B";
    // This is the id that choosing the local provider fills in, so the fallback is what the user
    // sees by default.
    QTest::newRow("the provider default is not") << "mlx-community/gemma-2-2b-it-4bit"
                                                 << "gemma-2-2b-it-4bit";
    // An id that differs from a catalogue entry only in case counts as unknown and takes the
    // fallback, keeping its own lower-case spelling.
    QTest::newRow("case matters") << "mlx-community/qwen2.5-1.5b-instruct-4bit"
                                  << "qwen2.5-1.5b-instruct-4bit";
    QTest::newRow("no slash") << "local-model"
                              << "local-model";
    QTest::newRow("last component") << "a/b/c"
                                    << "c";
}

void AIScreenRulesTest::modelDisplayName() {
    QFETCH(QString, id);
    QFETCH(QString, name);
    QCOMPARE(LocalModelPresentation::modelDisplayName(id), name);
}

void AIScreenRulesTest::statePresentation_data() {
    QTest::addColumn<State>("state");
    QTest::addColumn<QString>("icon");
    QTest::addColumn<StateColor>("color");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("progress");
    QTest::addColumn<std::optional<QString>>("error");
    // A typed empty value is needed because the row's << operator takes the column type from its
    // argument. std::nullopt has a type of its own and would not match the std::optional<QString>
    // column.
    const std::optional<QString> none;

    QTest::newRow("notDownloaded")
        << State{} << "circle.dashed" << StateColor::secondary << "未下载"
        << "" << none;
    // Zero progress still shows "0%": a download that has just begun differs from a state that has
    // no progress at all.
    QTest::newRow("downloading 0")
        << State::downloadingAt(0) << "arrow.down.circle" << StateColor::accent << "下载中..."
        << "下载中 0%" << none;
    QTest::newRow("downloading 0.427")
        << State::downloadingAt(0.427) << "arrow.down.circle" << StateColor::accent << "下载中..."
        << "下载中 42%" << none;
    // The percentage is cut, not rounded. 0.29 has no exact binary form, and 0.29 * 100 comes out
    // just below 29, so it shows 28. Likewise 0.427 gives 42, and 0.999 stays at 99, so 100 is not
    // shown early.
    QTest::newRow("downloading 0.29 truncates to 28")
        << State::downloadingAt(0.29) << "arrow.down.circle" << StateColor::accent << "下载中..."
        << "下载中 28%" << none;
    QTest::newRow("downloading 0.999")
        << State::downloadingAt(0.999) << "arrow.down.circle" << StateColor::accent << "下载中..."
        << "下载中 99%" << none;
    QTest::newRow("downloading 1")
        << State::downloadingAt(1.0) << "arrow.down.circle" << StateColor::accent << "下载中..."
        << "下载中 100%" << none;
    // Shares its icon and colour with notDownloaded, so only the text tells the two apart.
    QTest::newRow("ready") << stateOf(State::ready) << "circle.dashed" << StateColor::secondary
                           << "已下载"
                           << "" << none;
    // Borrows the download's icon and colour but has no percentage, so its progress text must be
    // empty.
    QTest::newRow("loading") << stateOf(State::loading) << "arrow.down.circle" << StateColor::accent
                             << "加载中..."
                             << "" << none;
    QTest::newRow("loaded") << stateOf(State::loaded) << "checkmark.circle.fill"
                            << StateColor::green << "已加载"
                            << "" << none;
    QTest::newRow("error") << State::failed("不支持的模型架构: gemma3")
                           << "exclamationmark.triangle" << StateColor::red << "错误"
                           << "" << std::optional<QString>("不支持的模型架构: gemma3");
}

void AIScreenRulesTest::statePresentation() {
    QFETCH(State, state);
    QFETCH(QString, icon);
    QFETCH(StateColor, color);
    QFETCH(QString, text);
    QFETCH(QString, progress);
    QFETCH(std::optional<QString>, error);
    QCOMPARE(LocalModelPresentation::stateIcon(state), icon);
    QCOMPARE(LocalModelPresentation::stateColor(state), color);
    QCOMPARE(LocalModelPresentation::stateText(state), text);
    QCOMPARE(LocalModelPresentation::progressText(state), progress);
    // Ties the number to the text: a percentage exists exactly when the progress text is not
    // empty, so the two cannot disagree about which states show progress.
    QCOMPARE(LocalModelPresentation::progressPercent(state).has_value(), !progress.isEmpty());
    QCOMPARE(LocalModelPresentation::errorText(state), error);
}

// The state describes the current model only, so a row must first match the current id before the
// state can affect its control. The deletable and card columns follow rules of their own.
void AIScreenRulesTest::rowControls_data() {
    QTest::addColumn<QString>("row");
    QTest::addColumn<QString>("current");
    QTest::addColumn<State>("state");
    QTest::addColumn<RowControl>("control");
    QTest::addColumn<bool>("deletable");
    QTest::addColumn<bool>("card");
    QTest::addColumn<bool>("onDisk"); // the row's model has a folder on disk
    const QString llama = QStringLiteral("mlx-community/Llama-3.2-1B-Instruct-4bit");

    QTest::newRow("no current model")
        << kQwen << "" << State{} << RowControl::download << false << false << false;
    // The download under way belongs to the other model, so this row keeps its download button
    // instead of a spinner. The card still shows, as it depends only on there being a current
    // model.
    QTest::newRow("another row while downloading")
        << llama << kQwen << State::downloadingAt(0.5) << RowControl::download << false << true
        << false;
    // The current row offers delete even with onDisk false, so a download in progress can be
    // removed too.
    QTest::newRow("current downloading") << kQwen << kQwen << State::downloadingAt(0.5)
                                         << RowControl::spinner << true << true << false;
    QTest::newRow("current loaded") << kQwen << kQwen << stateOf(State::loaded)
                                    << RowControl::loadedMark << true << true << false;
    QTest::newRow("current loading")
        << kQwen << kQwen << stateOf(State::loading) << RowControl::load << true << true << false;
    // An error offers load again, as do not downloaded, ready and loading. Only downloading and
    // loaded give the current row a different control.
    QTest::newRow("current in error")
        << kQwen << kQwen << State::failed("x") << RowControl::load << true << true << false;
    QTest::newRow("current not downloaded")
        << kQwen << kQwen << State{} << RowControl::load << true << true << false;
    QTest::newRow("current ready")
        << kQwen << kQwen << stateOf(State::ready) << RowControl::load << true << true << false;
    // The loaded state belongs to a model that has no catalogue row. This row must not claim it,
    // but the status card still appears.
    QTest::newRow("current id outside the catalogue")
        << kQwen << "someone/other-model" << stateOf(State::loaded) << RowControl::download << false
        << true << false;
    QTest::newRow("ids compare case-sensitively")
        << kQwen << kQwen.toLower() << stateOf(State::loaded) << RowControl::download << false
        << true << false;
    // A download on disk can always be deleted, whichever model is current.
    QTest::newRow("another row with a folder on disk")
        << llama << kQwen << State::downloadingAt(0.5) << RowControl::download << true << true
        << true;
    QTest::newRow("no current model, a folder on disk")
        << llama << "" << State{} << RowControl::download << true << false << true;
}

void AIScreenRulesTest::rowControls() {
    QFETCH(QString, row);
    QFETCH(QString, current);
    QFETCH(State, state);
    QFETCH(RowControl, control);
    QFETCH(bool, deletable);
    QFETCH(bool, card);
    QFETCH(bool, onDisk);
    // The arguments show what each rule may depend on: the control ignores the disk, delete
    // ignores the state, and the card looks at the current id alone.
    QCOMPARE(LocalModelPresentation::rowControl(row, current, state), control);
    QCOMPARE(LocalModelPresentation::rowOffersDelete(row, current, onDisk), deletable);
    QCOMPARE(LocalModelPresentation::showsStatusCard(current), card);
}

// Covers folders on disk that the catalogue does not list, and the size text for a folder.
void AIScreenRulesTest::otherModelsOnDiskGetRows() {
    using LocalModelPresentation::otherModelsOnDisk;
    // Nothing on disk gives no extra rows.
    QCOMPARE(otherModelsOnDisk({}), QStringList());
    // Catalogue models have their rows already; the rest in order of their ids.
    QCOMPARE(otherModelsOnDisk({"someone/b-model", kQwen, "mlx-community/gemma-2-2b-it-4bit",
                                "mlx-community/gemma-4-e2b-it-4bit", "someone/b-model"}),
             (QStringList{"mlx-community/gemma-2-2b-it-4bit", "someone/b-model"}));
    // Ids compare exactly: another case is another repository.
    QCOMPARE(otherModelsOnDisk({kQwen.toLower()}), QStringList{kQwen.toLower()});

    using LocalModelPresentation::sizeOnDiskText;
    QCOMPARE(sizeOnDiskText(0), QStringLiteral("0KB"));
    // Units are steps of 1024 and the result is rounded: 3000 / 1024 is about 2.93, shown as 3KB.
    QCOMPARE(sizeOnDiskText(3000), QStringLiteral("3KB"));
    QCOMPARE(sizeOnDiskText(746 * 1024 * 1024), QStringLiteral("746MB"));
    // Gigabytes keep one decimal, so 1.44 becomes 1.4, while the next check shows that a whole
    // number drops its ".0".
    QCOMPARE(sizeOnDiskText(qint64(1.44 * 1024 * 1024 * 1024)), QStringLiteral("1.4GB"));
    // The LL suffix makes the product 64-bit. Three gigabytes is 3221225472, beyond a 32-bit int,
    // while the 746 MB product above still fits.
    QCOMPARE(sizeOnDiskText(3LL * 1024 * 1024 * 1024), QStringLiteral("3GB"));
}

// In the shown column an absent value means leave the control alone, while an empty string means
// write empty text into it. The two must not be merged.
void AIScreenRulesTest::pastableUpdateRule_data() {
    QTest::addColumn<bool>("editing");
    QTest::addColumn<std::optional<QString>>("control");
    QTest::addColumn<QString>("bound");
    QTest::addColumn<std::optional<QString>>("shown");
    const std::optional<QString> none;

    QTest::newRow("idle, differs: show the binding")
        << false << std::optional<QString>("old") << "new" << std::optional<QString>("new");
    // Equal text is not written again, so an update that changes nothing does not touch the
    // control.
    QTest::newRow("idle, equal: leave it")
        << false << std::optional<QString>("same") << "same" << none;
    // An absent control text is not the same as an empty one, so even an empty binding is written
    // out.
    QTest::newRow("idle, absent: show the binding")
        << false << none << "" << std::optional<QString>("");
    // Editing wins over any change to the binding, so an update from elsewhere cannot overwrite
    // text while it is being typed.
    QTest::newRow("editing: keep what is typed")
        << true << std::optional<QString>("typed") << "reset elsewhere" << none;
    QTest::newRow("editing, absent: still leave it") << true << none << "x" << none;
}

void AIScreenRulesTest::pastableUpdateRule() {
    QFETCH(bool, editing);
    QFETCH(std::optional<QString>, control);
    QFETCH(QString, bound);
    QFETCH(std::optional<QString>, shown);
    QCOMPARE(PastableTextSync::textToShow(editing, control, bound), shown);
    // In the other direction the distinction ends: an absent control text is stored as an empty
    // string.
    QCOMPARE(PastableTextSync::textToStore(control), control.value_or(QString()));
}

// The page's copies: filled from the store (writing the same values back,
// which schedules one save), a provider card resets model and address, the
// reset puts the built-in prompt back, and an unchanged text writes nothing.
void AIScreenRulesTest::pageModelWritesThrough() {
    AISettings settings;
    settings.setApiKey(QStringLiteral("sk-1"));
    settings.setSystemPrompt(QStringLiteral("我的人格"));
    // Clears the pending save left by the two setters, so the pending save found after the sync
    // can only come from the sync itself.
    settings.save();
    QVERIFY(!settings.hasPendingSave());

    AISettingsPageModel model(&settings);
    // Creating the page model copies nothing; its texts stay empty until syncFromSettings() runs.
    QCOMPARE(model.modelText(), QString());
    model.syncFromSettings();
    QCOMPARE(model.apiKeyText(), QStringLiteral("sk-1"));
    QCOMPARE(model.modelText(), settings.model());
    QCOMPARE(model.promptText(), QStringLiteral("我的人格"));
    QVERIFY(settings.hasPendingSave());
    // Clears the save scheduled by the sync, which would otherwise hide whether the unchanged
    // write below schedules one.
    settings.save();

    // Created after the sync so that it counts only the edits below.
    QSignalSpy modelChanges(&settings, &AISettings::modelChanged);
    model.setModelText(settings.model());
    QVERIFY(!settings.hasPendingSave());
    model.setModelText(QStringLiteral("custom"));
    QCOMPARE(settings.model(), QStringLiteral("custom"));
    // An empty address is stored as it is, not replaced by a default.
    model.setBaseURLText(QString());
    QCOMPARE(settings.baseURL(), QString());

    // Choosing the provider changes the store and the page's copies together. The API key is not
    // tied to the provider and stays.
    model.selectProvider(AIProvider::localMLX);
    QCOMPARE(settings.provider(), AIProvider(AIProvider::localMLX));
    QCOMPARE(model.modelText(), QStringLiteral("mlx-community/gemma-2-2b-it-4bit"));
    QCOMPARE(model.baseURLText(), QString());
    QCOMPARE(model.apiKeyText(), QStringLiteral("sk-1"));
    // The two changes are "custom" and the provider's default model. Writing the unchanged model
    // earlier emitted nothing.
    QCOMPARE(modelChanges.size(), 2);

    // Replaces the custom prompt from the start of the test in both the page's copy and the store,
    // so the two stay equal.
    model.restoreDefaultPrompt();
    QCOMPARE(model.promptText(), defaultSystemPrompt());
    QCOMPARE(settings.systemPrompt(), defaultSystemPrompt());
}

// Runs the tests under a QCoreApplication, with no display needed. QColor works without a GUI
// application, but a test that creates widgets would need a different main macro.
QTEST_GUILESS_MAIN(AIScreenRulesTest)
#include "tst_aiscreenrules.moc"

// The AI chat screen against a local OpenAI-compatible server: what it sends
// (preface, whole conversation), how the reply streams into a Markdown
// bubble, stopping, errors, a second send while a reply streams, a missing
// key, quick prompts, and the settings sheet behind the gear.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QtTest>

#include "FloodingPeer.h"
#include "JournalFixture.h"
#include "LineBreakWork.h"
#include "OpenAIStream.h"
#include "ProcessMemory.h"
#include "SseTestServer.h"
#include "TestSandbox.h"
#include "ai/AIService.h"
#include "ai/AISettings.h"
#include "ai/ui/AISettingsView.h"
#include "chat/ui/AIChatView.h"
#include "chat/ui/BubbleTextLabel.h"
#include "chat/ui/ChatMessageRow.h"
#include "markdown/ui/MarkdownBlockText.h"
#include "platform/style/TextStyle.h"
#include "platform/ui/GrowingTextEdit.h"
#include "platform/ui/Sheet.h"
#include "platform/ui/painted/PaintedButton.h"
#include "platform/ui/painted/SymbolButton.h"
#include "theme/ThemeManager.h"

using namespace std::chrono_literals;

Q_DECLARE_METATYPE(SseTestServer::Response)

namespace {

const QString kPrefaceIntro = QStringLiteral("以下是我最近的日志内容，供参考：\n");
const QString kAcknowledgement =
    QStringLiteral("好的，我已经了解了你最近的日志内容。请问有什么我可以帮助你的吗？");

using OpenAIStream::reply;
using OpenAIStream::stalledReply;

SseTestServer::Response status(int code) {
    SseTestServer::Response response;
    response.chunks << SseTestServer::head(code, {"Content-Type: application/json"})
                    << R"({"error":{"message":"nope"}})";
    return response;
}

// The "role:content" lines of a request body's messages.
QStringList sentMessages(const SseTestServer::Request& request) {
    QStringList out;
    const QJsonArray messages =
        QJsonDocument::fromJson(request.body).object()["messages"].toArray();
    for (const QJsonValue& value : messages) {
        const QJsonObject message = value.toObject();
        out << message["role"].toString() + ':' + message["content"].toString();
    }
    return out;
}

// Whether all of `row` lies inside the visible part of the conversation.
bool fullyInView(const AIChatView& view, const QWidget* row) {
    const QWidget* viewport =
        view.findChild<QScrollArea*>(QStringLiteral("messagesScrollArea"))->viewport();
    const int top = row->mapTo(viewport, QPoint(0, 0)).y();
    return top >= 0 && top + row->height() <= viewport->height();
}

QStringList shownMessages(const AIChatView& view) {
    QStringList out;
    for (const ChatMessageRow* row :
         view.findChildren<ChatMessageRow*>(QStringLiteral("messageRow")))
        out << row->role() + ':' + row->content();
    return out;
}

} // namespace

class AIChatViewTest : public QObject {
    Q_OBJECT
public:
    static void initMain() { TestSandbox::install(); }

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void sendsPrefaceAndWholeConversation_data();
    void sendsPrefaceAndWholeConversation();
    void streamsIntoAMarkdownBubble();
    void longReplyKeepsItsEndInView();
    void longReplyCostsInProportionToItsLength();
    void longWordsWrapAndWrappedBubblesFillTheWidth();
    void longUnbrokenUserTextLaysOutInProportion();
    void rowLaysOutOnlyAtTheWidthItIsGiven();
    void stopKeepsWhatArrived_data();
    void stopKeepsWhatArrived();
    void errorShowsAsAssistantMessage_data();
    void errorShowsAsAssistantMessage();
    void failuresComeIntoView_data();
    void failuresComeIntoView();
    void endingsWithoutAWholeAnswerShowErrors_data();
    void endingsWithoutAWholeAnswerShowErrors();
    void stopHoldsAgainstAFloodingPeer();
    void stopEndsAFloodOfEventsWithoutText();
    void secondSendWhileStreamingReplacesTheReply();
    void missingKeyIsSentAndComesBackAsError();
    void quickPromptSendsItsPrompt();
    void blankInputSendsNothing();
    void gearOpensTheSettingsSheet();
    void closingWhileStreamingCancels();
    void clickBesideKeepsATypedMessage();
    void screenshots();

private:
    AIChatView* makeChat(const QString& journalContext = {});
    void type(AIChatView* chat, const QString& text);

    std::unique_ptr<SseTestServer> m_server;
    std::unique_ptr<ThemeManager> m_themeManager;
    std::unique_ptr<AISettings> m_settings;
    std::unique_ptr<AIChatView> m_chat;
};

void AIChatViewTest::initTestCase() {
    AIService::setIdleTimeout(3s);
}

void AIChatViewTest::init() {
    m_server = std::make_unique<SseTestServer>();
    QVERIFY(m_server->port() != 0);
    m_themeManager = std::make_unique<ThemeManager>();
    m_settings = std::make_unique<AISettings>();
    m_settings->selectProvider(AIProvider::openai);
    m_settings->setBaseURL(m_server->baseURL() + "/v1");
    m_settings->setApiKey(QStringLiteral("sk-test-chat"));
    m_settings->setSystemPrompt(QStringLiteral("温和的倾听者"));
}

void AIChatViewTest::cleanup() {
    m_chat.reset();
    AIService::shared().cancel();
    QTest::qWait(20);
    m_settings.reset();
    m_server.reset();
}

AIChatView* AIChatViewTest::makeChat(const QString& journalContext) {
    Environment environment;
    environment.themeManager = m_themeManager.get();
    environment.aiSettings = m_settings.get();
    m_chat = std::make_unique<AIChatView>(m_settings.get(), journalContext, environment);
    m_chat->resize(390, 700);
    m_chat->show();
    return m_chat.get();
}

void AIChatViewTest::type(AIChatView* chat, const QString& text) {
    auto* input = chat->findChild<GrowingTextEdit*>(QStringLiteral("messageInput"));
    QVERIFY(input);
    input->setFocus();
    // Chinese text arrives from the input method as a commit.
    QInputMethodEvent commit;
    commit.setCommitString(text);
    QApplication::sendEvent(input, &commit);
}

void AIChatViewTest::sendsPrefaceAndWholeConversation_data() {
    QTest::addColumn<QString>("journalContext");
    QTest::addColumn<QStringList>("preface");
    QTest::newRow("with journal text")
        << "2024-05-01\n今天去海边散步。"
        << QStringList{"user:" + kPrefaceIntro + "2024-05-01\n今天去海边散步。",
                       "assistant:" + kAcknowledgement};
    QTest::newRow("without journal text") << QString() << QStringList{};
}

void AIChatViewTest::sendsPrefaceAndWholeConversation() {
    QFETCH(QString, journalContext);
    QFETCH(QStringList, preface);
    m_server->enqueueResponse(reply({"第一", "个回答"}));
    m_server->enqueueResponse(reply({"第二个回答"}));
    AIChatView* chat = makeChat(journalContext);

    type(chat, QStringLiteral("  你好\t"));
    QTest::keyClick(chat->findChild<GrowingTextEdit*>(QStringLiteral("messageInput")),
                    Qt::Key_Return);
    QTRY_COMPARE(m_server->requests().size(), 1);
    const QStringList system{"system:温和的倾听者"};
    QCOMPARE(sentMessages(m_server->requests()[0]), system + preface + QStringList{"user:你好"});
    QTRY_VERIFY(!chat->session().isStreaming());
    QCOMPARE(shownMessages(*chat), (QStringList{"user:你好", "assistant:第一个回答"}));

    type(chat, QStringLiteral("再说说"));
    QTest::mouseClick(chat->findChild<SymbolButton*>(QStringLiteral("sendButton")), Qt::LeftButton);
    QTRY_COMPARE(m_server->requests().size(), 2);
    QCOMPARE(sentMessages(m_server->requests()[1]),
             system + preface + QStringList({"user:你好", "assistant:第一个回答", "user:再说说"}));
    QTRY_COMPARE(shownMessages(*chat), (QStringList{"user:你好", "assistant:第一个回答",
                                                    "user:再说说", "assistant:第二个回答"}));
    // The request carried the key and the model of the settings.
    QCOMPARE(m_server->requests()[1].headers.value("authorization"),
             QByteArray("Bearer sk-test-chat"));
    QCOMPARE(QJsonDocument::fromJson(m_server->requests()[1].body).object()["model"].toString(),
             QStringLiteral("gpt-4o-mini"));
}

void AIChatViewTest::streamsIntoAMarkdownBubble() {
    SseTestServer::Response response = reply({"## 标题\n", "**重点**", " 和 <b>标签</b>"});
    response.pauseMs = 60;
    m_server->setResponse(response);
    AIChatView* chat = makeChat();
    auto* send = chat->findChild<SymbolButton*>(QStringLiteral("sendButton"));
    auto* stop = chat->findChild<SymbolButton*>(QStringLiteral("stopButton"));
    QVERIFY(!send->isEnabled());
    type(chat, QStringLiteral("写点 Markdown"));
    QVERIFY(send->isEnabled());
    QTest::mouseClick(send, Qt::LeftButton);

    // While streaming: the stop button, and the reply growing in the streaming row.
    QVERIFY(stop->isVisible());
    QVERIFY(!send->isVisible());
    QVERIFY(!chat->findChild<QWidget*>(QStringLiteral("quickPrompts"))->isVisible());
    auto* streamingRow = chat->findChild<ChatMessageRow*>(QStringLiteral("streamingRow"));
    QVERIFY(!streamingRow->isVisible()); // nothing has arrived yet
    QTRY_VERIFY(streamingRow->isVisible());
    QVERIFY(streamingRow->content().startsWith(QStringLiteral("## 标题")));
    QVERIFY(chat->session().isStreaming());

    QTRY_VERIFY(!chat->session().isStreaming());
    // The finished reply keeps its row; a new, hidden one waits for the next.
    QCOMPARE(streamingRow->objectName(), QStringLiteral("messageRow"));
    QVERIFY(!chat->findChild<ChatMessageRow*>(QStringLiteral("streamingRow"))->isVisible());
    QVERIFY(send->isVisible());
    QVERIFY(!stop->isVisible());
    const QList<ChatMessageRow*> rows =
        chat->findChildren<ChatMessageRow*>(QStringLiteral("messageRow"));
    QCOMPARE(rows.size(), 2);
    // The user's text is plain; the reply goes through the Markdown renderer.
    auto* userText = rows[0]->findChild<QLabel*>(QStringLiteral("userMessageText"));
    QVERIFY(userText);
    QCOMPARE(userText->textFormat(), Qt::PlainText);
    QCOMPARE(userText->text(), QStringLiteral("写点 Markdown"));
    QVERIFY(!rows[0]->findChild<MarkdownBlockText*>());
    auto* markdown = rows[1]->findChild<MarkdownBlockText*>();
    QVERIFY(markdown);
    QCOMPARE(markdown->text(), QStringLiteral("## 标题\n**重点** 和 <b>标签</b>"));
    QVERIFY(markdown->plainText().contains(QStringLiteral("<b>标签</b>")));
    QCOMPARE(markdown->foregroundColor(), m_themeManager->current().primaryText());
    // The assistant bubble leaves room on the right; the user bubble on the left.
    QVERIFY(rows[1]->bubbleRect().right() <= rows[1]->width() - 40);
    QVERIFY(rows[0]->bubbleRect().left() >= 40);
}

// Each piece scrolls the streaming reply's bottom to the bottom of the view.
void AIChatViewTest::longReplyKeepsItsEndInView() {
    QStringList pieces;
    for (int i = 1; i <= 40; ++i)
        pieces << QStringLiteral("第 %1 行\n").arg(i);
    SseTestServer::Response response = stalledReply(pieces); // still streaming at the end
    response.pauseMs = 5;
    m_server->setResponse(response);
    AIChatView* chat = makeChat();
    type(chat, QStringLiteral("写长一点"));
    QTest::keyClick(chat->findChild<GrowingTextEdit*>(QStringLiteral("messageInput")),
                    Qt::Key_Return);
    auto* area = chat->findChild<QScrollArea*>(QStringLiteral("messagesScrollArea"));
    auto* row = chat->findChild<ChatMessageRow*>(QStringLiteral("streamingRow"));
    QTRY_VERIFY(chat->session().streamingContent().endsWith(QStringLiteral("第 40 行\n")));
    const auto rowBottomInView = [&] {
        return row->mapTo(area->viewport(), QPoint(0, row->height())).y();
    };
    QTRY_COMPARE(rowBottomInView(), area->viewport()->height());
    QVERIFY(area->verticalScrollBar()->value() > 0);
    QVERIFY(chat->session().isStreaming());

    // Once the reply ends, nothing scrolls by itself.
    const int value = area->verticalScrollBar()->value();
    chat->stopStreaming();
    QTest::qWait(50);
    QCOMPARE(area->verticalScrollBar()->value(), value);
}

// Each frame lays out only what changed, so a long reply costs work in
// proportion to its length, not its square; and its bubble never narrows
// while it grows.
void AIChatViewTest::longReplyCostsInProportionToItsLength() {
    QStringList pieces;
    for (int i = 1; i <= 100; ++i) {
        const QString text =
            QStringLiteral("第 %1 段：今天的风很大，我们沿着河边走了很久，说了很多话。\n\n").arg(i);
        for (qsizetype at = 0; at < text.size(); at += 7)
            pieces << text.mid(at, 7);
    }
    SseTestServer::Response response = reply(pieces);
    response.pauseMs = 1;
    m_server->setResponse(response);
    AIChatView* chat = makeChat();
    chat->send(QStringLiteral("写长一点"));
    auto* row = chat->findChild<ChatMessageRow*>(QStringLiteral("streamingRow"));
    auto* markdown = row->findChild<MarkdownBlockText*>();
    // (The row itself narrows once, when the scroll bar appears.)
    int widest = 0;
    int rowWidth = 0;
    QDeadlineTimer deadline(20000);
    while (chat->session().isStreaming()) {
        QVERIFY(!deadline.hasExpired());
        QTest::qWait(5);
        if (!row->isVisible())
            continue;
        const int width = row->bubbleRect().width();
        if (row->width() == rowWidth)
            QVERIFY2(width >= widest, "the streaming bubble narrowed");
        widest = width;
        rowWidth = row->width();
    }
    const QString replyText = pieces.join(QString());
    QCOMPARE(chat->session().messages().last().content, replyText);
    // The finished reply stays in the row it streamed into.
    QCOMPARE(row->objectName(), QStringLiteral("messageRow"));
    QCOMPARE(markdown->text(), replyText);
    // Each frame lays out the last paragraph at one or two widths; laid out
    // whole each frame, the reply would count dozens of times.
    QVERIFY2(markdown->laidOutCharacters() <= 8 * replyText.size(),
             qPrintable(QStringLiteral("%1 characters laid out for a reply of %2")
                            .arg(markdown->laidOutCharacters())
                            .arg(replyText.size())));
}

// A long address in the user's bubble wraps inside the word instead of being
// cut off; a bubble whose text wraps takes all the width it may have, and a
// short one hugs its text.
void AIChatViewTest::longWordsWrapAndWrappedBubblesFillTheWidth() {
    m_server->setResponse(reply({"好的"}));
    AIChatView* chat = makeChat();
    const QString address = QStringLiteral("https://example.com/") + QString(120, QLatin1Char('k'));
    chat->send(address);
    QTRY_VERIFY(!chat->session().isStreaming());
    QTRY_COMPARE(chat->findChildren<ChatMessageRow*>(QStringLiteral("messageRow")).size(), 2);
    const QList<ChatMessageRow*> rows =
        chat->findChildren<ChatMessageRow*>(QStringLiteral("messageRow"));
    ChatMessageRow* user = rows[0];
    auto* label = user->findChild<QLabel*>(QStringLiteral("userMessageText"));
    QCOMPARE(label->text(), address);
    const int lineHeight = label->fontMetrics().height();
    QVERIFY(label->height() >= 3 * lineHeight - 2);
    QCOMPARE(label->height(), label->heightForWidth(label->width()));
    QVERIFY(user->bubbleRect().contains(label->geometry()));
    // Wrapped: the full width, after the spacer of 40 and the row's spacing of 8.
    QCOMPARE(user->bubbleRect().left(), 48);
    // The last line is drawn: white text pixels near the bubble's bottom.
    const QImage picture = user->grab().toImage();
    const QRect lastLine(label->geometry().left(), label->geometry().bottom() - lineHeight,
                         label->width(), lineHeight);
    int white = 0;
    for (int y = lastLine.top(); y <= lastLine.bottom(); ++y) {
        for (int x = lastLine.left(); x <= lastLine.right(); ++x)
            white += qGray(picture.pixel(x, y)) > 230;
    }
    QVERIFY(white > 10);

    ChatMessageRow* assistant = rows[1];
    QVERIFY(assistant->bubbleRect().width() < 100); // "好的" hugs its text
}

// 400 KB pasted without a break: the bubble's text costs the line breaker
// work in proportion to its length and stays exactly what was typed.
void AIChatViewTest::longUnbrokenUserTextLaysOutInProportion() {
    const QString text(400'000, QLatin1Char('f'));
    BubbleTextLabel label;
    label.setFont(Fonts::font(TextStyle::body));
    label.setText(text);
    const int height = label.heightForWidth(300);
    const qint64 work = lineBreakWork(label.textLayout(300));
    QVERIFY2(work <= 4 * text.size(), qPrintable(QString::number(work)));
    QCOMPARE(label.text(), text);
    QVERIFY(height >= 400'000 / 200 * label.fontMetrics().height()); // it wraps
}

// A row not placed yet has Qt's default size, which leaves its bubble a text
// one pixel wide: laid out there, every character takes a line of its own.
// The row lays out its text once a layout gives it a width, and its size
// hint assumes the width of the column it is in.
void AIChatViewTest::rowLaysOutOnlyAtTheWidthItIsGiven() {
    QWidget column;
    column.resize(390, 700);
    auto* row = new ChatMessageRow(QStringLiteral("assistant"), QString(),
                                   m_themeManager->current(), &column);
    auto* markdown = row->findChild<MarkdownBlockText*>();
    row->setContent(QString(20'000, QLatin1Char('a')));
    QCOMPARE(markdown->laidOutCharacters(), qint64(0));
    const int hinted = row->sizeHint().height();
    QVERIFY2(hinted <= row->heightForWidth(390),
             qPrintable(QStringLiteral("%1 > %2").arg(hinted).arg(row->heightForWidth(390))));
    column.show();
    row->setGeometry(0, 0, 390, row->heightForWidth(390));
    QCOMPARE(markdown->width(), row->bubbleRect().width() - 24);
    QVERIFY(markdown->laidOutCharacters() > 0);
}

void AIChatViewTest::stopKeepsWhatArrived_data() {
    QTest::addColumn<QStringList>("pieces");
    QTest::addColumn<QStringList>("shown");
    QTest::newRow("before the first piece") << QStringList{} << QStringList{"user:讲个故事"};
    QTest::newRow("after some pieces")
        << QStringList{"从前", "有座山"} << QStringList{"user:讲个故事", "assistant:从前有座山"};
}

void AIChatViewTest::stopKeepsWhatArrived() {
    QFETCH(QStringList, pieces);
    QFETCH(QStringList, shown);
    m_server->setResponse(stalledReply(pieces));
    AIChatView* chat = makeChat();
    type(chat, QStringLiteral("讲个故事"));
    QTest::keyClick(chat->findChild<GrowingTextEdit*>(QStringLiteral("messageInput")),
                    Qt::Key_Return);
    QTRY_COMPARE(m_server->requests().size(), 1);
    if (!pieces.isEmpty())
        QTRY_COMPARE(chat->session().streamingContent(), pieces.join(QString()));
    else
        QTest::qWait(50);

    QTest::mouseClick(chat->findChild<SymbolButton*>(QStringLiteral("stopButton")), Qt::LeftButton);
    QVERIFY(!chat->session().isStreaming());
    QVERIFY(chat->findChild<SymbolButton*>(QStringLiteral("sendButton"))->isVisible());
    QCOMPARE(shownMessages(*chat), shown);
    // The cancel reaches the service: it drops the connection.
    QTRY_COMPARE(m_server->connectionsClosedByClient(), 1);
    QTest::qWait(50);
    QCOMPARE(shownMessages(*chat), shown);
}

void AIChatViewTest::errorShowsAsAssistantMessage_data() {
    QTest::addColumn<QString>("baseURL"); // "{server}" is the local server
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");
    QTest::newRow("HTTP status") << "{server}/v1" << 500 << "❌ 错误: 请求失败 (HTTP 500)";
    QTest::newRow("address that is no URL") << "http://[::1" << 0 << "❌ 错误: 无效的服务地址";
}

void AIChatViewTest::errorShowsAsAssistantMessage() {
    QFETCH(QString, baseURL);
    QFETCH(int, status);
    QFETCH(QString, message);
    if (status)
        m_server->setResponse(::status(status));
    m_settings->setBaseURL(baseURL.replace("{server}", m_server->baseURL()));
    AIChatView* chat = makeChat();
    type(chat, QStringLiteral("你好"));
    QTest::keyClick(chat->findChild<GrowingTextEdit*>(QStringLiteral("messageInput")),
                    Qt::Key_Return);
    QTRY_VERIFY(!chat->session().isStreaming());
    QCOMPARE(shownMessages(*chat), (QStringList{"user:你好", "assistant:" + message}));
    auto* markdown = chat->findChildren<ChatMessageRow*>(QStringLiteral("messageRow"))
                         .last()
                         ->findChild<MarkdownBlockText*>();
    QVERIFY(markdown);
    QCOMPARE(markdown->text(), message);
}

void AIChatViewTest::failuresComeIntoView_data() {
    QTest::addColumn<SseTestServer::Response>("response");
    QTest::addColumn<QString>("message");
    QTest::newRow("HTTP 500") << status(500) << "❌ 错误: 请求失败 (HTTP 500)";
    QTest::newRow("HTML page")
        << SseTestServer::Response{{SseTestServer::head(200, {"Content-Type: text/html"}),
                                    "<!DOCTYPE html>\n<html><body>请登录 Wi-Fi</body></html>\n"}}
        << "❌ 错误: 服务返回的不是流式回复（text/html）。";
    QTest::newRow("time-out") << SseTestServer::Response{{}, 10, false} << "❌ 错误: 请求超时。";
}

// With a conversation taller than the screen, what the user sends and the
// failure that answers it both come into view, though no text streamed.
void AIChatViewTest::failuresComeIntoView() {
    QFETCH(SseTestServer::Response, response);
    QFETCH(QString, message);
    AIService::setIdleTimeout(1500ms);
    QStringList lines;
    for (int i = 1; i <= 40; ++i)
        lines << QStringLiteral("第 %1 行\n").arg(i);
    m_server->enqueueResponse(reply(lines));
    m_server->enqueueResponse(response);
    AIChatView* chat = makeChat();
    chat->send(QStringLiteral("写长一点"));
    QTRY_VERIFY(!chat->session().isStreaming());

    type(chat, QStringLiteral("再来一次"));
    QTest::keyClick(chat->findChild<GrowingTextEdit*>(QStringLiteral("messageInput")),
                    Qt::Key_Return);
    const auto rows = [chat] {
        return chat->findChildren<ChatMessageRow*>(QStringLiteral("messageRow"));
    };
    ChatMessageRow* sent = rows().last();
    QCOMPARE(sent->content(), QStringLiteral("再来一次"));
    QTRY_VERIFY(fullyInView(*chat, sent));
    QTRY_VERIFY_WITH_TIMEOUT(!chat->session().isStreaming(), 5000);
    QCOMPARE(rows().last()->content(), message);
    QTRY_VERIFY(fullyInView(*chat, rows().last()));
    QVERIFY(fullyInView(*chat, sent));
    AIService::setIdleTimeout(3s);
}

void AIChatViewTest::endingsWithoutAWholeAnswerShowErrors_data() {
    QTest::addColumn<SseTestServer::Response>("response");
    QTest::addColumn<QString>("message");
    const QString noAnswer =
        QStringLiteral("❌ 错误: AI 未返回内容，请检查设置中的服务地址和模型。");
    QTest::newRow("empty event stream")
        << SseTestServer::Response{{SseTestServer::head(200)}} << noAnswer;
    QTest::newRow("[DONE] alone") << SseTestServer::stream("data: [DONE]\n\n") << noAnswer;
    QTest::newRow("HTML page typed as an event stream")
        << SseTestServer::Response{{SseTestServer::head(200),
                                    "<!DOCTYPE html>\n<html><body>请登录 Wi-Fi</body></html>\n"}}
        << noAnswer;
    QTest::newRow("closed before the end")
        << SseTestServer::stream(OpenAIStream::chunk(QStringLiteral("前半句")))
        << "❌ 错误: 网络连接已中断。";
}

void AIChatViewTest::endingsWithoutAWholeAnswerShowErrors() {
    QFETCH(SseTestServer::Response, response);
    QFETCH(QString, message);
    m_server->setResponse(response);
    AIChatView* chat = makeChat();
    chat->send(QStringLiteral("你好"));
    QTRY_VERIFY(!chat->session().isStreaming());
    QCOMPARE(shownMessages(*chat), (QStringList{"user:你好", "assistant:" + message}));
}

// A peer that sends events as fast as it can: the stop button ends the reply
// at once, what was shown stays, and the connection is dropped; left alone,
// the reply ends at its limit with an error, keeping what arrived.
void AIChatViewTest::stopHoldsAgainstAFloodingPeer() {
    FloodingPeer flood(OpenAIStream::chunk(QStringLiteral("洪水来了 ")));
    m_settings->setBaseURL(flood.baseURL() + "/v1");
    AIChatView* chat = makeChat();
    chat->send(QStringLiteral("你好"));
    QTRY_VERIFY(!chat->session().streamingContent().isEmpty());
    QTest::mouseClick(chat->findChild<SymbolButton*>(QStringLiteral("stopButton")), Qt::LeftButton);
    QVERIFY(!chat->session().isStreaming());
    QVERIFY(chat->findChild<SymbolButton*>(QStringLiteral("sendButton"))->isVisible());
    const QStringList shown = shownMessages(*chat);
    QCOMPARE(shown.size(), 2);
    QVERIFY(shown.last().startsWith(QStringLiteral("assistant:洪水来了 ")));
    QTRY_VERIFY(flood.connectionsClosedByClient() >= 1);
    QTest::qWait(100);
    QCOMPARE(shownMessages(*chat), shown);

    chat->send(QStringLiteral("再来"));
    QTRY_VERIFY_WITH_TIMEOUT(!chat->session().isStreaming(), 60000);
    const QList<ChatRecord>& messages = chat->session().messages();
    QCOMPARE(messages.size(), 5);
    QCOMPARE(messages[3].content.size(), qsizetype(1'000'000));
    QVERIFY(messages[3].content.startsWith(QStringLiteral("洪水来了 洪水来了 ")));
    QCOMPARE(messages[4].content, QStringLiteral("❌ 错误: 回复超过 100 万字，已停止接收。"));
}

// Events that carry no text keep the service reading while nothing shows:
// the network is read only as fast as the events are handled, so memory
// stays put, and the stop reaches the transfer at once.
void AIChatViewTest::stopEndsAFloodOfEventsWithoutText() {
    FloodingPeer flood(OpenAIStream::chunk(QString()));
    m_settings->setBaseURL(flood.baseURL() + "/v1");
    AIChatView* chat = makeChat();
    const qint64 before = ProcessMemory::statusBytes("VmRSS");
    chat->send(QStringLiteral("你好"));
    QTRY_VERIFY(flood.bytesSent() > 0);
    QTest::qWait(3000); // read without limit, gigabytes
    const qint64 grown = (ProcessMemory::statusBytes("VmRSS") - before) >> 20;
    QVERIFY2(grown < 200, qPrintable(QStringLiteral("%1 MB more").arg(grown)));
    QTest::mouseClick(chat->findChild<SymbolButton*>(QStringLiteral("stopButton")), Qt::LeftButton);
    QVERIFY(!chat->session().isStreaming());
    QTRY_COMPARE_WITH_TIMEOUT(flood.connectionsClosedByClient(), 1, 5000);
}

// A submit from the field while a reply streams: the partial reply is
// dropped, the new request carries the conversation without it, and the old
// request's late pieces never reach the screen.
void AIChatViewTest::secondSendWhileStreamingReplacesTheReply() {
    m_server->enqueueResponse(stalledReply({"半截"}));
    SseTestServer::Response second = reply({"新的", "回答"});
    second.pauseMs = 30;
    m_server->enqueueResponse(second);
    AIChatView* chat = makeChat();
    auto* input = chat->findChild<GrowingTextEdit*>(QStringLiteral("messageInput"));
    type(chat, QStringLiteral("第一问"));
    QTest::keyClick(input, Qt::Key_Return);
    QTRY_COMPARE(chat->session().streamingContent(), QStringLiteral("半截"));

    type(chat, QStringLiteral("第二问"));
    QTest::keyClick(input, Qt::Key_Return);
    QCOMPARE(chat->session().streamingContent(), QString());
    QTRY_COMPARE(m_server->requests().size(), 2);
    QCOMPARE(sentMessages(m_server->requests()[1]),
             (QStringList{"system:温和的倾听者", "user:第一问", "user:第二问"}));
    QTRY_COMPARE(m_server->connectionsClosedByClient(), 1); // the first was cancelled
    QTRY_VERIFY(!chat->session().isStreaming());
    QCOMPARE(shownMessages(*chat),
             (QStringList{"user:第一问", "user:第二问", "assistant:新的回答"}));
}

// The screen checks no key: the request goes out, and the service's error
// comes back as a message.
void AIChatViewTest::missingKeyIsSentAndComesBackAsError() {
    m_settings->setApiKey(QString());
    m_server->setResponse(status(401));
    AIChatView* chat = makeChat(QStringLiteral("日志"));
    type(chat, QStringLiteral("你好"));
    QTest::keyClick(chat->findChild<GrowingTextEdit*>(QStringLiteral("messageInput")),
                    Qt::Key_Return);
    QTRY_COMPARE(m_server->requests().size(), 1);
    QCOMPARE(m_server->requests()[0].headers.value("authorization").trimmed(),
             QByteArray("Bearer"));
    QTRY_VERIFY(!chat->session().isStreaming());
    QCOMPARE(shownMessages(*chat).last(), QStringLiteral("assistant:❌ 错误: 请求失败 (HTTP 401)"));
}

void AIChatViewTest::quickPromptSendsItsPrompt() {
    m_server->setResponse(reply({"好"}));
    AIChatView* chat = makeChat();
    auto* block = chat->findChild<QWidget*>(QStringLiteral("quickPrompts"));
    QVERIFY(block->isVisible());
    const QList<PaintedButton*> buttons = block->findChildren<PaintedButton*>();
    QCOMPARE(buttons.size(), 4);
    QCOMPARE(buttons[2]->property("title").toString(), QStringLiteral("情绪分析"));
    type(chat, QStringLiteral("草稿"));

    QTest::mouseClick(buttons[2], Qt::LeftButton);
    QTRY_COMPARE(m_server->requests().size(), 1);
    QCOMPARE(sentMessages(m_server->requests()[0]).last(),
             QStringLiteral("user:分析一下我最近日志中表现出的情绪状态，有什么趋势？"));
    QCOMPARE(chat->findChild<GrowingTextEdit*>(QStringLiteral("messageInput"))->toPlainText(),
             QString());
    QVERIFY(!block->isVisible());
    QTRY_VERIFY(!chat->session().isStreaming());
    QVERIFY(!block->isVisible());
}

void AIChatViewTest::blankInputSendsNothing() {
    AIChatView* chat = makeChat();
    auto* input = chat->findChild<GrowingTextEdit*>(QStringLiteral("messageInput"));
    type(chat, QStringLiteral(" \t  "));
    QVERIFY(!chat->findChild<SymbolButton*>(QStringLiteral("sendButton"))->isEnabled());
    QTest::keyClick(input, Qt::Key_Return);
    QTest::qWait(50);
    QCOMPARE(m_server->requests().size(), 0);
    QVERIFY(chat->session().messages().isEmpty());
    QVERIFY(!chat->session().isStreaming());

    // Shift+Return breaks the line; line breaks alone are a message.
    input->clear();
    m_server->setResponse(reply({"收到"}));
    QTest::keyClick(input, Qt::Key_Return, Qt::ShiftModifier);
    QCOMPARE(input->toPlainText(), QStringLiteral("\n"));
    QVERIFY(chat->findChild<SymbolButton*>(QStringLiteral("sendButton"))->isEnabled());
    QTest::keyClick(input, Qt::Key_Return);
    QTRY_COMPARE(m_server->requests().size(), 1);
    QCOMPARE(sentMessages(m_server->requests()[0]).last(), QStringLiteral("user:\n"));
}

void AIChatViewTest::gearOpensTheSettingsSheet() {
    AIChatView* chat = makeChat();
    QTest::mouseClick(chat->findChild<SymbolButton*>(QStringLiteral("settingsButton")),
                      Qt::LeftButton);
    Sheet* sheet = chat->findChild<Sheet*>();
    QVERIFY(sheet);
    auto* settingsView = qobject_cast<AISettingsView*>(sheet->content());
    QVERIFY(settingsView);
    QSignalSpy dismissed(sheet, &Sheet::dismissed);
    QTest::mouseClick(settingsView->findChild<SymbolButton*>(QStringLiteral("doneButton")),
                      Qt::LeftButton);
    QCOMPARE(dismissed.size(), 1);
}

// Closing the chat while a reply streams stops the request: nobody would see it.
void AIChatViewTest::closingWhileStreamingCancels() {
    m_server->setResponse(stalledReply({"一半"}));
    AIChatView* chat = makeChat();
    type(chat, QStringLiteral("你好"));
    QTest::keyClick(chat->findChild<GrowingTextEdit*>(QStringLiteral("messageInput")),
                    Qt::Key_Return);
    QTRY_COMPARE(chat->session().streamingContent(), QStringLiteral("一半"));
    m_chat.reset();
    QTRY_COMPARE(m_server->connectionsClosedByClient(), 1);
}

// A click beside the chat closes it, as a swipe would, unless a message is
// typed and not yet sent.
void AIChatViewTest::clickBesideKeepsATypedMessage() {
    QWidget window;
    window.resize(900, 800);
    window.show();
    Environment environment;
    environment.themeManager = m_themeManager.get();
    environment.aiSettings = m_settings.get();
    auto* chat = new AIChatView(m_settings.get(), QString(), environment);
    QPointer<Sheet> sheet = Sheet::present(&window, chat);
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    type(chat, QStringLiteral("还没发出去"));
    QTest::mouseClick(sheet, Qt::LeftButton, {}, QPoint(5, 5));
    QVERIFY(sheet && sheet->isVisible());
    chat->findChild<GrowingTextEdit*>(QStringLiteral("messageInput"))->clear();
    QTest::mouseClick(sheet, Qt::LeftButton, {}, QPoint(5, 5));
    QTRY_VERIFY(!sheet);
}

void AIChatViewTest::screenshots() {
    m_server->setResponse(
        reply({"## 今天的你\n", "海边的风把疲惫吹散了一些。\n> 慢下来也是一种前进。\n",
               "- 散步\n- 写日记\n\n你想从哪里开始？"}));
    AIChatView* chat = makeChat(QStringLiteral("日志"));
    QTest::qWait(20);
    JournalFixture::screenshot(chat, QStringLiteral("aichat_empty_phone_light"));
    type(chat, QStringLiteral("帮我回顾一下今天"));
    QTest::keyClick(chat->findChild<GrowingTextEdit*>(QStringLiteral("messageInput")),
                    Qt::Key_Return);
    QTRY_VERIFY(!chat->session().isStreaming());
    // A long address wraps inside the word; a long reply's bubble and shadow.
    QStringList longReply;
    for (int i = 1; i <= 12; ++i)
        longReply << QStringLiteral("第 %1 段：沿着河边走了很久，说了很多话。\n\n").arg(i);
    m_server->setResponse(reply(longReply));
    chat->send(QStringLiteral("https://example.com/share/") + QString(60, QLatin1Char('k')));
    QTRY_VERIFY(!chat->session().isStreaming());
    type(chat, QStringLiteral("谢谢"));
    for (const auto& [theme, name] :
         {std::pair{AppTheme::claude, "light"}, std::pair{AppTheme::midnight, "dark"},
          std::pair{AppTheme::graphite, "graphite"}}) {
        m_themeManager->setCurrent(theme);
        chat->resize(390, 844);
        QTest::qWait(10);
        JournalFixture::screenshot(chat, QStringLiteral("aichat_phone_") + name);
        chat->resize(540, 620);
        QTest::qWait(10);
        JournalFixture::screenshot(chat, QStringLiteral("aichat_pad_") + name);
    }
    // The bubbles follow the theme.
    auto* markdown = chat->findChildren<ChatMessageRow*>(QStringLiteral("messageRow"))
                         .last()
                         ->findChild<MarkdownBlockText*>();
    QCOMPARE(markdown->foregroundColor(), AppTheme(AppTheme::graphite).primaryText());
}

QTEST_MAIN(AIChatViewTest)
#include "tst_aichatview.moc"

/*
 * Keeps the chat as a small state machine without any widgets or network: send starts a reply,
 * pieces collect in a buffer, and completion, error or stop turns the buffer into a message
 * through finishStreaming. While no reply is streaming the buffer is empty, and the receive
 * methods then refuse input, which is how late callbacks are ignored.
 */
#include "chat/AIChatSession.h"

namespace {

const QString kUser = QStringLiteral("user");
const QString kAssistant = QStringLiteral("assistant");

bool isSpaceOrTab(QChar c) {
    return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

} // namespace

const QList<AIChatSession::QuickPrompt>& AIChatSession::quickPrompts() {
    // Built on the first call and kept for the rest of the run, so the returned reference stays
    // valid.
    static const QList<QuickPrompt> prompts{
        {QStringLiteral("总结近期日志"),
         QStringLiteral("请帮我总结一下我最近的日志，提取关键主题和情绪变化。")},
        {QStringLiteral("给我建议"),
         QStringLiteral("根据我最近的日志内容，给我一些生活或工作上的建议。")},
        {QStringLiteral("情绪分析"),
         QStringLiteral("分析一下我最近日志中表现出的情绪状态，有什么趋势？")},
        {QStringLiteral("写作灵感"),
         QStringLiteral("根据我的日志风格和兴趣，给我一些今天可以写的话题建议。")},
    };
    return prompts;
}

QString AIChatSession::trimSpacesAndTabs(const QString& text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    // Text made up only of spaces moves begin up to end, and the result is empty. A lone line
    // break survives and counts as text.
    while (begin < end && isSpaceOrTab(text[begin]))
        ++begin;
    while (end > begin && isSpaceOrTab(text[end - 1]))
        --end;
    return text.mid(begin, end - begin);
}

QList<ChatMessage> AIChatSession::requestMessages(const QString& journalContext,
                                                  const QList<ChatRecord>& records) {
    QList<ChatMessage> list;
    // Two extra places for the preface.
    list.reserve(records.size() + 2);
    if (!journalContext.isEmpty()) {
        list.append({kUser, QStringLiteral("以下是我最近的日志内容，供参考：\n") + journalContext});
        list.append(
            {kAssistant,
             QStringLiteral("好的，我已经了解了你最近的日志内容。请问有什么我可以帮助你的吗？")});
    }
    for (const ChatRecord& record : records)
        list.append({record.role, record.content});
    return list;
}

QString AIChatSession::errorText(const QString& description) {
    return QStringLiteral("❌ 错误: ") + description;
}

AIChatSession::AIChatSession(const QString& journalContext) : m_journalContext(journalContext) {}

std::optional<QList<ChatMessage>> AIChatSession::send(const QString& text) {
    const QString trimmed = trimSpacesAndTabs(text);
    if (trimmed.isEmpty())
        return std::nullopt;
    // Appended before the list is built, so the new message is the last one in the request.
    m_messages.append({QUuid::createUuid(), kUser, trimmed});
    m_input.clear();
    m_isStreaming = true;
    // A reply still streaming is dropped: the new request replaces it.
    m_streamingContent.clear();
    return requestMessages(m_journalContext, m_messages);
}

bool AIChatSession::receivePiece(const QString& piece) {
    if (!m_isStreaming)
        return false;
    m_streamingContent += piece;
    return true;
}

bool AIChatSession::receiveCompletion() {
    if (!m_isStreaming)
        return false;
    finishStreaming();
    return true;
}

bool AIChatSession::receiveError(const QString& description) {
    if (!m_isStreaming)
        return false;
    // The error text takes the place of a partly received reply, and as it is never empty it does
    // become a message.
    m_streamingContent = errorText(description);
    finishStreaming();
    return true;
}

void AIChatSession::stop() {
    finishStreaming();
}

// A reply that ended without text leaves no message. Called with nothing streaming, as stop may
// do, it changes nothing because the buffer is already empty.
void AIChatSession::finishStreaming() {
    if (!m_streamingContent.isEmpty())
        m_messages.append({QUuid::createUuid(), kAssistant, m_streamingContent});
    m_streamingContent.clear();
    m_isStreaming = false;
}

/*
 * Keeps the state of one panel as a request runs through it: begin opens the panel, follow takes
 * the request, receivePiece gathers the reply, and complete or fail ends it. Two flags steer this:
 * m_loading says the panel still waits or streams, m_awaitingEnd that an end is still accepted.
 * They part after a stop, when pieces are refused but the end still counts. Nothing is written to
 * an entry until the caller passes the returned text to store.
 */
#include "entries/EntryReflection.h"

#include <utility>

#include "models/JournalEntry.h"
#include "platform/URLError.h"
#include "store/ModelContext.h"
#include "store/UserSave.h"

namespace {
// Every message of the panel's own must start with this sign: close tells by it what not to hand
// out for storing.
const QString kWarningSign = QStringLiteral("⚠️");
}

QString EntryReflection::prompt() {
    return QStringLiteral("请帮我反思以下这篇日志，给出你的洞察和建议：\n\n");
}

QList<ChatMessage> EntryReflection::messages(const QString& entryText) {
    return {ChatMessage{QStringLiteral("user"), prompt() + entryText}};
}

// The local provider is the one that runs without a key.
bool EntryReflection::isMissingKey(const AISettingsSnapshot& settings) {
    return settings.provider != AIProvider::localMLX && settings.apiKey.isEmpty();
}

QString EntryReflection::missingKeyText(AIProvider provider) {
    return kWarningSign + QStringLiteral(" 请先在设置中填写 ") + provider.displayName() +
           QStringLiteral(" 的 API Key。");
}

QString EntryReflection::emptyReplyText() {
    return kWarningSign + QStringLiteral(" AI 未返回内容，请检查：\n• Ollama "
                                         "是否已启动（默认端口 11434）\n• 模型是否已下载（如 "
                                         "llama3.2）\n• 或在设置中切换其他 AI 服务");
}

QString EntryReflection::connectionFailureText() {
    return kWarningSign + QStringLiteral(" 无法连接 AI 服务\n\n请检查：\n• Ollama 是否已启动\n• "
                                         "服务地址是否正确\n• 或在设置中切换到在线 AI 服务");
}

QString EntryReflection::failureText(const QString& errorText) {
    // The first two are the wording of other network layers; ours describes a
    // server that cannot be reached in its own words.
    if (errorText.contains(QLatin1String("Connection refused")) ||
        errorText.contains(QLatin1String("Could not connect")) ||
        errorText.contains(URLError(URLError::cannotConnectToHost).localizedDescription()))
        return connectionFailureText();
    return kWarningSign + QStringLiteral(" 分析失败: ") + errorText;
}

bool EntryReflection::isWarning(const QString& text) {
    return text.startsWith(kWarningSign);
}

void EntryReflection::showMissingKey(AIProvider provider) {
    m_open = true;
    m_content = missingKeyText(provider);
    m_loading = false;
    m_request.reset();
    m_awaitingEnd = false;
}

void EntryReflection::begin() {
    m_open = true;
    m_content.clear();
    m_loading = true;
    m_request.reset();
    m_awaitingEnd = false;
}

void EntryReflection::follow(AIRequest request) {
    // Once the panel has been stopped or closed, a request arriving late is not taken up.
    // m_awaitingEnd then stays false, so its callbacks are refused.
    if (!m_loading)
        return;
    m_request = std::move(request);
    m_awaitingEnd = true;
}

bool EntryReflection::receivePiece(const QString& piece) {
    // After 停止 the panel keeps what it had: later pieces are not shown.
    if (!m_awaitingEnd || !m_loading)
        return false;
    m_content += piece;
    return true;
}

// An empty result has two meanings, a refused callback or a reply without text, and `accepted`
// tells them apart. After a stop m_awaitingEnd is still set, so the partial text is returned here.
std::optional<QString> EntryReflection::complete(bool* accepted) {
    if (accepted)
        *accepted = m_awaitingEnd;
    if (!m_awaitingEnd)
        return std::nullopt;
    m_loading = false;
    m_awaitingEnd = false;
    if (m_content.isEmpty()) {
        m_content = emptyReplyText();
        return std::nullopt;
    }
    return m_content;
}

// The error text replaces any pieces already shown, so a partial reply is lost from the panel.
bool EntryReflection::fail(const QString& errorText) {
    if (!m_awaitingEnd)
        return false;
    m_loading = false;
    m_awaitingEnd = false;
    m_content = failureText(errorText);
    return true;
}

EntryReflection::Closing EntryReflection::close() {
    Closing closing;
    // Has to come before the flags are cleared, since they decide whether there is a running
    // request to cancel.
    closing.cancelledRequest = cancelOwnRequest();
    // A half-streamed reply counts too: whatever is shown, other than a warning, is handed out.
    if (!m_content.isEmpty() && !isWarning(m_content))
        closing.textToStore = m_content;
    m_open = false;
    m_content.clear();
    m_loading = false;
    // Whatever the closed request still sends is no longer this panel's.
    m_request.reset();
    m_awaitingEnd = false;
    return closing;
}

// m_awaitingEnd is left set on purpose, so that complete or fail can still end the request.
// Clearing m_loading first would make the cancel do nothing.
bool EntryReflection::stop() {
    const bool cancelled = cancelOwnRequest();
    m_loading = false;
    return cancelled;
}

// Changes no flag or text here, so a later callback is still judged as before.
bool EntryReflection::disappear() {
    return cancelOwnRequest();
}

bool EntryReflection::cancelOwnRequest() {
    if (!ownsRunningRequest())
        return false;
    m_request.cancel();
    return true;
}

std::optional<QString> EntryReflection::store(JournalEntry& entry, ModelContext* context,
                                              const QString& text, const QDateTime& now) {
    // An entry deleted while its reflection streamed keeps nothing.
    if (entry.isDeleted())
        return std::nullopt;
    entry.setAiReflectText(text);
    entry.setUpdatedAt(now);
    return UserSave::save(context);
}

/*
 * Builds the address, headers and JSON body of a streaming chat request, ready to be posted. The
 * OpenAI-compatible and Gemini factories differ only in the path they add and share
 * chatCompletions(), while anthropic() builds its own headers and body. Each result also carries
 * the stream style, so the reader of the reply knows which dialect to expect. The only shared
 * state is the endpoint override, which is guarded by a mutex.
 */
#include "ai/StreamRequest.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QMutexLocker>

namespace {

const QString kAnthropicEndpoint = QStringLiteral("https://api.anthropic.com/v1/messages");
const QByteArray kJsonContentType = QByteArrayLiteral("application/json");

// A function-local static is created on first use, and C++ makes that creation thread-safe.
QMutex& endpointOverrideMutex() {
    static QMutex mutex;
    return mutex;
}

// Hands out a reference to the shared text, so the caller must hold endpointOverrideMutex() for as
// long as it uses it.
QString& endpointOverride() {
    static QString endpoint;
    return endpoint;
}

// The address is taken as typed; only text that cannot be a URL at all is refused.
std::optional<QUrl> parseURL(const QString& text) {
    // A relative path is still valid here; StreamingCall::start() later refuses it by its scheme.
    QUrl url(text, QUrl::TolerantMode);
    if (!url.isValid())
        return std::nullopt;
    return url;
}

// A line break in a header value would end the header early and let the rest
// of the value be read as further headers; such characters are dropped.
QByteArray headerValue(const QString& text) {
    QByteArray value = text.toUtf8();
    // A key pasted with a trailing line break, "abc\r\n", is sent as "abc".
    value.removeIf([](char c) { return c == '\r' || c == '\n' || c == '\0'; });
    return value;
}

QJsonObject message(const QString& role, const QString& content) {
    return QJsonObject{{QStringLiteral("role"), role}, {QStringLiteral("content"), content}};
}

QJsonArray messageArray(const QList<ChatMessage>& messages) {
    QJsonArray array;
    for (const ChatMessage& chatMessage : messages)
        array.append(message(chatMessage.role, chatMessage.content));
    return array;
}

QByteArray compactJson(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

} // namespace

std::optional<StreamRequest>
StreamRequest::openAICompatible(const QString& apiKey, const QString& baseURL, const QString& model,
                                const QString& systemPrompt, const QList<ChatMessage>& messages) {
    return chatCompletions(baseURL + QStringLiteral("/chat/completions"), apiKey, model,
                           systemPrompt, messages);
}

std::optional<StreamRequest> StreamRequest::gemini(const QString& apiKey, const QString& baseURL,
                                                   const QString& model,
                                                   const QString& systemPrompt,
                                                   const QList<ChatMessage>& messages) {
    // Here the version belongs to the added path, so the base address must not already contain it.
    return chatCompletions(baseURL + QStringLiteral("/v1beta/openai/chat/completions"), apiKey,
                           model, systemPrompt, messages);
}

std::optional<StreamRequest>
StreamRequest::chatCompletions(const QString& address, const QString& apiKey, const QString& model,
                               const QString& systemPrompt, const QList<ChatMessage>& messages) {
    std::optional<QUrl> url = parseURL(address);
    if (!url)
        return std::nullopt;
    // The system message takes the first place even when the prompt is empty, and the conversation
    // follows in its given order.
    QJsonArray allMessages{message(QStringLiteral("system"), systemPrompt)};
    for (const ChatMessage& chatMessage : messages)
        allMessages.append(message(chatMessage.role, chatMessage.content));
    const QJsonObject body{{QStringLiteral("model"), model},
                           {QStringLiteral("messages"), allMessages},
                           {QStringLiteral("stream"), true}};
    // The prefix and key are filtered together, so the whole header value is free of line breaks.
    QList<Header> headers{{"Content-Type", kJsonContentType},
                          {"Authorization", headerValue(QStringLiteral("Bearer ") + apiKey)}};
    return StreamRequest(std::move(*url), std::move(headers), compactJson(body),
                         StreamStyle::openAI);
}

std::optional<StreamRequest> StreamRequest::anthropic(const QString& apiKey, const QString& model,
                                                      const QString& systemPrompt,
                                                      const QList<ChatMessage>& messages) {
    // Read on each call, so a changed override applies to requests built afterwards, not to
    // existing ones.
    std::optional<QUrl> url = parseURL(anthropicEndpoint());
    if (!url)
        return std::nullopt;
    // This protocol takes the system prompt as a top-level field, so the array holds only the
    // conversation. It also requires max_tokens, which limits the answer to 2048 tokens.
    const QJsonObject body{{QStringLiteral("model"), model},
                           {QStringLiteral("max_tokens"), 2048},
                           {QStringLiteral("system"), systemPrompt},
                           {QStringLiteral("messages"), messageArray(messages)},
                           {QStringLiteral("stream"), true}};
    QList<Header> headers{{"Content-Type", kJsonContentType},
                          {"x-api-key", headerValue(apiKey)},
                          {"anthropic-version", "2023-06-01"}};
    return StreamRequest(std::move(*url), std::move(headers), compactJson(body),
                         StreamStyle::anthropic);
}

QString StreamRequest::anthropicEndpoint() {
    QMutexLocker locker(&endpointOverrideMutex());
    // The returned copy is made before the locker releases the mutex, so another thread can't
    // change the text during the copy.
    return endpointOverride().isEmpty() ? kAnthropicEndpoint : endpointOverride();
}

void StreamRequest::setAnthropicEndpointForTesting(const QString& endpoint) {
    QMutexLocker locker(&endpointOverrideMutex());
    endpointOverride() = endpoint;
}

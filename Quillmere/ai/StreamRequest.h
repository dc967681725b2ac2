#pragma once

#include <optional>
#include <utility>

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include "ai/ChatMessage.h"
#include "ai/StreamEventParser.h"

// One streaming chat request as it goes on the wire: address, headers and
// JSON body for the OpenAI-compatible protocol (also under Gemini's path) or
// Anthropic's Messages protocol. The persona prompt goes first, as a "system"
// message or as Anthropic's "system" field. A factory gives nothing when the
// address does not parse as a URL.
class StreamRequest {
public:
    using Header = std::pair<QByteArray, QByteArray>;

    static std::optional<StreamRequest>
    openAICompatible(const QString& apiKey, const QString& baseURL, const QString& model,
                     const QString& systemPrompt, const QList<ChatMessage>& messages);
    static std::optional<StreamRequest> gemini(const QString& apiKey, const QString& baseURL,
                                               const QString& model, const QString& systemPrompt,
                                               const QList<ChatMessage>& messages);
    static std::optional<StreamRequest> anthropic(const QString& apiKey, const QString& model,
                                                  const QString& systemPrompt,
                                                  const QList<ChatMessage>& messages);

    // Anthropic's fixed messages endpoint (the base-URL setting is not used).
    static QString anthropicEndpoint();
    // Test hook: aims Anthropic requests at a local server. Nothing in the app
    // calls it and no setting or environment variable reaches it; an empty
    // text restores the real endpoint.
    static void setAnthropicEndpointForTesting(const QString& endpoint);

    const QUrl& url() const { return m_url; }
    const QList<Header>& headers() const { return m_headers; }
    const QByteArray& body() const { return m_body; }
    StreamStyle style() const { return m_style; }

private:
    StreamRequest(QUrl url, QList<Header> headers, QByteArray body, StreamStyle style)
        : m_url(std::move(url)), m_headers(std::move(headers)), m_body(std::move(body)),
          m_style(style) {}

    static std::optional<StreamRequest> chatCompletions(const QString& address,
                                                        const QString& apiKey, const QString& model,
                                                        const QString& systemPrompt,
                                                        const QList<ChatMessage>& messages);

    QUrl m_url;
    QList<Header> m_headers;
    QByteArray m_body;
    StreamStyle m_style;
};

#pragma once

#include <optional>

#include <QList>
#include <QString>
#include <QUuid>

#include "ai/ChatMessage.h"

// One message of the chat as the screen lists it.
struct ChatRecord {
    QUuid id;
    QString role; // "user" or "assistant"
    QString content;
};

// What the AI chat screen holds and how it changes: the conversation, the
// composer text, and the reply that is streaming in. A conversation lives
// only as long as its screen; nothing here is saved.
//
// Every request the chat starts is known by the id the request service gave
// it. Pieces, completions and errors of any other request (one that was
// stopped, or replaced by a newer send) are ignored, so a late callback never
// lands in the wrong reply.
class AIChatSession {
public:
    using RequestId = quint64; // the request service's ids are never 0

    struct QuickPrompt {
        QString title;  // shown on the button
        QString prompt; // sent
    };
    static const QList<QuickPrompt>& quickPrompts();

    // Only spaces and tabs are trimmed; line breaks stay.
    static QString trimSpacesAndTabs(const QString& text);
    // The list sent for a request: the two-message preface carrying the
    // journal text (when there is any), then the whole conversation.
    static QList<ChatMessage> requestMessages(const QString& journalContext,
                                              const QList<ChatRecord>& records);
    // How a failed request shows in the conversation.
    static QString errorText(const QString& description);

    explicit AIChatSession(const QString& journalContext = {});

    QString journalContext() const { return m_journalContext; }
    const QList<ChatRecord>& messages() const { return m_messages; }
    QString input() const { return m_input; }
    void setInput(const QString& text) { m_input = text; }
    // Whether the composer holds something to send.
    bool canSend() const { return !trimSpacesAndTabs(m_input).isEmpty(); }
    bool isStreaming() const { return m_isStreaming; }
    QString streamingContent() const { return m_streamingContent; }
    RequestId currentRequest() const { return m_currentRequest; }

    bool showsQuickPrompts() const { return m_messages.isEmpty(); }
    bool showsStreamingRow() const { return m_isStreaming && !m_streamingContent.isEmpty(); }

    // Appends the trimmed text as a user message, clears the composer, starts
    // streaming and forgets the request that ran. Returns the list to send,
    // or nothing when the trimmed text is empty (then nothing changes).
    std::optional<QList<ChatMessage>> send(const QString& text);
    // The service's id for the request of the last send.
    void setCurrentRequest(RequestId id) { m_currentRequest = id; }

    // The callbacks of a request; each returns false (and changes nothing)
    // when the request is not the current one.
    bool receivePiece(RequestId request, const QString& piece);
    bool receiveCompletion(RequestId request);
    bool receiveError(RequestId request, const QString& description);

    // The stop button: keeps what arrived as a reply and stops following the
    // request (the caller cancels it at the service).
    void stop();

private:
    void finishStreaming();

    QString m_journalContext;
    QList<ChatRecord> m_messages;
    QString m_input;
    bool m_isStreaming = false;
    QString m_streamingContent;
    RequestId m_currentRequest = 0;
};

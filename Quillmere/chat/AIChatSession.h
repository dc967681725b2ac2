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
// The screen hears only the request of its last send; once that reply has
// ended or was stopped, its callbacks change nothing.
class AIChatSession {
public:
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

    bool showsQuickPrompts() const { return m_messages.isEmpty(); }
    bool showsStreamingRow() const { return m_isStreaming && !m_streamingContent.isEmpty(); }

    // Appends the trimmed text as a user message, clears the composer, starts
    // streaming, dropping a reply that was still streaming. Returns the list
    // to send, or nothing when the trimmed text is empty (then nothing changes).
    std::optional<QList<ChatMessage>> send(const QString& text);

    // The callbacks of the last send's request; each returns false (and
    // changes nothing) when no reply is streaming.
    bool receivePiece(const QString& piece);
    bool receiveCompletion();
    bool receiveError(const QString& description);

    // The stop button: keeps what arrived as a reply (the caller cancels the
    // request at the service).
    void stop();

private:
    void finishStreaming();

    QString m_journalContext;
    QList<ChatRecord> m_messages;
    QString m_input;
    bool m_isStreaming = false;
    QString m_streamingContent;
};

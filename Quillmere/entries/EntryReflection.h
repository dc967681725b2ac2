#pragma once

#include <optional>

#include <QDateTime>
#include <QList>
#include <QString>

#include "ai/AIProvider.h"
#include "ai/AISettingsSnapshot.h"
#include "ai/ChatMessage.h"

class JournalEntry;
class ModelContext;

// The reflection panel of one entry card: whether it is open, the text it
// shows and whether the card's own request is running, and how each action
// and each callback of the request changes that.
//
// Requests are followed by the id the request service gave them. Callbacks of
// any other request (one the card stopped following by closing the panel or
// starting a newer one) are ignored, so a late piece or fragment never lands
// in the panel or in the stored reflection.
class EntryReflection {
public:
    using RequestId = quint64;

    static QString prompt();
    // One user message: the prompt followed by the entry's text, untouched.
    static QList<ChatMessage> messages(const QString& entryText);
    // A remote provider needs a key; a key of blanks counts as one.
    static bool isMissingKey(const AISettingsSnapshot& settings);

    static QString missingKeyText(AIProvider provider);
    static QString emptyReplyText();
    static QString connectionFailureText();
    static QString failureText(const QString& errorText);
    static bool isWarning(const QString& text);

    bool isOpen() const { return m_open; }
    QString content() const { return m_content; }
    bool isLoading() const { return m_loading; }
    // The request the card follows (0: none).
    RequestId requestId() const { return m_requestId; }
    // The card's own request is in progress: stop, close and disappear cancel it.
    bool ownsRunningRequest() const { return m_loading && m_requestId != 0; }

    // Opens the panel with the missing-key text; nothing is sent.
    void showMissingKey(AIProvider provider);
    // Opens the panel waiting for a request; `follow` names it once it exists.
    void begin();
    void follow(RequestId id);

    // Each returns whether the callback belongs to the followed request.
    bool receivePiece(RequestId id, const QString& piece);
    // On the followed request's completion: the text to store, if any.
    std::optional<QString> complete(RequestId id, bool* accepted = nullptr);
    bool fail(RequestId id, const QString& errorText);

    struct Closing {
        std::optional<QString> textToStore;
        bool cancelRequest = false;
    };
    // 关闭, and the reflection action while the panel is open.
    Closing close();
    // 停止: the panel stays open with what it has; a late completion still
    // stores it. Returns whether to cancel the request.
    bool stop();
    // The card leaves the screen: returns whether to cancel the request.
    bool disappear() const { return ownsRunningRequest(); }

    // Writes a reflection into the entry (the text, then updatedAt) and saves
    // once. A failed save is rolled back (the entry keeps its former
    // reflection) and its reason returned; nothing when saved or skipped.
    static std::optional<QString> store(JournalEntry& entry, ModelContext* context,
                                        const QString& text,
                                        const QDateTime& now = QDateTime::currentDateTimeUtc());

private:
    bool isFollowed(RequestId id) const { return id != 0 && id == m_requestId && m_awaitingEnd; }

    bool m_open = false;
    QString m_content;
    bool m_loading = false;
    RequestId m_requestId = 0;
    // The followed request has not ended yet (it may still end after 停止).
    bool m_awaitingEnd = false;
};

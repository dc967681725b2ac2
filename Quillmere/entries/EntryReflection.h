#pragma once

#include <optional>

#include <QDateTime>
#include <QList>
#include <QString>

#include "ai/AIProvider.h"
#include "ai/AIRequest.h"
#include "ai/AISettingsSnapshot.h"
#include "ai/ChatMessage.h"

class JournalEntry;
class ModelContext;

// The reflection panel of one entry card: whether it is open, the text it
// shows and whether the card's own request is running, and how each action
// and each callback of the request changes that.
//
// The panel holds the handle of the card's own request: closing the panel or
// starting a newer request lets go of it, so a late piece or fragment of an
// earlier request never lands in the panel or in the stored reflection. Stop,
// close and disappear cancel that request only, while it runs.
class EntryReflection {
public:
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
    // The request the card follows (none: invalid).
    const AIRequest& request() const { return m_request; }
    // The card's own request is in progress: stop, close and disappear cancel it.
    bool ownsRunningRequest() const { return m_loading && m_awaitingEnd; }

    // Opens the panel with the missing-key text; nothing is sent.
    void showMissingKey(AIProvider provider);
    // Opens the panel waiting for a request; `follow` hands it over once it exists.
    void begin();
    void follow(AIRequest request);

    // Each returns whether the callback changed the panel: the followed
    // request's callbacks count until it has ended (pieces only while loading).
    bool receivePiece(const QString& piece);
    // On the followed request's completion: the text to store, if any.
    std::optional<QString> complete(bool* accepted = nullptr);
    bool fail(const QString& errorText);

    struct Closing {
        std::optional<QString> textToStore;
        bool cancelledRequest = false;
    };
    // 关闭, and the reflection action while the panel is open.
    Closing close();
    // 停止: the panel stays open with what it has; a late completion still
    // stores it. Returns whether the request was cancelled.
    bool stop();
    // The card leaves the screen: returns whether the request was cancelled.
    bool disappear();

    // Writes a reflection into the entry (the text, then updatedAt) and saves
    // once. A failed save is rolled back (the entry keeps its former
    // reflection) and its reason returned; nothing when saved or skipped.
    static std::optional<QString> store(JournalEntry& entry, ModelContext* context,
                                        const QString& text,
                                        const QDateTime& now = QDateTime::currentDateTimeUtc());

private:
    // Cancels the card's own request while it runs; returns whether it did.
    bool cancelOwnRequest();

    bool m_open = false;
    QString m_content;
    bool m_loading = false;
    AIRequest m_request;
    // The followed request has not ended yet (it may still end after 停止).
    bool m_awaitingEnd = false;
};

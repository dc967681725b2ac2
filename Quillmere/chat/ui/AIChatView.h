#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QString>
#include <QWidget>

#include "ai/AIRequest.h"
#include "chat/AIChatSession.h"
#include "platform/Environment.h"
#include "theme/AppTheme.h"

class AISettings;
class ChatMessageRow;
class GrowingTextEdit;
class ScrollView;
class QTimer;
class QVariantAnimation;
class QVBoxLayout;
class SymbolButton;

// The AI chat about the recent entries (`journalContext`): ready-made
// prompts while the conversation is empty, the conversation, and a composer.
// Each message goes to the request service with the whole conversation,
// behind a preface carrying the journal text; the reply streams into an
// assistant bubble. The stop button ends a reply early; the gear opens the
// chat's settings sheet. Nothing of the conversation is kept.
class AIChatView : public QWidget {
    Q_OBJECT
    // A message typed but not sent keeps the sheet from closing on a click beside it.
    Q_PROPERTY(bool hasUnsavedChanges READ hasUnsavedChanges)
public:
    AIChatView(AISettings* aiSettings, const QString& journalContext,
               const Environment& environment, QWidget* parent = nullptr);
    ~AIChatView() override;

    const AIChatSession& session() const { return m_session; }
    bool hasUnsavedChanges() const;

    void send(const QString& text);
    void stopStreaming();
    void showSettings();
    void dismiss();

private:
    QWidget* makeNavigationBar();
    QWidget* makeQuickPrompts();
    QWidget* makeInputBar();
    AppTheme theme() const;
    void applyTheme();
    void render();
    void scrollToStreamingRow();
    void applyStreamingScroll();
    void makeStreamingRow();
    ChatMessageRow* takeStreamingRowFor(const ChatRecord& record);
    void scheduleStreamingFrame();
    void applyStreamingFrame();

    void receivePiece(const QString& piece);
    void receiveCompletion();
    void receiveError(const QString& description);

    AISettings* m_aiSettings;
    Environment m_environment;
    AIChatSession m_session;
    // The request of the last send: the only one this screen hears.
    AIRequest m_request;

    ScrollView* m_scrollArea = nullptr;
    QWidget* m_content = nullptr;
    QVBoxLayout* m_column = nullptr;
    QWidget* m_quickPrompts = nullptr;
    QList<ChatMessageRow*> m_rows;
    ChatMessageRow* m_streamingRow = nullptr;
    GrowingTextEdit* m_input = nullptr;
    SymbolButton* m_sendButton = nullptr;
    SymbolButton* m_stopButton = nullptr;
    QVariantAnimation* m_scrollAnimation = nullptr;
    // Pieces arrive faster than frames: what they add is shown once a frame.
    QTimer* m_frameTimer = nullptr;
    QElapsedTimer m_sinceLastFrame;
    bool m_applyingInput = false;
    bool m_followsStreamingRow = false;
};

#pragma once

#include <atomic>
#include <functional>

#include <QString>

// The three callbacks of one request, guarded so that a request ends at most
// once: after complete() or fail() nothing more reaches the caller. Pieces and
// the ending may be reported from different threads.
class ChatCallbacks {
public:
    using TokenHandler = std::function<void(const QString& piece)>;
    using CompletionHandler = std::function<void()>;
    using ErrorHandler = std::function<void(const QString& description)>;

    ChatCallbacks(TokenHandler onToken, CompletionHandler onComplete, ErrorHandler onError);
    ChatCallbacks(const ChatCallbacks&) = delete;
    ChatCallbacks& operator=(const ChatCallbacks&) = delete;

    void token(const QString& piece) const;
    void complete();
    void fail(const QString& description);
    // Ends the request without telling the caller.
    void endSilently();

    bool hasEnded() const { return m_ended.load(std::memory_order_acquire); }

private:
    bool markEnded();

    TokenHandler m_onToken;
    CompletionHandler m_onComplete;
    ErrorHandler m_onError;
    std::atomic<bool> m_ended{false};
};

#pragma once

#include <QString>

// Errors of the remote language-model clients, with the text the user sees.
class AIError {
public:
    enum Kind { httpError, invalidURL, replyTooLong };

    // Replies are read up to this many characters (UTF-16 code units).
    static constexpr qsizetype kMaxReplyLength = 1'000'000;

    static AIError makeHttpError(int statusCode) { return AIError(httpError, statusCode); }
    static AIError makeInvalidURL() { return AIError(invalidURL, 0); }
    static AIError makeReplyTooLong() { return AIError(replyTooLong, 0); }

    Kind kind() const { return m_kind; }
    int statusCode() const { return m_statusCode; } // httpError only
    QString errorDescription() const;

    friend bool operator==(const AIError&, const AIError&) = default;

private:
    AIError(Kind kind, int statusCode) : m_kind(kind), m_statusCode(statusCode) {}

    Kind m_kind;
    int m_statusCode;
};

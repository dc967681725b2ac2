#pragma once

#include <functional>

#include <QString>

// The three callbacks of one request: pieces of the reply in order (the reply
// is their concatenation), then exactly one of onComplete or onError, the
// error's description. Any of them may be left empty.
struct ChatCallbacks {
    using TokenHandler = std::function<void(const QString& piece)>;
    using CompletionHandler = std::function<void()>;
    using ErrorHandler = std::function<void(const QString& description)>;

    TokenHandler onToken;
    CompletionHandler onComplete;
    ErrorHandler onError;
};

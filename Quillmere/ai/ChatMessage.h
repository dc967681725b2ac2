#pragma once

#include <QList>
#include <QString>

// One message of a request: role ("user" or "assistant") and content, oldest
// first in a request's list. The persona prompt is never part of the list.
struct ChatMessage {
    QString role;
    QString content;

    friend bool operator==(const ChatMessage&, const ChatMessage&) = default;
};

#pragma once

#include <QByteArrayView>
#include <QString>

// The two event-stream dialects the remote clients read.
enum class StreamStyle {
    openAI,   // "data: " lines with chat-completion chunks, ended by "[DONE]"
    anthropic // "data: " lines with Messages events, no end marker
};

// What one line of an event stream means to the reader.
struct StreamEvent {
    enum Kind { skip, piece, done };
    Kind kind = skip;
    QString text; // piece only

    friend bool operator==(const StreamEvent&, const StreamEvent&) = default;
};

// Reads one whole line of a server-sent event stream. Anything that is not a
// "data: " line of the expected shape is skipped, never an error.
class StreamEventParser {
public:
    static StreamEvent parseLine(StreamStyle style, QByteArrayView line);
};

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
    enum Kind {
        skip,  // nothing for the reader
        piece, // a piece of the answer
        start, // the answer begins (Anthropic's message_start)
        done,  // the answer is whole ("[DONE]", Anthropic's message_stop)
        error  // the server reports a failure inside the stream
    };
    Kind kind = skip;
    QString text; // the piece, or the server's own error message
    // The answer says it is whole (an OpenAI-style finish reason); the
    // stream itself ends with "[DONE]".
    bool endsAnswer = false;

    friend bool operator==(const StreamEvent&, const StreamEvent&) = default;
};

// Reads one whole line of a server-sent event stream. An error event (an
// Anthropic "error" event, an OpenAI-style chunk with an "error" member) is an
// error; anything else that is not a "data: " line of the expected shape is
// skipped.
class StreamEventParser {
public:
    static StreamEvent parseLine(StreamStyle style, QByteArrayView line);

    // Whether a line belongs to an event stream at all: a field ("data",
    // "event", "id", "retry"), a comment or an empty line.
    static bool isEventStreamLine(QByteArrayView line);
    // Whether a line holds a whole event: anything but a "data: " line whose
    // payload is neither "[DONE]" nor complete JSON (a line cut short).
    static bool isWholeEvent(QByteArrayView line);
    // The message of a whole non-stream body: its error's own message when
    // it is a JSON error object, else nothing.
    static QString errorMessageOfBody(QByteArrayView body);
};

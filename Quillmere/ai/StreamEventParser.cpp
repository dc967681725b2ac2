/*
 * Turns single lines of a server's event stream into StreamEvent values, without keeping state
 * between calls. parseLine() strips the data prefix, parses the payload as JSON and passes the
 * object to the reader for the chosen dialect. Input it can't use becomes a skip event rather than
 * a failure. The other entry points judge lines and bodies for a caller that must tell a stream
 * from another answer, or a whole event from a cut one.
 */
#include "ai/StreamEventParser.h"

#include <optional>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

constexpr QByteArrayView kDataPrefix("data: ");
constexpr QByteArrayView kDoneMarker("[DONE]");

// Gives nothing for invalid JSON and for valid JSON that is not an object, such as an array.
std::optional<QJsonObject> parseObject(QByteArrayView payload) {
    QJsonParseError error;
    // fromRawData wraps the payload without copying it, so the bytes must stay in place while they
    // are parsed.
    QJsonDocument document =
        QJsonDocument::fromJson(QByteArray::fromRawData(payload.data(), payload.size()), &error);
    if (error.error == QJsonParseError::IllegalUTF8String) {
        // Broken UTF-8 is read as text with replacement characters, as any
        // other text of the stream would be.
        const QByteArray repaired = QString::fromUtf8(payload).toUtf8();
        // Overwrites the first error, so the check below judges the repaired text.
        document = QJsonDocument::fromJson(repaired, &error);
    }
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

// The server's own words for an error value: a text, or an object's
// "message" (else its "type").
QString errorMessage(const QJsonValue& error) {
    if (error.isString() && !error.toString().isEmpty())
        return error.toString();
    // A value that is not an object converts to an empty one, so both lookups fail and the general
    // message at the end is used.
    const QJsonObject object = error.toObject();
    for (const QLatin1String key : {QLatin1String("message"), QLatin1String("type")}) {
        const QJsonValue value = object.value(key);
        if (value.isString() && !value.toString().isEmpty())
            return value.toString();
    }
    return QStringLiteral("服务返回了错误。");
}

// A missing or null value is skipped, but an empty string still counts as a piece.
StreamEvent piece(const QJsonValue& value) {
    if (!value.isString())
        return {};
    return {StreamEvent::piece, value.toString()};
}

StreamEvent openAIEvent(const QJsonObject& chunk) {
    // A null "error" member is not a failure; such a chunk is read on as a normal one.
    if (chunk.contains(QLatin1String("error")) && !chunk.value(QLatin1String("error")).isNull())
        return {StreamEvent::error, errorMessage(chunk.value(QLatin1String("error")))};
    const QJsonValue choices = chunk.value(QLatin1String("choices"));
    if (!choices.isArray() || choices.toArray().isEmpty())
        return {};
    const QJsonObject choice = choices.toArray().first().toObject();
    const QJsonValue delta = choice.value(QLatin1String("delta"));
    StreamEvent event =
        delta.isObject() ? piece(delta.toObject().value(QLatin1String("content"))) : StreamEvent();
    // The last chunk of an answer names why it ended.
    const QJsonValue finishReason = choice.value(QLatin1String("finish_reason"));
    // Set apart from the kind: a closing chunk with a finish reason but no content gives a skip
    // event with endsAnswer true.
    event.endsAnswer = finishReason.isString() && !finishReason.toString().isEmpty();
    return event;
}

StreamEvent anthropicEvent(const QJsonObject& event) {
    const QJsonValue type = event.value(QLatin1String("type"));
    if (type == QLatin1String("error"))
        return {StreamEvent::error, errorMessage(event.value(QLatin1String("error")))};
    if (type == QLatin1String("message_start"))
        return {StreamEvent::start, {}};
    if (type == QLatin1String("message_stop"))
        return {StreamEvent::done, {}};
    if (type != QLatin1String("content_block_delta"))
        return {};
    // Deltas that carry no "text" string end up as skip, since piece() accepts only strings.
    const QJsonValue delta = event.value(QLatin1String("delta"));
    if (!delta.isObject())
        return {};
    return piece(delta.toObject().value(QLatin1String("text")));
}

} // namespace

StreamEvent StreamEventParser::parseLine(StreamStyle style, QByteArrayView line) {
    if (!line.startsWith(kDataPrefix))
        return {};
    const QByteArrayView payload = line.sliced(kDataPrefix.size());
    // The marker is not JSON, so it has to be recognised before parsing; in the Anthropic style it
    // would fail to parse and be skipped.
    if (style == StreamStyle::openAI && payload == kDoneMarker)
        return {StreamEvent::done, {}};
    const std::optional<QJsonObject> object = parseObject(payload);
    if (!object)
        return {};
    return style == StreamStyle::openAI ? openAIEvent(*object) : anthropicEvent(*object);
}

bool StreamEventParser::isWholeEvent(QByteArrayView line) {
    if (!line.startsWith(kDataPrefix))
        return true;
    const QByteArrayView payload = line.sliced(kDataPrefix.size());
    if (payload == kDoneMarker)
        return true;
    QJsonParseError error;
    // A payload such as {"a": fails here and marks the line as cut short. Broken UTF-8 alone does
    // not, because parseObject() can repair it.
    QJsonDocument::fromJson(QByteArray::fromRawData(payload.data(), payload.size()), &error);
    return error.error == QJsonParseError::NoError ||
           error.error == QJsonParseError::IllegalUTF8String;
}

bool StreamEventParser::isEventStreamLine(QByteArrayView line) {
    if (line.isEmpty() || line.startsWith(':'))
        return true;
    for (const QByteArrayView field : {QByteArrayView("data"), QByteArrayView("event"),
                                       QByteArrayView("id"), QByteArrayView("retry")}) {
        // The name must fill the line or be followed by a colon: "data" and "data:x" match,
        // "database" does not. The size test comes first and keeps at() within the line.
        if (line.startsWith(field) && (line.size() == field.size() || line.at(field.size()) == ':'))
            return true;
    }
    return false;
}

QString StreamEventParser::errorMessageOfBody(QByteArrayView body) {
    // Gives an empty text when the body is not a JSON object or has no "error" member, which lets
    // the caller choose its own wording.
    const std::optional<QJsonObject> object = parseObject(body.trimmed());
    if (!object || !object->contains(QLatin1String("error")))
        return {};
    return errorMessage(object->value(QLatin1String("error")));
}

#include "ai/StreamEventParser.h"

#include <optional>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

constexpr QByteArrayView kDataPrefix("data: ");
constexpr QByteArrayView kDoneMarker("[DONE]");

std::optional<QJsonObject> parseObject(QByteArrayView payload) {
    QJsonParseError error;
    QJsonDocument document =
        QJsonDocument::fromJson(QByteArray::fromRawData(payload.data(), payload.size()), &error);
    if (error.error == QJsonParseError::IllegalUTF8String) {
        // Broken UTF-8 is read as text with replacement characters, as any
        // other text of the stream would be.
        const QByteArray repaired = QString::fromUtf8(payload).toUtf8();
        document = QJsonDocument::fromJson(repaired, &error);
    }
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

StreamEvent piece(const QJsonValue& value) {
    if (!value.isString())
        return {};
    return {StreamEvent::piece, value.toString()};
}

StreamEvent openAIEvent(const QJsonObject& chunk) {
    const QJsonValue choices = chunk.value(QLatin1String("choices"));
    if (!choices.isArray() || choices.toArray().isEmpty())
        return {};
    const QJsonValue delta = choices.toArray().first().toObject().value(QLatin1String("delta"));
    if (!delta.isObject())
        return {};
    return piece(delta.toObject().value(QLatin1String("content")));
}

StreamEvent anthropicEvent(const QJsonObject& event) {
    if (event.value(QLatin1String("type")) != QLatin1String("content_block_delta"))
        return {};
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
    if (style == StreamStyle::openAI && payload == kDoneMarker)
        return {StreamEvent::done, {}};
    const std::optional<QJsonObject> object = parseObject(payload);
    if (!object)
        return {};
    return style == StreamStyle::openAI ? openAIEvent(*object) : anthropicEvent(*object);
}

/*
 * Scripts event-stream responses for SseTestServer: a 200 head, then one chunk per piece. Both
 * kinds of reply share that start and differ in how they end.
 */
#include "OpenAIStream.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace OpenAIStream {

namespace {

SseTestServer::Response headAndPieces(const QStringList& pieces, int pauseMs) {
    SseTestServer::Response response;
    response.chunks << SseTestServer::head(200);
    for (const QString& piece : pieces)
        response.chunks << chunk(piece);
    response.pauseMs = pauseMs;
    return response;
}

} // namespace

QByteArray chunk(const QString& piece) {
    const QJsonObject delta{{"content", piece}};
    const QJsonObject event{{"choices", QJsonArray{QJsonObject{{"delta", delta}}}}};
    // Compact JSON stays on one line, as line breaks inside a piece are escaped; the blank line
    // ends the event. "Hi" becomes data: {"choices":[{"delta":{"content":"Hi"}}]}.
    return "data: " + QJsonDocument(event).toJson(QJsonDocument::Compact) + "\n\n";
}

SseTestServer::Response reply(const QStringList& pieces, int pauseMs) {
    SseTestServer::Response response = headAndPieces(pieces, pauseMs);
    response.chunks << "data: [DONE]\n\n";
    return response;
}

SseTestServer::Response stalledReply(const QStringList& pieces, int pauseMs) {
    SseTestServer::Response response = headAndPieces(pieces, pauseMs);
    // No [DONE] is sent either, so the client has no sign that the reply is over.
    response.closeAtEnd = false;
    return response;
}

} // namespace OpenAIStream

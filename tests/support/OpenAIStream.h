#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "SseTestServer.h"

// Replies as an OpenAI-compatible server streams them: one event per piece
// of text, each piece in a read of its own.
namespace OpenAIStream {

// The event whose delta carries `piece`.
QByteArray chunk(const QString& piece);
// The pieces, `pauseMs` apart, then [DONE]; the server then closes.
SseTestServer::Response reply(const QStringList& pieces, int pauseMs = 10);
// The pieces, then a peer that keeps the connection open and sends nothing more.
SseTestServer::Response stalledReply(const QStringList& pieces, int pauseMs = 10);

} // namespace OpenAIStream

/*
 * Accepts connections, gathers each one's bytes until a whole request is there, then plays a
 * scripted response to it. The path runs from onNewConnection() through onReadyRead() and
 * parseRequest() to writeChunk(), which reschedules itself by timer for each chunk. m_connections
 * holds the state of every open socket; an entry disappears on disconnect, and that also stops a
 * script still running. One request is answered per connection.
 */
#include "SseTestServer.h"

#include <QHostAddress>
#include <QTcpSocket>
#include <QTimer>

namespace {

// Parses a complete request from the front of `buffer`; false while bytes are missing.
bool parseRequest(const QByteArray& buffer, SseTestServer::Request& request) {
    // The blank line ends the head; its four bytes are counted again below when the body is
    // located.
    const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
    if (headEnd < 0)
        return false;
    const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    request.method = requestLine.value(0);
    request.target = requestLine.value(1);
    request.headers.clear();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        QByteArray line = lines[i];
        if (line.endsWith('\r'))
            line.chop(1);
        const qsizetype colon = line.indexOf(':');
        // Names are lowered so that the lookup of "content-length" works however the client spells
        // it. A repeated header keeps its last value.
        if (colon > 0)
            request.headers.insert(line.left(colon).trimmed().toLower(),
                                   line.mid(colon + 1).trimmed());
    }
    const qsizetype length = request.headers.value("content-length", "0").toLongLong();
    // With the head ending at 50 and a length of 10, the buffer must hold 64 bytes. A request
    // without the header counts as having no body.
    if (buffer.size() < headEnd + 4 + length)
        return false;
    request.body = buffer.mid(headEnd + 4, length);
    return true;
}

} // namespace

SseTestServer::SseTestServer(QObject* parent) : QObject(parent) {
    connect(&m_server, &QTcpServer::newConnection, this, &SseTestServer::onNewConnection);
    // Port 0 lets the system pick a free one, which port() then reports.
    m_server.listen(QHostAddress::LocalHost, 0);
}

QString SseTestServer::baseURL() const {
    return QStringLiteral("http://127.0.0.1:%1").arg(port());
}

QByteArray SseTestServer::head(int status, const QByteArrayList& headerLines) {
    QByteArray text = "HTTP/1.1 " + QByteArray::number(status) + " Status\r\n";
    for (const QByteArray& line : headerLines)
        text += line + "\r\n";
    return text + "Connection: close\r\n\r\n";
}

// The cuts must ascend: a 10-byte body with cuts 3 and 7 gives the head, then bytes 0–2, 3–6 and
// 7–9.
SseTestServer::Response SseTestServer::stream(const QByteArray& body, const QList<int>& cuts,
                                              bool closeAtEnd) {
    Response response;
    response.chunks.append(head(200));
    int from = 0;
    for (int cut : cuts) {
        response.chunks.append(body.mid(from, cut - from));
        from = cut;
    }
    response.chunks.append(body.mid(from));
    response.closeAtEnd = closeAtEnd;
    return response;
}

void SseTestServer::onNewConnection() {
    // One signal can stand for several waiting connections, so the queue is emptied.
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        socket->setParent(this);
        m_connections.insert(socket, Connection{});
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            const Connection connection = m_connections.take(socket);
            // The client may also open a spare connection and close it unused.
            if (connection.answered && !connection.scriptDone)
                ++m_closedByClient;
            socket->deleteLater();
        });
    }
}

void SseTestServer::onReadyRead(QTcpSocket* socket) {
    auto it = m_connections.find(socket);
    if (it == m_connections.end())
        return;
    it->buffer += socket->readAll();
    Request request;
    // A request may arrive in pieces; each read tries again with the whole buffer. Bytes after an
    // answered request are kept but ignored.
    if (it->answered || !parseRequest(it->buffer, request))
        return;
    it->answered = true;
    m_requests.append(request);
    const Response response = m_queue.isEmpty() ? m_defaultResponse : m_queue.takeFirst();
    // Emitted after the request is recorded and its response chosen, but before any byte is sent;
    // a response queued in a slot serves a later request.
    emit requestReceived();
    writeChunk(socket, response, 0);
}

void SseTestServer::writeChunk(QTcpSocket* socket, const Response& response, qsizetype index) {
    if (!m_connections.contains(socket))
        return;
    if (index >= response.chunks.size()) {
        if (response.closeAtEnd) {
            // Set before closing, because the disconnected signal may arrive during the call and
            // would count this as the client's doing.
            m_connections[socket].scriptDone = true;
            socket->disconnectFromHost();
        }
        return;
    }
    socket->write(response.chunks[index]);
    // Sends the chunk now, so that it is not merged with the next one.
    socket->flush();
    // With the socket as context, the timer dies with it. The pause also follows the last chunk,
    // before the connection closes.
    QTimer::singleShot(response.pauseMs, socket, [this, socket, response, index] {
        writeChunk(socket, response, index + 1);
    });
}

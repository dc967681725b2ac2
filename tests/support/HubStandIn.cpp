/*
 * Answers HTTP requests from a table of scripted routes, driven by socket signals and timers, so
 * the owning thread's event loop has to run for a client to get its answer. Bytes gather per
 * socket in m_buffers until the headers are complete; the request is then recorded and respond()
 * looks up its route. The body leaves whole, cut short, in timed parts or without end, as the
 * route's flags say. Routes are read when a request arrives, so a test may change them between
 * requests.
 */
#include "HubStandIn.h"

#include <QDir>
#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>
#include <QTimer>

#include "TestFiles.h"

HubStandIn::HubStandIn() {
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        // One signal can stand for several waiting connections, so the queue is drained.
        while (QTcpSocket* socket = m_server.nextPendingConnection()) {
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readFrom(socket); });
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
    // No port is given, so the system picks a free one; url() reports it.
    if (!m_server.listen(QHostAddress::LocalHost))
        qWarning("hub stand-in: cannot listen: %s", qPrintable(m_server.errorString()));
}

QUrl HubStandIn::url() const {
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()));
}

int HubStandIn::requestsFor(const QByteArray& path) const {
    // The query is ignored: "/a?x=1" counts as a request for "/a".
    return int(std::count_if(requests.begin(), requests.end(), [&](const Request& r) {
        return r.target.split('?').first() == path;
    }));
}

void HubStandIn::stallAfter(const QByteArray& path, qsizetype bytes) {
    // Keeps the body of a route already set up. For an unknown path this creates a route with
    // status 200 and an empty body.
    Route& route = routes[path];
    route.sendOnly = bytes;
    route.stall = true;
}

QByteArray HubStandIn::listing(const QList<QPair<QString, qint64>>& files) {
    QJsonArray siblings;
    for (const auto& [name, size] : files) {
        QJsonObject sibling{{"rfilename", name}};
        // Large files carry their size in the "lfs" record.
        if (size >= 0 && name.endsWith(".safetensors"))
            sibling.insert("lfs", QJsonObject{{"size", size}, {"sha256", "00"}});
        else if (size >= 0)
            sibling.insert("size", size);
        siblings.append(sibling);
    }
    return QJsonDocument(QJsonObject{{"id", "x"}, {"siblings", siblings}}).toJson();
}

QByteArray HubStandIn::listingPath(const QString& repositoryId) {
    return "/api/models/" + repositoryId.toUtf8() + "/revision/main";
}

QByteArray HubStandIn::filePath(const QString& repositoryId, const QString& file) {
    return "/" + repositoryId.toUtf8() + "/resolve/main/" + file.toUtf8();
}

void HubStandIn::serveDirectory(const QString& repositoryId, const QString& directory) {
    QList<QPair<QString, qint64>> files;
    const QDir root(directory);
    QDirIterator it(directory, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString name = root.relativeFilePath(path);
        const QByteArray body = TestFiles::read(path);
        files.append({name, body.size()});
        // Sets the body alone, so flags scripted earlier for this path stay in force.
        routes[filePath(repositoryId, name)].body = body;
    }
    routes[listingPath(repositoryId)].body = listing(files);
}

void HubStandIn::readFrom(QTcpSocket* socket) {
    QByteArray& buffer = m_buffers[socket];
    buffer += socket->readAll();
    const qsizetype end = buffer.indexOf("\r\n\r\n");
    // Headers may arrive over several reads; the partial text stays in the buffer until the blank
    // line comes.
    if (end < 0)
        return;
    const QList<QByteArray> lines = buffer.left(end).split('\n');
    // Ends the life of the `buffer` reference; `lines` holds its own copies and stays usable.
    m_buffers.remove(socket);
    Request request;
    // "GET /a?x=1 HTTP/1.1" gives "/a?x=1"; a line without a second word gives an empty target.
    request.target = lines.first().split(' ').value(1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon > 0)
            request.headers.insert(lines[i].left(colon).trimmed().toLower(),
                                   lines[i].mid(colon + 1).trimmed());
    }
    requests.append(request);
    respond(socket, request);
}

void HubStandIn::respond(QTcpSocket* socket, const Request& request) {
    const QByteArray path = request.target.split('?').first();
    const auto it = routes.constFind(path);
    Route route = it == routes.constEnd() ? Route{404, "{\"error\":\"not found\"}"} : *it;
    if (route.hangUp) {
        // The request has already been recorded, so it still counts in requestsFor().
        socket->abort();
        return;
    }
    QByteArray head;
    QByteArray body = route.body;
    int status = route.status;
    qsizetype contentLength = body.size();
    const QByteArray range = request.headers.value("range");
    // Only the open-ended form is honoured; "bytes=0-99" gets the whole body with status 200.
    if (status == 200 && route.ranges && range.startsWith("bytes=") && range.endsWith('-')) {
        // Drops the 6 characters of "bytes=" and the final dash: "bytes=400-" has 10 characters,
        // of which 3 remain, "400".
        const qsizetype from = range.mid(6, range.size() - 7).toLongLong();
        if (from >= body.size()) {
            status = 416;
            head += "Content-Range: bytes */" + QByteArray::number(route.body.size()) + "\r\n";
            body.clear();
        } else {
            status = 206;
            // Written before the body is cut, as it needs the full size: from 400 of 1000 gives
            // "bytes 400-999/1000" and 600 bytes to send.
            head += "Content-Range: bytes " + QByteArray::number(from) + '-' +
                    QByteArray::number(body.size() - 1) + '/' + QByteArray::number(body.size()) +
                    "\r\n";
            body = body.mid(from);
        }
        contentLength = body.size();
    }
    if (!route.location.isEmpty())
        head += "Location: " + route.location + "\r\n";
    // Takes precedence over the scripted status, the extra headers, sendOnly, pacing and stalling.
    if (route.endless) {
        socket->write("HTTP/1.1 200 X\r\nConnection: close\r\n\r\n");
        sendEndlessly(socket, body);
        return;
    }
    socket->write("HTTP/1.1 " + QByteArray::number(status) + " X\r\n" + head + "Content-Length: " +
                  QByteArray::number(contentLength) + "\r\nConnection: close\r\n\r\n");
    // Cut after the header has gone out, so Content-Length still promises the full length and the
    // client can tell that the transfer fell short.
    if (route.sendOnly >= 0)
        body.truncate(route.sendOnly);
    if (route.paced) {
        sendPaced(socket, body, 16);
        return;
    }
    socket->write(body);
    if (route.stall)
        return; // the client's idle timeout has to end it
    socket->flush();
    socket->disconnectFromHost();
}

void HubStandIn::sendPaced(QTcpSocket* socket, QByteArray rest, int parts) {
    // Dividing what is left by the parts left spreads the remainder, and the last part takes
    // everything. A body of 3 bytes yields empty parts until 3 parts remain, then one byte each.
    const qsizetype size = parts <= 1 ? rest.size() : rest.size() / parts;
    socket->write(rest.left(size));
    socket->flush();
    rest.remove(0, size);
    if (rest.isEmpty()) {
        socket->disconnectFromHost();
        return;
    }
    // The socket is the timer's context, so a pending part is dropped when the socket is deleted.
    QTimer::singleShot(5, socket,
                       [this, socket, rest, parts] { sendPaced(socket, rest, parts - 1); });
}

// More of the body whenever the last piece has gone out, until the client
// hangs up.
void HubStandIn::sendEndlessly(QTcpSocket* socket, const QByteArray& body) {
    // Refills only once the write queue is empty, which keeps at most one body waiting however
    // slowly the client reads.
    connect(socket, &QTcpSocket::bytesWritten, socket, [socket, body] {
        if (socket->state() == QAbstractSocket::ConnectedState && socket->bytesToWrite() == 0)
            socket->write(body);
    });
    socket->write(body);
}

#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QTcpServer>
#include <QUrl>

class QTcpSocket;

// A stand-in for the model hub on 127.0.0.1: a small HTTP/1.1 server that
// answers the repository listing and file downloads from scripted routes,
// honours "Range: bytes=N-" and records every request. One request per
// connection, then it closes. Runs on the thread that creates it.
class HubStandIn : public QObject {
public:
    // What the stand-in answers for one path.
    struct Route {
        int status = 200;
        QByteArray body;
        bool ranges = true;       // answers "Range: bytes=N-" with 206
        qsizetype sendOnly = -1;  // send this many body bytes, then hang up
        bool stall = false;       // after sendOnly bytes, go silent instead
        QByteArray location = {}; // for redirects
        bool paced = false;       // the body in 16 parts, a few milliseconds apart
        bool endless = false;     // no length given; the body again and again until hung up on
        bool hangUp = false;      // closes the connection without an answer
    };

    struct Request {
        QByteArray target;                     // path and query
        QHash<QByteArray, QByteArray> headers; // names in lower case
    };

    HubStandIn();

    bool isListening() const { return m_server.isListening(); }
    QUrl url() const;

    QHash<QByteArray, Route> routes;
    QList<Request> requests;

    int requestsFor(const QByteArray& path) const;
    // The route at `path` sends its first `bytes` body bytes, then goes silent
    // with the connection open: a hub that stalls mid-download.
    void stallAfter(const QByteArray& path, qsizetype bytes);

    // A listing body as the hub sends it; a size < 0 is left out.
    static QByteArray listing(const QList<QPair<QString, qint64>>& files);
    // The route paths of a repository's listing and of one of its files.
    static QByteArray listingPath(const QString& repositoryId);
    static QByteArray filePath(const QString& repositoryId, const QString& file);

    // Serves every file under `directory` (recursively) as repository
    // `repositoryId`, with a listing that gives each file's size.
    void serveDirectory(const QString& repositoryId, const QString& directory);

private:
    void readFrom(QTcpSocket* socket);
    void respond(QTcpSocket* socket, const Request& request);
    void sendPaced(QTcpSocket* socket, QByteArray rest, int parts);
    void sendEndlessly(QTcpSocket* socket, const QByteArray& body);

    QTcpServer m_server;
    QHash<QTcpSocket*, QByteArray> m_buffers;
};

#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QTcpServer>

class QTcpSocket;

// A tiny HTTP/1.1 server on 127.0.0.1 for streaming tests. It records every
// request and answers with scripted bytes, written chunk by chunk with a pause
// between chunks, so the client sees them arrive in separate reads. It runs
// on the thread that creates it (drive that thread's event loop).
class SseTestServer : public QObject {
    Q_OBJECT
public:
    struct Request {
        QByteArray method;
        QByteArray target;                    // path and query as sent
        QMap<QByteArray, QByteArray> headers; // names in lower case
        QByteArray body;
    };

    struct Response {
        QList<QByteArray> chunks; // raw bytes: status line, headers and body
        int pauseMs = 10;         // between two chunks
        bool closeAtEnd = true;   // false: a stalled peer that keeps the connection open
    };

    explicit SseTestServer(QObject* parent = nullptr);

    QString baseURL() const; // "http://127.0.0.1:<port>"
    quint16 port() const { return m_server.serverPort(); }

    // The answer to every request that finds no queued one.
    void setResponse(const Response& response) { m_defaultResponse = response; }
    // Answers the next request (queued answers are used first, in order).
    void enqueueResponse(const Response& response) { m_queue.append(response); }

    const QList<Request>& requests() const { return m_requests; }
    // Connections that carried a request and that the client closed before
    // the script ended.
    int connectionsClosedByClient() const { return m_closedByClient; }

    // A response head: status line, the given header lines, then
    // "Connection: close" and the blank line.
    static QByteArray head(int status,
                           const QByteArrayList& headerLines = {"Content-Type: text/event-stream"});
    // A close-delimited event stream cut into chunks at the given byte offsets
    // of `body`.
    static Response stream(const QByteArray& body, const QList<int>& cuts = {},
                           bool closeAtEnd = true);

signals:
    void requestReceived();

private:
    struct Connection {
        QByteArray buffer;
        bool answered = false;
        bool scriptDone = false;
    };

    void onNewConnection();
    void onReadyRead(QTcpSocket* socket);
    void writeChunk(QTcpSocket* socket, const Response& response, qsizetype index);

    QTcpServer m_server;
    Response m_defaultResponse;
    QList<Response> m_queue;
    QList<Request> m_requests;
    QMap<QTcpSocket*, Connection> m_connections;
    int m_closedByClient = 0;
};

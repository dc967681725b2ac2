#pragma once

#include <atomic>
#include <thread>

#include <QByteArray>
#include <QString>

// A hostile AI provider on 127.0.0.1: it answers every request with an event
// stream and then writes `event` over and over, as fast as the connection
// takes it, until the client closes. It runs on a thread of its own, so it
// floods whatever the test's threads are doing.
class FloodingPeer {
public:
    explicit FloodingPeer(QByteArray event);
    ~FloodingPeer();
    FloodingPeer(const FloodingPeer&) = delete;
    FloodingPeer& operator=(const FloodingPeer&) = delete;

    QString baseURL() const; // "http://127.0.0.1:<port>"
    // Requests answered so far.
    int requests() const { return m_requests.load(); }
    // Connections the client closed while the flood went on.
    int connectionsClosedByClient() const { return m_closedByClient.load(); }
    // Bytes the connection has taken so far.
    qint64 bytesSent() const { return m_bytesSent.load(); }

private:
    void serve();
    void flood(int socket);

    const QByteArray m_event;
    int m_listener = -1;
    quint16 m_port = 0;
    std::atomic<bool> m_stopping{false};
    std::atomic<int> m_requests{0};
    std::atomic<int> m_closedByClient{0};
    std::atomic<qint64> m_bytesSent{0};
    std::thread m_thread;
};

/*
 * A small HTTP server on the loopback interface that answers each request with the same event over
 * and over until the client closes or the object is destroyed. One thread accepts and serves the
 * connections one after another, so a second client waits while the first is being flooded. The
 * destructor sets the stop flag that both of the thread's loops check, then joins it.
 */
#include "FloodingPeer.h"

#include <utility>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const QByteArray kHead = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n"
                         "Connection: close\r\n\r\n";

// Reads until the end of the request head and its body; false when the
// client closed first.
bool readRequest(int socket) {
    QByteArray buffer;
    char chunk[4096];
    qsizetype needed = -1;
    while (needed < 0 || buffer.size() < needed) {
        const ssize_t got = ::recv(socket, chunk, sizeof chunk, 0);
        if (got <= 0)
            return false;
        buffer.append(chunk, got);
        // Searched in the whole buffer, because the blank line that ends the head may arrive split
        // between two reads.
        const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
        if (needed < 0 && headEnd >= 0) {
            const QByteArray head = buffer.left(headEnd).toLower();
            const qsizetype at = head.indexOf("content-length:");
            const qsizetype lineEnd = head.indexOf('\r', at);
            // 15 is the length of "content-length:". With the head ending at offset 100 and a
            // length of 12, `needed` is 100 + 4 + 12 = 116 bytes. Without that header the body
            // counts as empty.
            const qsizetype length = at < 0
                                         ? 0
                                         : head.mid(at + 15, lineEnd < 0 ? -1 : lineEnd - at - 15)
                                               .trimmed()
                                               .toLongLong();
            needed = headEnd + 4 + length;
        }
    }
    return true;
}

bool sendAll(int socket, const QByteArray& bytes) {
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        // MSG_NOSIGNAL makes a closed connection an error return here; otherwise SIGPIPE could end
        // the test process. A send may take only part of the data, hence the loop.
        const ssize_t sent = ::send(socket, data, size_t(left), MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        data += sent;
        left -= sent;
    }
    return true;
}

} // namespace

FloodingPeer::FloodingPeer(QByteArray event) : m_event(std::move(event)) {
    m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(m_listener, 8);
    // The port was left at 0, so the system picked a free one, and it has to be read back. This
    // happens before the thread starts, so baseURL() is right as soon as the constructor returns.
    socklen_t length = sizeof address;
    ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] { serve(); });
}

FloodingPeer::~FloodingPeer() {
    // Set before the join, which would otherwise wait for a loop that never ends.
    m_stopping = true;
    ::shutdown(m_listener, SHUT_RDWR);
    m_thread.join();
    ::close(m_listener);
}

QString FloodingPeer::baseURL() const {
    return QStringLiteral("http://127.0.0.1:%1").arg(m_port);
}

void FloodingPeer::serve() {
    while (!m_stopping) {
        pollfd waiting{m_listener, POLLIN, 0};
        // The 50 ms limit lets the loop look at the stop flag even when no client connects.
        if (::poll(&waiting, 1, 50) <= 0)
            continue;
        const int socket = ::accept(m_listener, nullptr, nullptr);
        if (socket < 0)
            continue;
        // The network manager may open a spare connection and close it unused.
        if (readRequest(socket)) {
            ++m_requests;
            flood(socket);
        }
        ::close(socket);
    }
}

void FloodingPeer::flood(int socket) {
    if (!sendAll(socket, kHead))
        return;
    // Many events per write: the peer is limited by the connection, not by calls.
    QByteArray batch;
    // Needs an event that is not empty, or the batch never grows. An event of 100 bytes is
    // repeated 656 times, giving 65600 bytes.
    while (batch.size() < 64 * 1024)
        batch += m_event;
    while (!m_stopping) {
        if (!sendAll(socket, batch)) {
            ++m_closedByClient;
            return;
        }
        // Counts whole batches handed to the socket; one cut short by the client closing is left
        // out.
        m_bytesSent += batch.size();
    }
}

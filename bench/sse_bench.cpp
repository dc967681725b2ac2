// Streams event lines from a loopback server through AIService::streamChat:
// how many pieces per second reach onToken, and how long a piece takes from
// the server's write to onToken when the stream is not saturated.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>

#include "ai/AIService.h"

namespace {

using Clock = std::chrono::steady_clock;

// Has to stay a multiple of 1000, because throughput() sends whole batches of 1000 lines: here 100
// batches.
constexpr int kThroughputPieces = 100'000;
constexpr int kLatencyPieces = 2'000;
// The blank line ends the event, so each copy of kLine is one complete piece that can reach
// onToken by itself.
const QByteArray kLine = R"(data: {"choices":[{"delta":{"content":"词"}}]})"
                         "\n\n";
// There is no Content-Length, so the client learns that the body is over only when answerOnce()
// shuts the connection down.
const QByteArray kHead = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n"
                         "Connection: close\r\n\r\n";

// send() may take only part of the data, so this goes on from where it stopped. MSG_NOSIGNAL turns
// a write to a closed connection into a false result, where the default SIGPIPE would end the
// process.
bool sendAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        data += sent;
        size -= size_t(sent);
    }
    return true;
}

// Reads one request (head and Content-Length body) and discards it; false
// when the peer closed before sending one.
bool readRequest(int fd) {
    QByteArray buffer;
    char chunk[4096];
    // Stays -1 until the whole head is in, so the loop keeps reading while the length is still
    // unknown.
    qsizetype needed = -1;
    while (needed < 0 || buffer.size() < needed) {
        const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
        if (got <= 0)
            return false;
        buffer.append(chunk, got);
        // The search covers everything received so far, so a blank line split between two reads is
        // still found.
        const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
        if (needed < 0 && headEnd >= 0) {
            // Header names may come in any case. The lowered copy has the same length, so `at`
            // also fits `buffer`; the 15 below is the length of "content-length:". Without the
            // header the body counts as empty.
            const qsizetype at = buffer.toLower().indexOf("content-length:");
            const qsizetype length = at < 0
                                         ? 0
                                         : buffer.mid(at + 15, buffer.indexOf('\r', at) - at - 15)
                                               .trimmed()
                                               .toLongLong();
            // With the head ending at 120 and a body of 200 bytes, the request is complete at 120
            // + 4 + 200 = 324 bytes.
            needed = headEnd + 4 + length;
        }
    }
    return true;
}

// Answers one request at a time; `serve` writes the answer's body.
class LoopbackServer {
public:
    LoopbackServer() {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        // The port stays 0, which lets the system pick a free one; getsockname() below reads back
        // which it was.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(m_listener, 4);
        socklen_t length = sizeof address;
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
    }
    ~LoopbackServer() { ::close(m_listener); }

    quint16 port() const { return m_port; }

    // The listener is already open, so a client may connect before the thread reaches accept().
    // The caller must join the thread, and the server and whatever `serve` refers to must live
    // until then.
    std::thread answerOnce(std::function<void(int fd)> serve) {
        return std::thread([this, serve = std::move(serve)] {
            // The network manager may open a spare connection and close it
            // unused; answer the one that carries the request.
            int fd = -1;
            while (fd < 0) {
                fd = ::accept(m_listener, nullptr, nullptr);
                if (!readRequest(fd)) {
                    ::close(fd);
                    fd = -1;
                }
            }
            // Without TCP_NODELAY the system could hold back a small write until earlier data is
            // acknowledged, and latencies() would measure that delay.
            const int on = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            sendAll(fd, kHead.constData(), size_t(kHead.size()));
            serve(fd);
            ::shutdown(fd, SHUT_WR);
            ::close(fd);
        });
    }

private:
    int m_listener = -1;
    quint16 m_port = 0;
};

// Runs one request to its end; `onToken` is called on this (the main) thread,
// where a screen would take the pieces.
void runRequest(quint16 port, std::function<void()> onToken) {
    // Declared before the request, so the loop is still there for the callbacks that quit it.
    QEventLoop loop;
    const AISettingsSnapshot settings{AIProvider::openai, "sk-bench", "m",
                                      QStringLiteral("http://127.0.0.1:%1/v1").arg(port), "p"};
    const AIRequest request = AIService::shared().streamChat(
        {{"user", "hi"}}, settings, &loop,
        {[&](const QString&) { onToken(); }, [&] { loop.quit(); },
         [&](const QString& error) {
             std::fprintf(stderr, "request failed: %s\n", qPrintable(error));
             // An error ends the wait too; the callers notice it by the number of pieces they
             // counted.
             loop.quit();
         }});
    loop.exec();
}

// The time runs from just before the first body write to the last piece, so connecting and closing
// are left out. 100,000 pieces in 0.5 s would give 200,000 pieces/s.
double throughput(LoopbackServer& server) {
    // Set on the writer thread and read on the main one, as a plain tick count that is turned back
    // into a time point at the end.
    std::atomic<Clock::rep> firstWrite{0};
    Clock::time_point lastToken;
    int received = 0;
    std::thread writer = server.answerOnce([&](int fd) {
        // Built before the clock is read, so putting the batch together costs no measured time.
        QByteArray batch;
        for (int i = 0; i < 1000; ++i)
            batch += kLine;
        firstWrite = Clock::now().time_since_epoch().count();
        for (int sent = 0; sent < kThroughputPieces; sent += 1000)
            sendAll(fd, batch.constData(), size_t(batch.size()));
    });
    runRequest(server.port(), [&] {
        ++received;
        lastToken = Clock::now();
    });
    // The writer uses this function's locals by reference, so it must end before they go.
    writer.join();
    if (received != kThroughputPieces)
        std::fprintf(stderr, "received %d of %d pieces\n", received, kThroughputPieces);
    const auto elapsed = lastToken - Clock::time_point(Clock::duration(firstWrite.load()));
    return received / std::chrono::duration<double>(elapsed).count();
}

// One piece at a time: the next is written once the previous reached onToken.
std::vector<double> latencies(LoopbackServer& server) {
    // Sized in advance, so neither vector moves while in use: the writer thread fills only
    // `written`, the main thread only `arrived`.
    std::vector<Clock::time_point> written(kLatencyPieces), arrived(kLatencyPieces);
    std::atomic<int> received{0};
    std::thread writer = server.answerOnce([&](int fd) {
        for (int i = 0; i < kLatencyPieces; ++i) {
            written[i] = Clock::now();
            if (!sendAll(fd, kLine.constData(), size_t(kLine.size())))
                return;
            // Blocks while the count still equals i. For i = 0 it goes on once the first piece
            // makes the count 1, and returns at once if that has already happened.
            received.wait(i);
        }
    });
    runRequest(server.port(), [&] {
        // Pieces arrive in order, so the count before this one is its index in both vectors.
        const int index = received.load();
        if (index < kLatencyPieces)
            arrived[index] = Clock::now();
        // Stored after the arrival time is taken, because this store releases the next write.
        received.store(index + 1);
        received.notify_one();
    });
    writer.join();
    std::vector<double> microseconds;
    // Stops at the pieces that did arrive, so a stream cut short gives fewer figures and no
    // made-up ones.
    for (int i = 0; i < received.load() && i < kLatencyPieces; ++i)
        microseconds.push_back(
            std::chrono::duration<double, std::micro>(arrived[i] - written[i]).count());
    std::sort(microseconds.begin(), microseconds.end());
    return microseconds;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    LoopbackServer server;

    // Warm-up: the service thread and the network manager start on first use.
    std::thread warmUp =
        server.answerOnce([](int fd) { sendAll(fd, kLine.constData(), size_t(kLine.size())); });
    runRequest(server.port(), [] {});
    warmUp.join();
    const double piecesPerSecond = throughput(server);
    const std::vector<double> added = latencies(server);
    // percentile() needs at least one value, since size() - 1 would wrap around on an empty
    // vector.
    if (added.empty())
        return 1;
    // Rounds the rank down in the sorted list: with 2,000 values, p = 0.90 gives 0.90 * 1999 =
    // 1799.1, so index 1799.
    const auto percentile = [&](double p) { return added[size_t(p * double(added.size() - 1))]; };

    std::printf("sse_pieces_streamed: %d pieces\n", kThroughputPieces);
    std::printf("sse_latency_p90: %.1f us\n", percentile(0.90));
    std::printf("sse_latency_p99: %.1f us\n", percentile(0.99));
    std::printf("sse_throughput: %.0f pieces/s\n", piecesPerSecond);
    std::printf("sse_latency_median: %.3f ms\n", percentile(0.5) / 1000.0);
    return 0;
}

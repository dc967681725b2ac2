#pragma once

#include <chrono>
#include <memory>

#include <QObject>
#include <QPointer>
#include <QTimer>

#include "ai/SseLineSplitter.h"
#include "ai/StreamRequest.h"

class ReplyChannel;
class QNetworkAccessManager;
class QNetworkReply;

// One streaming POST: sends the request, checks the status before reading the
// body, then hands each piece to the reply channel as soon as its line is whole.
// Redirects are followed only within the same origin, so the key never goes
// to another host. The timeout counts idle time between bytes.
//
// Ending rules: a cancel after a 2xx response began streaming ends with one
// onComplete; a cancel before that ends with no callback. A stream that
// fails in any way ends with onError, never as a success: an error event of
// the server (with its own message), a 2xx body that is no event stream (an
// HTML page, a JSON answer), a stream cut in the middle of an event, and a
// line longer than kMaxLineBytes. Lives on the thread
// of its network manager; every call comes from there.
class StreamingCall : public QObject {
    Q_OBJECT
public:
    StreamingCall(QNetworkAccessManager& network, StreamRequest request,
                  std::shared_ptr<ReplyChannel> channel, std::chrono::milliseconds idleTimeout,
                  QObject* parent = nullptr);
    ~StreamingCall() override;

    static constexpr qsizetype kMaxLineBytes = 4 * 1024 * 1024;

    void start();
    void cancel();
    bool hasEnded() const;

private:
    enum class Status { pending, streaming, rejected };
    // What the 2xx body turned out to be.
    enum class Body { unknown, events, other };

    Status checkStatus();
    void beginStreaming();
    void onMetaDataChanged();
    void onReadyRead();
    void onFinished();
    void onIdleTimeout();
    void readLines();
    void handleLine(QByteArrayView line);
    void stopTransfer();
    void complete();
    void fail(const QString& description);
    void failNotAStream();

    QNetworkAccessManager& m_network;
    StreamRequest m_request;
    std::shared_ptr<ReplyChannel> m_channel;
    QPointer<QNetworkReply> m_reply;
    QTimer m_idleTimer;
    SseLineSplitter m_lines;
    bool m_streaming = false;
    Body m_body = Body::unknown;
    QByteArray m_rawBody;   // while the body is not known to be events
    bool m_started = false; // an Anthropic answer began and must end with its stop event
};

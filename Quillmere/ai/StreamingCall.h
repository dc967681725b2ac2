#pragma once

#include <chrono>
#include <memory>

#include <QObject>
#include <QPointer>
#include <QTimer>

#include "ai/SseLineSplitter.h"
#include "ai/StreamRequest.h"

class ChatCallbacks;
class QNetworkAccessManager;
class QNetworkReply;

// One streaming POST: sends the request, checks the status before reading the
// body, then hands each piece to the callbacks as soon as its line is whole.
// Redirects are followed only within the same origin, so the key never goes
// to another host. The timeout counts idle time between bytes.
//
// Ending rules: a cancel after a 2xx response began streaming ends with one
// onComplete; a cancel before that ends with no callback. Lives on the thread
// of its network manager; every call comes from there.
class StreamingCall : public QObject {
    Q_OBJECT
public:
    StreamingCall(QNetworkAccessManager& network, StreamRequest request,
                  std::shared_ptr<ChatCallbacks> callbacks, std::chrono::milliseconds idleTimeout,
                  QObject* parent = nullptr);
    ~StreamingCall() override;

    void start();
    void cancel();
    bool hasEnded() const;

private:
    enum class Status { pending, streaming, rejected };

    Status checkStatus();
    void onMetaDataChanged();
    void onReadyRead();
    void onFinished();
    void onIdleTimeout();
    void readLines();
    void handleLine(QByteArrayView line);
    void stopTransfer();
    void complete();
    void fail(const QString& description);

    QNetworkAccessManager& m_network;
    StreamRequest m_request;
    std::shared_ptr<ChatCallbacks> m_callbacks;
    QPointer<QNetworkReply> m_reply;
    QTimer m_idleTimer;
    SseLineSplitter m_lines;
    bool m_streaming = false;
};

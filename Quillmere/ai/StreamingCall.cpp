/*
 * Posts one chat request and feeds the answer to the reply channel line by line. Network signals
 * drive it: the status is checked first, then arriving bytes pass through the line splitter and
 * the event parser, and onFinished() judges how the transfer ended. complete(), fail() and
 * cancel() stop the transfer before they end the channel. The channel's ended flag is the shared
 * sign that nothing more may be done, so handlers test it on entry and again after steps that can
 * end the call.
 */
#include "ai/StreamingCall.h"

#include <utility>

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include "ai/AIError.h"
#include "ai/ReplyChannel.h"
#include "platform/URLError.h"

namespace {

bool isSuccess(int status) {
    return status >= 200 && status <= 299;
}

bool isRedirect(int status) {
    return status >= 300 && status <= 399;
}

} // namespace

StreamingCall::StreamingCall(QNetworkAccessManager& network, StreamRequest request,
                             std::shared_ptr<ReplyChannel> channel,
                             std::chrono::milliseconds idleTimeout, QObject* parent)
    : QObject(parent), m_network(network), m_request(std::move(request)),
      m_channel(std::move(channel)) {
    m_idleTimer.setSingleShot(true);
    m_idleTimer.setInterval(idleTimeout);
    connect(&m_idleTimer, &QTimer::timeout, this, &StreamingCall::onIdleTimeout);
}

// A call destroyed while running ends without a callback; if it has already ended, endSilently()
// changes nothing.
StreamingCall::~StreamingCall() {
    stopTransfer();
    m_channel->endSilently();
}

bool StreamingCall::hasEnded() const {
    return m_channel->hasEnded();
}

void StreamingCall::start() {
    // A relative path has an empty scheme and is refused here as well.
    const QString scheme = m_request.url().scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) {
        // Only web addresses are fetched; anything else (a relative path, a
        // local file) fails as an unsupported address without being opened.
        fail(URLError(URLError::unsupportedURL).localizedDescription());
        return;
    }
    QNetworkRequest networkRequest(m_request.url());
    networkRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                                QNetworkRequest::SameOriginRedirectPolicy);
    for (const auto& [name, value] : m_request.headers())
        networkRequest.setRawHeader(name, value);

    m_reply = m_network.post(networkRequest, m_request.body());
    // Ties the reply's lifetime to this call rather than to the network manager.
    m_reply->setParent(this);
    connect(m_reply, &QNetworkReply::metaDataChanged, this, &StreamingCall::onMetaDataChanged);
    connect(m_reply, &QNetworkReply::readyRead, this, &StreamingCall::onReadyRead);
    connect(m_reply, &QNetworkReply::finished, this, &StreamingCall::onFinished);
    // Any sign of life restarts the idle timeout.
    connect(m_reply, &QNetworkReply::uploadProgress, &m_idleTimer, qOverload<>(&QTimer::start));
    connect(m_reply, &QNetworkReply::redirected, &m_idleTimer, qOverload<>(&QTimer::start));
    // Started right after posting, so the wait for a connection and for the first response counts
    // as idle time too.
    m_idleTimer.start();
}

void StreamingCall::cancel() {
    if (hasEnded())
        return;
    // Once streaming has begun, the caller may already hold part of the answer, so the cancel is
    // reported as a normal completion.
    if (m_streaming) {
        complete();
    } else {
        stopTransfer();
        m_channel->endSilently();
    }
}

// Called from both signal handlers, as either may be the first to see the status. After rejected
// the call has ended and m_reply is null, so the caller must not touch the reply.
StreamingCall::Status StreamingCall::checkStatus() {
    if (m_streaming)
        return Status::streaming;
    const QVariant statusAttribute = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // No status has arrived yet; a later signal asks again.
    if (!statusAttribute.isValid())
        return Status::pending;
    const int status = statusAttribute.toInt();
    if (isSuccess(status)) {
        beginStreaming();
        return Status::streaming;
    }
    // A redirect being followed reports its own status first; wait for the
    // final answer (a refused redirect fails in onFinished with its status).
    if (isRedirect(status) && m_reply->hasRawHeader("Location") && !m_reply->isFinished())
        return Status::pending;
    fail(AIError::makeHttpError(status).errorDescription());
    return Status::rejected;
}

void StreamingCall::beginStreaming() {
    m_streaming = true;
    // A declared event stream is read as one; anything else is judged by its
    // first line.
    const QByteArray type = m_reply->header(QNetworkRequest::ContentTypeHeader).toByteArray();
    if (type.trimmed().toLower().startsWith("text/event-stream"))
        m_body = Body::events;
}

void StreamingCall::onMetaDataChanged() {
    if (hasEnded())
        return;
    m_idleTimer.start();
    checkStatus();
}

void StreamingCall::onReadyRead() {
    if (hasEnded())
        return;
    m_idleTimer.start();
    // While the status is pending the bytes stay in the reply, and a later readAll() picks them
    // up.
    if (checkStatus() != Status::streaming)
        return;
    readLines();
}

void StreamingCall::readLines() {
    const QByteArray bytes = m_reply->readAll();
    if (m_body != Body::events) {
        // Kept until the body shows itself to be an event stream; a body
        // that is none is read whole for its error message.
        m_rawBody.append(bytes);
        // Limits memory for a body that never proves to be an event stream; one already known to
        // be events is limited by the line check below.
        if (m_rawBody.size() > kMaxLineBytes) {
            failNotAStream();
            return;
        }
        if (m_body == Body::other)
            return;
    }
    m_lines.append(bytes);
    // Both conditions are tested again for each line, because handleLine() can end the call or
    // find that the body is no event stream.
    while (!hasEnded() && m_body != Body::other) {
        const std::optional<QByteArrayView> line = m_lines.nextLine();
        if (!line)
            break;
        handleLine(*line);
    }
    // Only the unfinished line is measured, after the whole ones have been taken out of the
    // buffer.
    if (!hasEnded() && m_lines.pendingSize() > kMaxLineBytes)
        fail(QStringLiteral("回复中的一行超过 4 MB。"));
}

void StreamingCall::handleLine(QByteArrayView line) {
    // Empty lines decide nothing. The first line with content does: "data: {}" makes the body
    // events, while "<html>" makes it other and leaves m_rawBody intact for the error message.
    if (m_body == Body::unknown && !line.isEmpty()) {
        m_body = StreamEventParser::isEventStreamLine(line) ? Body::events : Body::other;
        if (m_body == Body::other)
            return;
        m_rawBody.clear();
    }
    StreamEvent event = StreamEventParser::parseLine(m_request.style(), line);
    switch (event.kind) {
    case StreamEvent::piece:
        m_channel->token(event.text);
        break;
    case StreamEvent::start:
        m_started = true;
        break;
    case StreamEvent::done:
        // Cleared because the stop event has arrived; onFinished() treats a set flag as a lost
        // connection.
        m_started = false;
        complete();
        break;
    case StreamEvent::error:
        fail(event.text);
        break;
    case StreamEvent::skip:
        break;
    }
}

void StreamingCall::failNotAStream() {
    QString message = StreamEventParser::errorMessageOfBody(m_rawBody);
    if (message.isEmpty()) {
        const QString type =
            m_reply ? m_reply->header(QNetworkRequest::ContentTypeHeader).toString() : QString();
        message = QStringLiteral("服务返回的不是流式回复");
        // Only the media type is shown: "text/html; charset=utf-8" becomes "text/html".
        if (!type.isEmpty())
            message += QStringLiteral("（") + type.section(QLatin1Char(';'), 0, 0).trimmed() +
                       QStringLiteral("）");
        message += QStringLiteral("。");
    }
    fail(message);
}

// The order of the checks decides which error the caller sees: redirect and HTTP status first,
// then the remaining lines, then network errors, and last the shape of the body.
void StreamingCall::onFinished() {
    if (hasEnded())
        return;
    m_idleTimer.stop();
    // Tested before the status, since the last redirect's 3xx status would otherwise be reported
    // as a plain HTTP error.
    if (m_reply->error() == QNetworkReply::TooManyRedirectsError) {
        fail(URLError(URLError::tooManyRedirects).localizedDescription());
        return;
    }
    const QVariant statusAttribute = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (statusAttribute.isValid() && !isSuccess(statusAttribute.toInt())) {
        fail(AIError::makeHttpError(statusAttribute.toInt()).errorDescription());
        return;
    }
    // Covers a 2xx status that no earlier signal has handled. Without any status, as after a
    // failed connection, streaming stays off and the network error below is reported.
    if (statusAttribute.isValid() && !m_streaming)
        beginStreaming();
    // Lines that arrived before the end are delivered before it is judged.
    readLines();
    if (hasEnded())
        return;
    if (m_reply->error() != QNetworkReply::NoError) {
        fail(URLError::fromNetworkError(m_reply->error(), m_reply->errorString())
                 .localizedDescription());
        return;
    }
    // Judged only now because an error message in a JSON body can be read only once the body is
    // whole.
    if (m_body == Body::other) {
        failNotAStream();
        return;
    }
    // The last line may lack its line ending. It can also be the first line with content, so the
    // body's kind is checked again after it is handled.
    if (const std::optional<QByteArrayView> last = m_lines.takeRest()) {
        // A data line that is not a whole event was cut by the end.
        if (!StreamEventParser::isWholeEvent(*last)) {
            fail(URLError(URLError::networkConnectionLost).localizedDescription());
            return;
        }
        handleLine(*last);
        if (hasEnded())
            return;
        if (m_body == Body::other) {
            failNotAStream();
            return;
        }
    }
    if (m_started) { // an Anthropic answer without its stop event
        fail(URLError(URLError::networkConnectionLost).localizedDescription());
        return;
    }
    complete();
}

void StreamingCall::onIdleTimeout() {
    if (!hasEnded())
        fail(URLError(URLError::timedOut).localizedDescription());
}

// Can be called repeatedly, as the later calls find m_reply null. The signals are disconnected
// before abort(), which emits finished() and would otherwise re-enter onFinished(). deleteLater()
// is needed because this often runs inside one of the reply's own signals.
void StreamingCall::stopTransfer() {
    m_idleTimer.stop();
    if (!m_reply)
        return;
    QNetworkReply* reply = m_reply;
    m_reply = nullptr;
    reply->disconnect(this);
    reply->disconnect(&m_idleTimer);
    reply->abort();
    reply->deleteLater();
}

void StreamingCall::complete() {
    stopTransfer();
    m_channel->complete();
}

// The description may come from the reply, so callers build it before this call lets the reply go.
void StreamingCall::fail(const QString& description) {
    stopTransfer();
    m_channel->fail(description);
}

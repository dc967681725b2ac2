/*
 * Sorts Qt's network errors into a small set of codes and gives each code its Chinese description.
 * Several Qt errors can share a code, and only the code other carries Qt's text along for display.
 */
#include "platform/URLError.h"

URLError URLError::fromNetworkError(QNetworkReply::NetworkError error, const QString& errorString) {
    switch (error) {
    case QNetworkReply::TimeoutError:
        return URLError(timedOut);
    case QNetworkReply::ProtocolUnknownError:
        return URLError(unsupportedURL);
    case QNetworkReply::HostNotFoundError:
        return URLError(cannotFindHost);
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::ProxyConnectionRefusedError:
        return URLError(cannotConnectToHost);
    // A remote host or proxy that hangs up and a network that drops all read as one interrupted
    // connection.
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
        return URLError(networkConnectionLost);
    case QNetworkReply::SslHandshakeFailedError:
        return URLError(secureConnectionFailed);
    case QNetworkReply::TooManyRedirectsError:
        return URLError(tooManyRedirects);
    default:
        return URLError(other, errorString);
    }
}

QString URLError::localizedDescription() const {
    switch (m_code) {
    case timedOut:
        return QStringLiteral("请求超时。");
    case unsupportedURL:
        return QStringLiteral("不支持的网址。");
    case cannotFindHost:
        return QStringLiteral("未能找到使用指定主机名的服务器。");
    case cannotConnectToHost:
        return QStringLiteral("未能连接到服务器。");
    case networkConnectionLost:
        return QStringLiteral("网络连接已中断。");
    case secureConnectionFailed:
        return QStringLiteral("发生了 SSL 错误，无法建立与该服务器的安全连接。");
    case tooManyRedirects:
        return QStringLiteral("重定向次数过多。");
    // Listed instead of a default label, so a compiler can warn when a new code has no text here.
    case other:
        break;
    }
    // Reached for other; an empty Qt text gives way to a general message so the description isn't
    // blank.
    return m_fallbackText.isEmpty() ? QStringLiteral("网络请求失败。") : m_fallbackText;
}

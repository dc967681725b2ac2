/*
 * Turns a failed transfer or file write into a short Chinese sentence for the user, logging Qt's
 * own reason on the way. The reply overload logs and then hands its error code to the code
 * overload, which only maps and logs nothing. The write path instead looks at the disk's free
 * space to choose its text.
 */
#include "llm/hub/HubErrorText.h"

#include <QFileDevice>
#include <QFileInfo>
#include <QStorageInfo>

namespace HubErrorText {

QString network(const QNetworkReply& reply) {
    // The query is cut from the logged URL because it can carry access tokens.
    qWarning("model download: %s: %s", qPrintable(reply.url().toString(QUrl::RemoveQuery)),
             qPrintable(reply.errorString()));
    return network(reply.error());
}

QString network(QNetworkReply::NetworkError error) {
    using E = QNetworkReply::NetworkError;
    switch (error) {
    case E::ConnectionRefusedError:
        return QStringLiteral("服务器拒绝连接");
    case E::RemoteHostClosedError:
        return QStringLiteral("服务器关闭了连接");
    case E::HostNotFoundError:
        return QStringLiteral("找不到服务器，请检查网络连接");
    case E::TimeoutError:
    // Qt also reports this code after abort(), so a deliberate cancel passed here would read as a
    // timeout.
    case E::OperationCanceledError: // a transfer that went silent for too long
        return QStringLiteral("连接超时");
    case E::SslHandshakeFailedError:
        return QStringLiteral("无法建立安全连接");
    case E::TemporaryNetworkFailureError:
    case E::NetworkSessionFailedError:
        return QStringLiteral("网络连接已中断");
    case E::TooManyRedirectsError:
        return QStringLiteral("重定向次数过多");
    case E::InsecureRedirectError:
        return QStringLiteral("服务器要求转到不安全的地址");
    case E::ProxyConnectionRefusedError:
    case E::ProxyConnectionClosedError:
    case E::ProxyNotFoundError:
    case E::ProxyTimeoutError:
    case E::ProxyAuthenticationRequiredError:
    case E::UnknownProxyError:
        return QStringLiteral("代理服务器出错");
    case E::ContentAccessDenied:
    case E::AuthenticationRequiredError:
        return QStringLiteral("没有访问权限");
    case E::ContentNotFoundError:
        return QStringLiteral("文件不存在");
    case E::ServiceUnavailableError:
        return QStringLiteral("服务器暂时不可用");
    case E::InternalServerError:
    case E::UnknownServerError:
        return QStringLiteral("服务器出错");
    case E::ProtocolFailure:
    case E::ProtocolInvalidOperationError:
    case E::ProtocolUnknownError:
        return QStringLiteral("服务器的回应无效");
    // Catches every code without a case above, even NoError, so the text is never empty.
    default:
        return QStringLiteral("网络错误");
    }
}

QString write(const QFileDevice& file) {
    qWarning("model download: %s: %s", qPrintable(file.fileName()), qPrintable(file.errorString()));
    // Asks about the folder, since the file itself may not exist if opening it failed.
    const QStorageInfo storage(QFileInfo(file.fileName()).absolutePath());
    // An invalid storage reports -1 bytes, which would pass for a full disk without the first
    // test. With 65535 bytes free the disk counts as full, with 65536 it does not.
    if (storage.isValid() && storage.bytesAvailable() < 64 * 1024)
        return QStringLiteral("磁盘空间不足");
    return QStringLiteral("无法写入文件 %1").arg(QFileInfo(file.fileName()).fileName());
}

} // namespace HubErrorText

#pragma once

#include <QNetworkReply>
#include <QString>

class QFileDevice;

// What a failed transfer or write means, in the user's words (Chinese). Qt's
// own reason, in English, goes to the log instead.
namespace HubErrorText {

QString network(const QNetworkReply& reply);
QString network(QNetworkReply::NetworkError error);
// Why `file` could not be written: a full disk, or another reason.
QString write(const QFileDevice& file);

} // namespace HubErrorText

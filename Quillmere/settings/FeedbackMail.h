#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>

#include "platform/MailComposer.h"

// The feedback mail to the maker: its address, subject and a body that ends
// in the device, system, app version and time, and the texts shown when no
// mail client is set up.
namespace FeedbackMail {

QString recipient();
QString subject();
// The app's version, or "1.0" when the build carries none.
QString appVersion(const QString& buildVersion = QStringLiteral(QUILLMERE_VERSION));
// Numeric date and short time in the user's locale.
QString timeText(const QDateTime& moment, const QLocale& locale = QLocale());
// Three empty lines for the user's text, then "---" and the details.
QString body(const QString& deviceModel, const QString& systemVersion, const QString& appVersion,
             const QString& time);

// The mail as it is composed now, on this device.
MailComposer::Mail compose(const QDateTime& now = QDateTime::currentDateTime(),
                           const QLocale& locale = QLocale());

QString cannotSendTitle();
QString cannotSendMessage();

} // namespace FeedbackMail

#include "platform/MailComposer.h"

#include "platform/URLOpener.h"

namespace MailComposer {

namespace {
QByteArray encoded(const QString& text, const QByteArray& keep = {}) {
    return QUrl::toPercentEncoding(text, keep);
}
} // namespace

bool canSendMail() {
    return URLOpener::canOpen(QUrl(QStringLiteral("mailto:")));
}

QUrl mailtoURL(const Mail& mail) {
    QByteArrayList recipients;
    for (const QString& recipient : mail.toRecipients)
        recipients.append(encoded(recipient, "@"));
    QByteArray address = "mailto:" + recipients.join(',');
    // Mail wants CRLF line breaks; normalise first so a CRLF stays one break.
    QString body = mail.body;
    body.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    body.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    address += "?subject=" + encoded(mail.subject) + "&body=" + encoded(body);
    return QUrl::fromEncoded(address, QUrl::StrictMode);
}

bool compose(const Mail& mail) {
    return URLOpener::open(mailtoURL(mail));
}

} // namespace MailComposer

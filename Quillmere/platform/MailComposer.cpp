/*
 * Turns a Mail into a mailto: address and leaves both the handler query and the opening to
 * URLOpener, passing the caller's context and callback through.
 */
#include "platform/MailComposer.h"

#include "platform/URLOpener.h"

namespace MailComposer {

namespace {
QByteArray encoded(const QString& text, const QByteArray& keep = {}) {
    return QUrl::toPercentEncoding(text, keep);
}
} // namespace

void canSendMail(QObject* context, std::function<void(bool)> answer) {
    URLOpener::canOpen(QUrl(QStringLiteral("mailto:")), context, std::move(answer));
}

QUrl mailtoURL(const Mail& mail) {
    QByteArrayList recipients;
    for (const QString& recipient : mail.toRecipients)
        recipients.append(encoded(recipient, "@"));
    // Each recipient was encoded separately, so a comma inside one is %2C and only the joining
    // commas separate addresses.
    QByteArray address = "mailto:" + recipients.join(',');
    // Mail wants CRLF line breaks; normalise first so a CRLF stays one break.
    QString body = mail.body;
    body.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    body.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    address += "?subject=" + encoded(mail.subject) + "&body=" + encoded(body);
    // The fields are already percent-encoded; fromEncoded keeps them as they are instead of
    // encoding the percent signs again.
    return QUrl::fromEncoded(address, QUrl::StrictMode);
}

void compose(const Mail& mail, QObject* context, std::function<void(bool)> done) {
    URLOpener::open(mailtoURL(mail), context, std::move(done));
}

} // namespace MailComposer

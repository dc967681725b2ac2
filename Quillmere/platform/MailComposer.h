#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

// Mail through the desktop's mail client: a mailto: address carrying the
// recipients, subject and body, opened with the URL opener. The user writes
// and sends the mail there; the app learns nothing of the result.
namespace MailComposer {

struct Mail {
    QStringList toRecipients;
    QString subject;
    QString body;
};

// A mail client is registered for mailto: addresses.
bool canSendMail();
// mailto:<recipients>?subject=…&body=… with every field percent-encoded
// (line breaks of the body as %0D%0A), so no text can add a header or field.
QUrl mailtoURL(const Mail& mail);
// Hands the mail to the mail client; false when none took it.
bool compose(const Mail& mail);

} // namespace MailComposer

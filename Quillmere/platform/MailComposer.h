#pragma once

#include <functional>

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

// Whether a mail client is registered for mailto: addresses; asked once,
// answered asynchronously on `context`'s thread (see URLOpener::canOpen).
void canSendMail(QObject* context, std::function<void(bool)> answer);
// mailto:<recipients>?subject=…&body=… with every field percent-encoded
// (line breaks of the body as %0D%0A), so no text can add a header or field.
QUrl mailtoURL(const Mail& mail);
// Hands the mail to the mail client; `done` learns whether one took it.
void compose(const Mail& mail, QObject* context, std::function<void(bool)> done);

} // namespace MailComposer

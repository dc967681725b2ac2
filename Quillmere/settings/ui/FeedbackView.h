#pragma once

#include <QWidget>

#include "platform/MailComposer.h"

// The feedback mail to the maker, shown as the content of a sheet. The mail
// (address, subject, a body ending in the device, system, app version and
// time) is made when the view is, and handed to the desktop's mail client as
// the sheet appears; the sheet then closes, since writing and sending happen
// in that client. Without a mail client an alert says how to reach the maker
// instead.
class MailFeedbackView : public QWidget {
    Q_OBJECT
public:
    explicit MailFeedbackView(QWidget* parent = nullptr);

    const MailComposer::Mail& mail() const { return m_mail; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void makeController();
    void finish(bool handedOver);

    MailComposer::Mail m_mail;
    bool m_made = false;
};

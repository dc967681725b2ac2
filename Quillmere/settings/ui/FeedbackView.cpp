#include "settings/ui/FeedbackView.h"

#include <QTimer>

#include "platform/ui/Alert.h"
#include "platform/ui/Sheet.h"
#include "settings/FeedbackMail.h"

MailFeedbackView::MailFeedbackView(QWidget* parent)
    : QWidget(parent), m_mail(FeedbackMail::compose()) {
    setObjectName(QStringLiteral("mailFeedback"));
}

void MailFeedbackView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (m_made)
        return;
    m_made = true;
    // Once the sheet is up, so that closing it is an ordinary dismissal.
    QTimer::singleShot(0, this, &MailFeedbackView::makeController);
}

void MailFeedbackView::makeController() {
    Sheet* sheet = Sheet::hosting(this);
    if (MailComposer::canSendMail() && MailComposer::compose(m_mail)) {
        if (sheet)
            Sheet::dismiss(this);
        return;
    }
    // The alert goes over whatever presented the sheet, which closes.
    QWidget* presenter = sheet && sheet->parentWidget() ? sheet->parentWidget() : window();
    Alert::present(presenter, FeedbackMail::cannotSendTitle(), FeedbackMail::cannotSendMessage(),
                   {{QStringLiteral("好的"), Alert::Action::Role::normal, {}}});
    if (sheet)
        Sheet::dismiss(this);
}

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

// Asking the desktop for a mail client takes a moment: the answers come
// back to this view, which waits without holding up the screen.
void MailFeedbackView::makeController() {
    MailComposer::canSendMail(this, [this](bool canSend) {
        if (!canSend) {
            finish(false);
            return;
        }
        MailComposer::compose(m_mail, this, [this](bool handedOver) { finish(handedOver); });
    });
}

void MailFeedbackView::finish(bool handedOver) {
    Sheet* sheet = Sheet::hosting(this);
    if (!handedOver) {
        // The alert goes over whatever presented the sheet, which closes.
        QWidget* presenter = sheet && sheet->parentWidget() ? sheet->parentWidget() : window();
        Alert::present(presenter, FeedbackMail::cannotSendTitle(),
                       FeedbackMail::cannotSendMessage(),
                       {{QStringLiteral("好的"), Alert::Action::Role::normal, {}}});
    }
    if (sheet)
        Sheet::dismiss(this);
}

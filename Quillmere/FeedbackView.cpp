#include "FeedbackView.h"

#include <QLabel>
#include <QVBoxLayout>

// A placeholder until the feedback mail lands.
MailFeedbackView::MailFeedbackView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("mailFeedback"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("反馈"), this));
}

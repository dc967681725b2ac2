#pragma once

#include <QWidget>

// The feedback mail to the maker.
class MailFeedbackView : public QWidget {
    Q_OBJECT
public:
    explicit MailFeedbackView(QWidget* parent = nullptr);
};

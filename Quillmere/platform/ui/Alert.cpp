#include "platform/ui/Alert.h"

#include <QMessageBox>
#include <QPushButton>

namespace Alert {

QMessageBox* present(QWidget* presenter, const QString& title, const QString& message,
                     const QList<Action>& actions) {
    auto* box = new QMessageBox(presenter ? presenter->window() : nullptr);
    box->setObjectName(QStringLiteral("alert"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->setWindowTitle(title);
    box->setText(title);
    box->setInformativeText(message);
    box->setTextFormat(Qt::PlainText);
    // Title above a smaller message, wide enough not to break short texts.
    box->setStyleSheet(QStringLiteral(
        "QLabel#qt_msgbox_label { font-weight: 600; font-size: 17px; min-width: 260px; }"
        "QLabel#qt_msgbox_informativelabel { font-size: 13px; }"));
    for (const Action& action : actions) {
        const QMessageBox::ButtonRole role =
            action.role == Action::Role::cancel        ? QMessageBox::RejectRole
            : action.role == Action::Role::destructive ? QMessageBox::DestructiveRole
                                                       : QMessageBox::AcceptRole;
        QPushButton* button = box->addButton(action.title, role);
        button->setObjectName(QStringLiteral("alertButton_") + action.title);
        if (action.role == Action::Role::destructive)
            button->setStyleSheet(QStringLiteral("color: #FF3B30;"));
        const std::function<void()> handler = action.handler;
        QObject::connect(button, &QPushButton::clicked, box, [handler] {
            if (handler)
                handler();
        });
    }
    box->open();
    return box;
}

} // namespace Alert

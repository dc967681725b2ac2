#include "platform/ui/Alert.h"

#include <algorithm>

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
    const bool destructive = std::any_of(actions.cbegin(), actions.cend(), [](const Action& a) {
        return a.role == Action::Role::destructive;
    });
    QPushButton* cancelButton = nullptr;
    for (const Action& action : actions) {
        const QMessageBox::ButtonRole role =
            action.role == Action::Role::cancel        ? QMessageBox::RejectRole
            : action.role == Action::Role::destructive ? QMessageBox::DestructiveRole
                                                       : QMessageBox::AcceptRole;
        QPushButton* button = box->addButton(action.title, role);
        button->setObjectName(QStringLiteral("alertButton_") + action.title);
        if (action.role == Action::Role::destructive) {
            button->setStyleSheet(QStringLiteral("color: #FF3B30;"));
            button->setAutoDefault(false);
            button->setDefault(false);
            button->setFocusPolicy(Qt::NoFocus);
        }
        if (action.role == Action::Role::cancel && !cancelButton)
            cancelButton = button;
        const std::function<void()> handler = action.handler;
        QObject::connect(button, &QPushButton::clicked, box, [handler] {
            if (handler)
                handler();
        });
    }
    if (cancelButton) {
        box->setEscapeButton(cancelButton);
        if (destructive) {
            box->setDefaultButton(cancelButton);
            cancelButton->setFocus();
        }
    }
    box->open();
    if (destructive && cancelButton)
        cancelButton->setFocus(); // after open(), which may move the focus
    return box;
}

QMessageBox* presentNotice(QWidget* presenter, const QString& text) {
    return present(presenter, text, QString(),
                   {{QStringLiteral("好的"), Action::Role::cancel, {}}});
}

} // namespace Alert

#pragma once

#include <functional>

#include <QList>
#include <QString>

class QMessageBox;
class QWidget;

// A titled alert with a message and buttons, shown modally over the window
// without blocking. Every button closes it after running its action.
// In an alert with a destructive action the cancel button is the default and
// holds the focus, and the destructive button takes no focus: Return, Enter
// and Space never destroy anything, only a click does.
namespace Alert {

struct Action {
    enum class Role { normal, cancel, destructive };
    QString title;
    Role role = Role::normal;
    std::function<void()> handler;
};

QMessageBox* present(QWidget* presenter, const QString& title, const QString& message,
                     const QList<Action>& actions);

// A short notice with one "好的" button, e.g. "保存失败：" + a reason.
QMessageBox* presentNotice(QWidget* presenter, const QString& text);

} // namespace Alert

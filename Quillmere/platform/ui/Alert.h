#pragma once

#include <functional>

#include <QList>
#include <QString>

class QMessageBox;
class QWidget;

// A titled alert with a message and buttons, shown modally over the window
// without blocking. Every button closes it after running its action.
namespace Alert {

struct Action {
    enum class Role { normal, cancel, destructive };
    QString title;
    Role role = Role::normal;
    std::function<void()> handler;
};

QMessageBox* present(QWidget* presenter, const QString& title, const QString& message,
                     const QList<Action>& actions);

} // namespace Alert

#pragma once

#include <QList>
#include <QPointer>
#include <QStackedWidget>

// A stack of pages without a system navigation bar: every page draws its own
// header. Pushed pages belong to the stack; a popped page is deleted.
class NavigationStack : public QStackedWidget {
    Q_OBJECT
public:
    explicit NavigationStack(QWidget* root, QWidget* parent = nullptr);

    QWidget* root() const;
    QWidget* top() const;
    int depth() const { return count(); }

    void push(QWidget* page);
    // Removes the top page; the root always stays.
    void pop();
    void popToRoot();

signals:
    void pathChanged();
};

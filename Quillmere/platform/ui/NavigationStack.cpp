/*
 * Uses the order of a QStackedWidget's pages as the navigation path: index 0 is the root and the
 * last page is the one shown after a push or pop.
 */
#include "platform/ui/NavigationStack.h"

NavigationStack::NavigationStack(QWidget* root, QWidget* parent) : QStackedWidget(parent) {
    setObjectName(QStringLiteral("navigationStack"));
    addWidget(root);
}

QWidget* NavigationStack::root() const {
    return widget(0);
}

QWidget* NavigationStack::top() const {
    return widget(count() - 1);
}

void NavigationStack::push(QWidget* page) {
    addWidget(page);
    setCurrentWidget(page);
    emit pathChanged();
}

void NavigationStack::pop() {
    if (count() <= 1)
        return;
    QWidget* page = top();
    removeWidget(page);
    setCurrentIndex(count() - 1);
    // removeWidget() neither hides nor deletes the page. Deferred deletion lets a page pop itself
    // from its own handler.
    page->hide();
    page->deleteLater();
    emit pathChanged();
}

void NavigationStack::popToRoot() {
    if (count() <= 1)
        return;
    while (count() > 1) {
        QWidget* page = top();
        removeWidget(page);
        page->hide();
        page->deleteLater();
    }
    setCurrentIndex(0);
    // Sent once, however many pages were removed.
    emit pathChanged();
}

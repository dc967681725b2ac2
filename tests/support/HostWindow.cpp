/*
 * Wraps a screen in a zero-margin vertical layout; an exposure timeout only warns, so the test
 * carries on.
 */
#include "HostWindow.h"

#include <QTest>
#include <QVBoxLayout>

HostWindow::HostWindow(QSize size) {
    resize(size);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
}

void HostWindow::showExposed() {
    show();
    if (!QTest::qWaitForWindowExposed(this))
        qWarning("window not exposed");
}

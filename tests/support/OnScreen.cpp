/*
 * Searches the live widgets for sheets and alerts and skips hidden ones, since a closed dialog may
 * still exist as a child.
 */
#include "OnScreen.h"

#include <QApplication>
#include <QMessageBox>

#include "platform/ui/Sheet.h"

Sheet* openSheet(QWidget* window) {
    for (Sheet* sheet : window->findChildren<Sheet*>()) {
        if (sheet->isVisible())
            return sheet;
    }
    return nullptr;
}

QMessageBox* openAlert(QWidget* window) {
    for (QMessageBox* box : window->findChildren<QMessageBox*>(QStringLiteral("alert"))) {
        if (box->isVisible())
            return box;
    }
    return nullptr;
}

// Goes by type alone, whatever the object name, unlike openAlert(window).
QList<QMessageBox*> openAlerts() {
    QList<QMessageBox*> alerts;
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(top); box && box->isVisible())
            alerts << box;
    }
    return alerts;
}

QMessageBox* openAlert() {
    // value(0) gives null for an empty list.
    return openAlerts().value(0);
}

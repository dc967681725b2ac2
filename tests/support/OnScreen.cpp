#include "OnScreen.h"

#include <QApplication>

#include "platform/ui/Alert.h"
#include "platform/ui/Sheet.h"

Sheet* openSheet(QWidget* window) {
    for (Sheet* sheet : window->findChildren<Sheet*>()) {
        if (sheet->isVisible())
            return sheet;
    }
    return nullptr;
}

Alert* openAlert(QWidget* window) {
    for (Alert* alert : window->findChildren<Alert*>()) {
        if (alert->isVisible())
            return alert;
    }
    return nullptr;
}

QList<Alert*> openAlerts() {
    QList<Alert*> alerts;
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (auto* alert = qobject_cast<Alert*>(top); alert && alert->isVisible())
            alerts << alert;
        for (Alert* alert : top->findChildren<Alert*>()) {
            if (alert->isVisible())
                alerts << alert;
        }
    }
    return alerts;
}

Alert* openAlert() {
    return openAlerts().value(0);
}

#pragma once

#include <QList>
#include <QObject>
#include <QString>

class Alert;
class QWidget;
class Sheet;

// What a screen shows, found the way a test looks for it.

// The child of `root` named `name`; warns when there is none, so that a
// renamed widget is named in the output of the test that misses it.
template <class T> T* child(QObject* root, const QString& name) {
    T* found = root->findChild<T*>(name);
    if (!found)
        qWarning("no child named %s", qPrintable(name));
    return found;
}

// The sheet shown over `window`, or null.
Sheet* openSheet(QWidget* window);
// The alert shown over `window`, or null.
Alert* openAlert(QWidget* window);
// Every alert shown, over whichever window (or as a window of its own).
QList<Alert*> openAlerts();
// The first of openAlerts(), or null.
Alert* openAlert();

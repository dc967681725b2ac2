#pragma once

#include <QList>
#include <QObject>
#include <QString>

class QMessageBox;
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
// The alert shown over `window` (its visible child named "alert"), or null.
QMessageBox* openAlert(QWidget* window);
// Every alert shown: each is a window of its own, whoever its parent is.
QList<QMessageBox*> openAlerts();
// The first of openAlerts(), or null.
QMessageBox* openAlert();

/*
 * Sets and reads plain text on the application's clipboard; without a clipboard object, writing
 * does nothing and reading gives an empty string.
 */
#include "platform/Pasteboard.h"

#include <QClipboard>
#include <QGuiApplication>

namespace Pasteboard {

void setString(const QString& text) {
    if (QClipboard* clipboard = QGuiApplication::clipboard())
        clipboard->setText(text);
}

QString string() {
    QClipboard* clipboard = QGuiApplication::clipboard();
    return clipboard ? clipboard->text() : QString();
}

} // namespace Pasteboard

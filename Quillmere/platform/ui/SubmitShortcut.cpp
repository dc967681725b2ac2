/*
 * Registers one shortcut for each form in which Ctrl+Enter can arrive, all running the same
 * action.
 */
#include "platform/ui/SubmitShortcut.h"

#include <QKeySequence>
#include <QShortcut>
#include <QWidget>

void SubmitShortcut::install(QWidget* scope, const std::function<void()>& action) {
    for (const QKeySequence& keys :
         {QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter),
          QKeySequence(QKeyCombination(Qt::ControlModifier | Qt::KeypadModifier, Qt::Key_Enter))}) {
        auto* shortcut = new QShortcut(keys, scope);
        shortcut->setObjectName(QStringLiteral("submitShortcut"));
        // With the default window-wide context, two scopes in one window would make the keys
        // ambiguous and activated would not fire.
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        QObject::connect(shortcut, &QShortcut::activated, scope, action);
    }
}

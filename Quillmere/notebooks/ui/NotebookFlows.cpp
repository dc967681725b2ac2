/*
 * Runs the create, edit and delete dialogs for a screen and carries out what the user confirms. A
 * sheet or alert calls back into createNotebook(), updateNotebook() or deleteNotebook(), which go
 * through NotebookOperations and show a notice on failure. The bool returned to a sheet decides
 * whether it closes. The optional steps let the screen supply the position and react to a creation
 * or deletion.
 */
#include "notebooks/ui/NotebookFlows.h"

#include <QWidget>

#include "models/Notebook.h"
#include "notebooks/NotebookOperations.h"
#include "notebooks/ui/NotebookEditorSheet.h"
#include "platform/ui/Alert.h"
#include "platform/ui/Sheet.h"
#include "store/UserSave.h"

// As a child of the presenter, this object is destroyed with it, which turns the guarded pointers
// in the callbacks null.
NotebookFlows::NotebookFlows(QWidget* presenter, ModelContext* context, Steps steps)
    : QObject(presenter), m_presenter(presenter), m_context(context), m_steps(std::move(steps)) {}

// A sheet lives in the window and can outlast the screen that opened it: a
// save after the screen went finds no flow to run and leaves the sheet open.

void NotebookFlows::presentCreateSheet() {
    const QPointer<NotebookFlows> self(this);
    Sheet::present(m_presenter,
                   new NotebookEditorSheet(
                       QString(), QStringLiteral("FF8C00"), QStringLiteral("book.fill"),
                       [self](const QString& name, const QString& colorHex, const QString& icon) {
                           return self && self->createNotebook(name, colorHex, icon);
                       }));
}

void NotebookFlows::presentEditSheet(Notebook* notebook) {
    if (!notebook)
        return;
    const QPointer<NotebookFlows> self(this);
    // Becomes null if the notebook is destroyed while the sheet is open; updateNotebook() then
    // reports success and the sheet closes.
    const QPointer<Notebook> target(notebook);
    Sheet::present(
        m_presenter,
        new NotebookEditorSheet(
            notebook->name(), notebook->colorHex(), notebook->icon(),
            [self, target](const QString& name, const QString& colorHex, const QString& icon) {
                return self && self->updateNotebook(target, name, colorHex, icon);
            }));
}

void NotebookFlows::presentDeleteAlert(Notebook* notebook) {
    // Remembered until the alert is answered; both answers clear it.
    m_notebookToDelete = notebook;
    const QPointer<NotebookFlows> self(this);
    Alert::present(m_presenter, QStringLiteral("确认删除"),
                   QStringLiteral("笔记本及其所有日志将被永久删除"),
                   {
                       {QStringLiteral("删除"), Alert::Action::Role::destructive,
                        [self] {
                            if (self)
                                self->deleteNotebook();
                        }},
                       {QStringLiteral("取消"), Alert::Action::Role::cancel,
                        [self] {
                            if (self)
                                self->m_notebookToDelete = nullptr;
                        }},
                   });
}

bool NotebookFlows::createNotebook(const QString& name, const QString& colorHex,
                                   const QString& icon) {
    // Counted before the notebook exists, so it is not included: with 3 shown, the new one gets
    // position 3. The created step receives the same number.
    const qsizetype position = m_steps.shownCount ? m_steps.shownCount() : 0;
    QString failure;
    Notebook* notebook =
        NotebookOperations::create(m_context, position, name, colorHex, icon, &failure);
    if (!notebook) {
        Alert::presentNotice(m_presenter, UserSave::failureText(failure));
        return false;
    }
    if (m_steps.created)
        m_steps.created(notebook, position);
    return true;
}

bool NotebookFlows::updateNotebook(Notebook* notebook, const QString& name, const QString& colorHex,
                                   const QString& icon) {
    if (!notebook)
        return true; // gone meanwhile: nothing left to save
    QString failure;
    if (!NotebookOperations::update(m_context, notebook, name, colorHex, icon, &failure)) {
        Alert::presentNotice(m_presenter, UserSave::failureText(failure));
        return false;
    }
    return true;
}

void NotebookFlows::deleteNotebook() {
    Notebook* notebook = m_notebookToDelete;
    if (!notebook)
        return;
    // The deleting step runs while the notebook still exists and may return a follow-up. That
    // follow-up is called after the removal with its result, also on failure, and before the
    // notice appears.
    const std::function<void(bool)> afterwards =
        m_steps.deleting ? m_steps.deleting(notebook) : nullptr;
    m_notebookToDelete = nullptr;
    QString failure;
    const bool deleted = NotebookOperations::remove(m_context, notebook, &failure);
    if (afterwards)
        afterwards(deleted);
    if (!deleted)
        Alert::presentNotice(m_presenter, UserSave::failureText(failure));
}

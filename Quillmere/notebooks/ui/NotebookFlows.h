#pragma once

#include <functional>

#include <QObject>
#include <QPointer>
#include <QString>

#include "models/Notebook.h"

class ModelContext;
class QWidget;

// Creating, editing and deleting a notebook, each as one whole flow that both
// notebook screens run the same way: the editor sheet or the "确认删除"
// alert, the save, and the "保存失败：" notice when the store refuses it (the
// sheet then stays open with what was typed). A screen says only what it does
// once a flow is through: which notebook it selects, which card it centres.
class NotebookFlows : public QObject {
    Q_OBJECT
public:
    // What differs between the screens after a flow.
    struct Steps {
        // How many notebooks the screen shows now: the sort position of a new one.
        std::function<qsizetype()> shownCount;
        // A notebook was made at `position` and saved.
        std::function<void(Notebook* notebook, qsizetype position)> created;
        // Runs just before a notebook is deleted; what it returns runs once
        // the save is known, with whether the notebook is gone.
        std::function<std::function<void(bool deleted)>(Notebook* notebook)> deleting;
    };

    // `presenter` shows the sheets and alerts, and owns this object.
    NotebookFlows(QWidget* presenter, ModelContext* context, Steps steps);

    void presentCreateSheet();
    void presentEditSheet(Notebook* notebook);
    // Remembers the notebook as the one to delete, then asks.
    void presentDeleteAlert(Notebook* notebook);
    // Deletes the notebook the alert is about; nothing once the target was
    // cleared (by 取消, or because it went away).
    void deleteNotebook();
    Notebook* notebookToDelete() const { return m_notebookToDelete; }

    // The save actions of the sheets. Whether the store took the change.
    bool createNotebook(const QString& name, const QString& colorHex, const QString& icon);
    bool updateNotebook(Notebook* notebook, const QString& name, const QString& colorHex,
                        const QString& icon);

private:
    QWidget* m_presenter;
    ModelContext* m_context;
    Steps m_steps;
    QPointer<Notebook> m_notebookToDelete;
};

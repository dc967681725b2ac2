#include "notebooks/NotebookOperations.h"

#include <memory>

#include "models/Notebook.h"
#include "store/ModelContext.h"

namespace NotebookOperations {

Notebook* create(ModelContext* context, qsizetype countBefore, const QString& name,
                 const QString& colorHex, const QString& icon) {
    auto* notebook = context->insert(std::make_unique<Notebook>(name, colorHex, icon, countBefore));
    context->save();
    return notebook;
}

void update(ModelContext* context, Notebook* notebook, const QString& name, const QString& colorHex,
            const QString& icon) {
    if (!notebook)
        return;
    notebook->setName(name);
    notebook->setColorHex(colorHex);
    notebook->setIcon(icon);
    context->save();
}

void remove(ModelContext* context, Notebook* notebook) {
    if (!notebook)
        return;
    context->remove(notebook);
    context->save();
}

} // namespace NotebookOperations

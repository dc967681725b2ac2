/*
 * Creates, edits and deletes notebooks, saving the context straight after each change and
 * reporting a failed save through the result and an optional reason.
 */
#include "notebooks/NotebookOperations.h"

#include <memory>

#include "models/Notebook.h"
#include "store/ModelContext.h"
#include "store/UserSave.h"

namespace NotebookOperations {

namespace {
// On success the failure text is left as it was, so callers should test the result, not the text.
bool saved(ModelContext* context, QString* failure) {
    const std::optional<QString> reason = UserSave::save(context);
    if (reason && failure)
        *failure = *reason;
    return !reason;
}
} // namespace

Notebook* create(ModelContext* context, qsizetype countBefore, const QString& name,
                 const QString& colorHex, const QString& icon, QString* failure) {
    // The count becomes the sort order: after 0, 1, 2 the next is 3. With 0, 1, 5 left by
    // deletions it is also 3, ahead of the 5.
    auto* notebook = context->insert(std::make_unique<Notebook>(name, colorHex, icon, countBefore));
    return saved(context, failure) ? notebook : nullptr;
}

bool update(ModelContext* context, Notebook* notebook, const QString& name, const QString& colorHex,
            const QString& icon, QString* failure) {
    if (!notebook)
        return false;
    notebook->setName(name);
    notebook->setColorHex(colorHex);
    notebook->setIcon(icon);
    return saved(context, failure);
}

bool remove(ModelContext* context, Notebook* notebook, QString* failure) {
    // A null notebook returns false without giving a reason.
    if (!notebook)
        return false;
    context->remove(notebook);
    return saved(context, failure);
}

} // namespace NotebookOperations

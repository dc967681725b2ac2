/*
 * Removes the entry through the context, saves, then deletes the photo files, a step that no
 * rollback of the context could undo.
 */
#include "entries/EntryDeletion.h"

#include <QStringList>

#include "models/JournalEntry.h"
#include "models/Notebook.h"
#include "models/PhotoStorage.h"
#include "store/ModelContext.h"
#include "store/UserSave.h"

namespace EntryDeletion {

bool deleteEntry(ModelContext& context, JournalEntry* entry, QString* failure) {
    if (!entry || entry->isDeleted())
        return false;
    // Copied before the removal: the names are still needed once the entry is gone.
    const QStringList photoFileNames = entry->photoFileNames();
    context.remove(entry);
    if (const std::optional<QString> reason = UserSave::save(&context)) {
        if (failure)
            *failure = *reason;
        return false;
    }
    for (const QString& name : photoFileNames)
        PhotoStorage::deletePhoto(name);
    return true;
}

} // namespace EntryDeletion

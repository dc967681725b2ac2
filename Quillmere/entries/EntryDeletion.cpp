#include "entries/EntryDeletion.h"

#include <QStringList>

#include "models/JournalEntry.h"
#include "models/Notebook.h"
#include "models/PhotoStorage.h"
#include "store/ModelContext.h"

namespace EntryDeletion {

bool deleteEntry(ModelContext& context, JournalEntry* entry) {
    if (!entry || entry->isDeleted())
        return false;
    const QStringList photoFileNames = entry->photoFileNames();
    context.remove(entry);
    if (!context.save())
        return false;
    for (const QString& name : photoFileNames)
        PhotoStorage::deletePhoto(name);
    return true;
}

} // namespace EntryDeletion

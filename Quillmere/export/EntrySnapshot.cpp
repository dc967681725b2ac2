/*
 * Copies an entry's values into a snapshot by position; comments and tags swapped would still
 * compile.
 */
#include "export/EntrySnapshot.h"

#include "models/JournalEntry.h"

EntrySnapshot EntrySnapshot::of(const JournalEntry& entry) {
    return {entry.text(),      entry.photoFileNames(), entry.comments(),      entry.tags(),
            entry.createdAt(), entry.updatedAt(),      entry.aiReflectText(), entry.isEdited()};
}

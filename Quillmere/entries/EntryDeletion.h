#pragma once

#include <QString>

class JournalEntry;
class ModelContext;

// Deletes an entry with its photos. The entry goes first; its photos are
// deleted only once that delete has been saved. A failed save is rolled back:
// the entry is back with its photos and `failure` gets the reason.
// Returns whether the save succeeded.
namespace EntryDeletion {

bool deleteEntry(ModelContext& context, JournalEntry* entry, QString* failure = nullptr);

} // namespace EntryDeletion

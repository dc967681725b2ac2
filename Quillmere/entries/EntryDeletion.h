#pragma once

class JournalEntry;
class ModelContext;

// Deletes an entry with its photos. The entry goes first; its photos are
// deleted only once that delete has been saved, so a failed save never
// leaves an entry without its photos (they stay until a later delete).
// Returns whether the save succeeded.
namespace EntryDeletion {

bool deleteEntry(ModelContext& context, JournalEntry* entry);

} // namespace EntryDeletion

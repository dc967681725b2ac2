#pragma once

#include <QDateTime>

class JournalFixture;

// A journal written relative to today, as a user's looks after a while.
namespace SampleJournal {

// `hour`:`minute` today, in UTC as the store keeps it.
QDateTime todayAt(int hour, int minute = 0);
// `hour`:00 `days` days before today, in UTC.
QDateTime daysAgo(int days, int hour = 12);

// Five entries from this morning back to New Year's Day of last year, in the
// fixture's notebook: Markdown, tags, one with a photo.
void addTo(JournalFixture& journal);

} // namespace SampleJournal

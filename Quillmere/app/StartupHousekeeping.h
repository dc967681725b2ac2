#pragma once

#include <QDateTime>
#include <QFuture>
#include <QString>

// What each start does to the app's folders, beside the start on a worker
// thread, once this copy holds the store: removes what a crashed run left
// (a PDF export's render folders, a photo write's temporary files), by their
// exact names and only when older than this run, and takes group and other
// access away from the data folder and everything in it (files of earlier
// versions were readable by everyone). Links are never followed.
namespace StartupHousekeeping {

struct Folders {
    QString data;   // the store's folder, with Documents/Photos under it
    QString photos; // where photo files are written
};

QFuture<void> start(const Folders& folders, const QDateTime& runStarted);
// The same work on the calling thread.
void run(const Folders& folders, const QDateTime& runStarted);

} // namespace StartupHousekeeping

/*
 * Runs the clean-up steps one after another, either on a pool thread or directly on the caller's
 * thread.
 */
#include "app/StartupHousekeeping.h"

#include <QtConcurrent/QtConcurrentRun>

#include "models/PhotoStorage.h"
#include "platform/files/ExportDirectory.h"
#include "platform/files/PrivateFiles.h"

namespace StartupHousekeeping {

QFuture<void> start(const Folders& folders, const QDateTime& runStarted) {
    // The lambda captures both arguments by value, so the job does not depend on the caller's
    // objects.
    return QtConcurrent::run([folders, runStarted] { run(folders, runStarted); });
}

void run(const Folders& folders, const QDateTime& runStarted) {
    ExportDirectory::removeRenderLeftovers(runStarted);
    PhotoStorage::removeLeftovers(folders.photos, runStarted);
    PrivateFiles::restrictTree(folders.data);
}

} // namespace StartupHousekeeping

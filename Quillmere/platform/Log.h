#pragma once

#include <QString>

// The app's two output lines. Background failures (photo files, the iCloud
// status, exports, PDF rendering) are reported on standard output, each with
// its Chinese prefix, as the platform's console would show them; reasons the
// app cannot go on, and raw system errors behind a message the user saw, go to
// standard error. Each line is written whole, in UTF-8, and flushed at once so
// that a crash right after it still leaves it behind.
namespace Log {

void printLine(const QString& line);
void printError(const QString& line);

} // namespace Log

#pragma once

#include <QtGlobal>

// This process's memory as the kernel counts it in /proc/self/status.
namespace ProcessMemory {

// A field of it in bytes ("VmRSS", "VmHWM", "RssAnon", …); -1 when unreadable.
qint64 statusBytes(const char* field);

} // namespace ProcessMemory

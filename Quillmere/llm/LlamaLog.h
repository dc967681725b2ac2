#pragma once

#include <QString>

// llama.cpp reports through one callback for the whole process. Its
// informational lines would flood the console on every load, check and
// decode, so only its errors are kept: the last one of each thread, for the
// message the user sees. Every user of llama.cpp in this library installs it
// through here, so no two of them race to set the callback.
class LlamaLog {
public:
    // Installs the callback, once per process; later calls do nothing.
    static void keepErrorsOnly();

    // The calling thread's last error from llama.cpp, or empty.
    static QString lastError();
    // Forgets it, before a step whose own error is wanted.
    static void clearLastError();
};

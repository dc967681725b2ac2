#pragma once

#include <cstdio>

#include <QString>

// Captures what the process writes to standard output between construction
// and finish() (or destruction).
class StdoutCapture {
public:
    StdoutCapture();
    ~StdoutCapture();
    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;

    QString finish();

private:
    std::FILE* m_file = nullptr;
    int m_savedStdout = -1;
    QString m_text;
};

/*
 * Both functions share one writer that encodes the line together with its newline, so it goes out
 * in a single fwrite before the flush.
 */
#include "platform/Log.h"

#include <cstdio>

namespace {

void writeLine(const QString& line, std::FILE* stream) {
    const QByteArray bytes = (line + QLatin1Char('\n')).toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

} // namespace

namespace Log {

void printLine(const QString& line) {
    writeLine(line, stdout);
}

void printError(const QString& line) {
    writeLine(line, stderr);
}

} // namespace Log

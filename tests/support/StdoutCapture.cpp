/*
 * Points standard output at a temporary file and, on the first finish(), restores it and decodes
 * the file as UTF-8.
 */
#include "StdoutCapture.h"

#include <unistd.h>

StdoutCapture::StdoutCapture() {
    std::fflush(stdout);
    m_file = std::tmpfile();
    m_savedStdout = dup(STDOUT_FILENO);
    dup2(fileno(m_file), STDOUT_FILENO);
}

StdoutCapture::~StdoutCapture() {
    finish();
}

QString StdoutCapture::finish() {
    if (!m_file)
        return m_text;
    // Text still buffered must reach the temporary file before the descriptor is switched back.
    std::fflush(stdout);
    dup2(m_savedStdout, STDOUT_FILENO);
    close(m_savedStdout);
    std::rewind(m_file);
    QByteArray bytes;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, m_file)) > 0)
        bytes.append(buffer, qsizetype(n));
    std::fclose(m_file);
    m_file = nullptr;
    m_text = QString::fromUtf8(bytes);
    return m_text;
}

/*
 * Points PATH at a temporary folder that is either empty or holds two small shell scripts, and
 * puts the environment back on destruction. The scripts append their name and arguments to a log
 * in that folder, which calls() splits into lines.
 */
#include "DesktopStandIn.h"

#include <QFile>

#include "TestFiles.h"

namespace {

// The scripts still run with PATH narrowed to the private folder: the interpreter is named by its
// full path, and echo and exit are built into the shell.
void writeScript(const QString& path, const QByteArray& body) {
    TestFiles::write(path, "#!/bin/sh\n" + body);
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

} // namespace

DesktopStandIn::DesktopStandIn(Kind kind) {
    const QByteArray log = m_bin.filePath(QStringLiteral("calls.log")).toLocal8Bit();
    if (kind == Kind::noHandlers) {
        writeScript(m_bin.filePath(QStringLiteral("xdg-mime")),
                    "echo \"xdg-mime $*\" >> '" + log + "'\nexit 0\n");
        writeScript(m_bin.filePath(QStringLiteral("xdg-open")),
                    "echo \"xdg-open $*\" >> '" + log + "'\nexit 3\n");
    }
    // Saved before anything changes. wasSet tells a variable that was set but empty from one that
    // was not set, so each gets back its exact state.
    for (const char* name : {"PATH", "BROWSER", "DEFAULT_BROWSER"})
        m_saved.append({name, qgetenv(name), qEnvironmentVariableIsSet(name)});
    qputenv("PATH", m_bin.path().toLocal8Bit());
    qunsetenv("BROWSER");
    qunsetenv("DEFAULT_BROWSER");
}

DesktopStandIn::~DesktopStandIn() {
    for (const Saved& saved : m_saved) {
        if (saved.wasSet)
            qputenv(saved.name, saved.value);
        else
            qunsetenv(saved.name);
    }
}

QStringList DesktopStandIn::calls() const {
    const QString log =
        QString::fromLocal8Bit(TestFiles::read(m_bin.filePath(QStringLiteral("calls.log"))));
    return log.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

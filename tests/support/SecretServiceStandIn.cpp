#include "SecretServiceStandIn.h"

#include <QFile>

namespace {

// A session bus that activates nothing: only what the test starts is on it.
const char* const kBusConfig = R"(<!DOCTYPE busconfig PUBLIC
 "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=%1</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

} // namespace

SecretServiceStandIn::SecretServiceStandIn(const QString& program) : m_program(program) {
    const QString config = m_dir.filePath(QStringLiteral("bus.conf"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly))
        return;
    file.write(QString::fromLatin1(kBusConfig).arg(m_dir.path()).toUtf8());
    // Closing flushes the configuration before the daemon reads it.
    file.close();
    // Without forking, the daemon stays the child that the destructor can kill. It prints its
    // address on standard output.
    m_bus.start(QStringLiteral("dbus-daemon"),
                {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                 QStringLiteral("--print-address=1")});
    if (!m_bus.waitForStarted())
        return;
    // Ends with a full line, after 10 seconds without output, or when the daemon exits; the last
    // two leave the address empty, and start() then returns false.
    while (!m_bus.canReadLine() && m_bus.waitForReadyRead(10000)) {
    }
    m_address = QString::fromUtf8(m_bus.readLine()).trimmed();
}

SecretServiceStandIn::~SecretServiceStandIn() {
    // The service goes before the bus it is connected to.
    for (QProcess* process : {&m_service, &m_bus}) {
        if (process->state() == QProcess::NotRunning)
            continue;
        process->kill();
        process->waitForFinished();
    }
}

bool SecretServiceStandIn::start() {
    if (m_address.isEmpty())
        return false;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_address);
    m_service.setProcessEnvironment(environment);
    // Errors appear in the test's own output, while standard output stays reserved for the
    // protocol.
    m_service.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_service.start(m_program, {});
    if (!m_service.waitForStarted())
        return false;
    // Lines already buffered are checked first, since waiting only reports new data. The 10
    // seconds apply to each wait, not to the whole start.
    while (m_service.canReadLine() || m_service.waitForReadyRead(10000)) {
        while (m_service.canReadLine()) {
            if (m_service.readLine().trimmed() == "ready")
                return true;
        }
    }
    return false;
}

void SecretServiceStandIn::readStandInOutput() {
    // Takes in what the stand-in wrote, also while no event loop ran.
    while (m_service.waitForReadyRead(0)) {
    }
    m_pending += m_service.readAllStandardOutput();
    qsizetype end = 0;
    // Only complete lines are taken: from "call a.b\ncall c" this records "a.b" and keeps "call c"
    // until its end arrives.
    while ((end = m_pending.indexOf('\n')) >= 0) {
        const QByteArray line = m_pending.left(end).trimmed();
        m_pending.remove(0, end + 1);
        if (line.startsWith("call "))
            m_calls.append(QString::fromUtf8(line.mid(5)));
    }
}

// Recorded calls are never cleared, so once one has come this returns true at once. The timeout
// starts anew after each piece of output.
bool SecretServiceStandIn::waitForCall(int timeoutMs) {
    readStandInOutput();
    while (m_calls.isEmpty() && m_service.waitForReadyRead(timeoutMs))
        readStandInOutput();
    return !m_calls.isEmpty();
}

QStringList SecretServiceStandIn::calls() {
    readStandInOutput();
    return m_calls;
}

void SecretServiceStandIn::answerWithError(const QString& name, const QString& message) {
    m_service.write(QStringLiteral("answer %1 %2\n").arg(name, message).toUtf8());
    // Pushes the line out here, without needing an event loop.
    m_service.waitForBytesWritten();
}

/*
 * Starts this same executable again with one test function as its argument, and judges the outcome
 * from the printed test log together with the exit status. A variable in the child's environment
 * marks it as the child.
 */
#include "ChildTest.h"

#include <QCoreApplication>
#include <QProcess>

namespace ChildTest {

namespace {
const QString kChildVariable = QStringLiteral("QUILLMERE_CHILD_TEST");
}

Result run(const QString& function, const QProcessEnvironment& added) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(added);
    // Inserted last, so the added environment can't replace the marker.
    environment.insert(kChildVariable, QStringLiteral("1"));
    QProcess child;
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {function});
    Result result;
    if (!child.waitForFinished(120000)) {
        // A killed child ends with CrashExit, so a timeout counts as failed even if a PASS line
        // was already printed.
        child.kill();
        child.waitForFinished();
    }
    result.output = child.readAll();
    const QByteArray passed = "::" + function.toUtf8() + "()";
    // The function's own PASS line is required, since a skipped test can also exit with 0. The
    // leading "::" keeps "opens" from matching "PASS   : StoreTest::reopens()".
    for (const QByteArray& line : result.output.split('\n')) {
        if (line.startsWith("PASS   : ") && line.trimmed().endsWith(passed))
            result.passed = child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0;
    }
    return result;
}

Result runOnBus(const QString& function, const QString& busAddress) {
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress);
    return run(function, environment);
}

bool isChild() {
    return qEnvironmentVariableIsSet(qPrintable(kChildVariable));
}

} // namespace ChildTest

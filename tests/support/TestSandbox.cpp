/*
 * Sends the home and XDG variables to subfolders of one temporary folder, then sets the
 * application names and a keychain service name that carries the process id.
 */
#include "TestSandbox.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include "models/KeychainHelper.h"

namespace TestSandbox {

namespace {
QTemporaryDir& folder() {
    // Created on first use and shared by install() and root(); it is removed when the process
    // exits normally.
    static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/quillmere-test-XXXXXX"));
    return dir;
}
} // namespace

void install() {
    const QString base = folder().path();
    const auto set = [&](const char* name, const QString& sub) {
        const QString path = base + QLatin1Char('/') + sub;
        // The folder is made before the variable names it.
        QDir().mkpath(path);
        qputenv(name, path.toUtf8());
    };
    set("HOME", QStringLiteral("home"));
    set("XDG_CONFIG_HOME", QStringLiteral("config"));
    set("XDG_DATA_HOME", QStringLiteral("data"));
    set("XDG_CACHE_HOME", QStringLiteral("cache"));
    set("XDG_STATE_HOME", QStringLiteral("state"));
    QCoreApplication::setApplicationName(QStringLiteral("Quillmere"));
    QCoreApplication::setOrganizationName(QStringLiteral("Quillmere"));
    // Tests run in parallel against one Secret Service.
    KeychainHelper::setServiceNameForTesting(
        QStringLiteral(QUILLMERE_BUNDLE_ID ".test-%1").arg(QCoreApplication::applicationPid()));
}

QString root() {
    return folder().path();
}

} // namespace TestSandbox

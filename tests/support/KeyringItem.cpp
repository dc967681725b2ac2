/*
 * Runs secret-tool as a child process to store or look up one item. Both directions take their
 * attributes from the same helper, so what one stores the other finds.
 */
#include "KeyringItem.h"

#include <QProcess>

namespace KeyringItem {

namespace {
QStringList attributes(const QString& service, const QString& account) {
    return {QStringLiteral("user"),   account,
            QStringLiteral("server"), service,
            QStringLiteral("type"),   QStringLiteral("base64")};
}
} // namespace

bool storeBytes(const QString& service, const QString& account, const QByteArray& bytes) {
    QProcess tool;
    tool.start(QStringLiteral("secret-tool"),
               QStringList{QStringLiteral("store"), QStringLiteral("--label=") + account} +
                   attributes(service, account));
    tool.write(bytes.toBase64());
    // The secret travels over standard input, and closing it marks its end.
    tool.closeWriteChannel();
    // False as well when the tool cannot be started or takes over 20 seconds.
    return tool.waitForFinished(20000) && tool.exitStatus() == QProcess::NormalExit &&
           tool.exitCode() == 0;
}

std::optional<QByteArray> lookupBytes(const QString& service, const QString& account) {
    QProcess tool;
    tool.start(QStringLiteral("secret-tool"),
               QStringList{QStringLiteral("lookup")} + attributes(service, account));
    // A failed or slow tool is indistinguishable from an item that does not exist.
    if (!tool.waitForFinished(20000) || tool.exitCode() != 0)
        return std::nullopt;
    return QByteArray::fromBase64(tool.readAllStandardOutput().trimmed());
}

} // namespace KeyringItem

#include "platform/URLOpener.h"

#include <QDesktopServices>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

namespace URLOpener {

namespace {
Recorder& recorder() {
    static Recorder instance;
    return instance;
}

bool isSafeScheme(const QString& scheme) {
    static const QRegularExpression pattern(QStringLiteral("^[a-z][a-z0-9+.-]*$"));
    return pattern.match(scheme).hasMatch();
}
} // namespace

bool open(const QUrl& url) {
    if (recorder().open)
        return recorder().open(url);
    return url.isValid() && QDesktopServices::openUrl(url);
}

bool canOpen(const QUrl& url) {
    if (recorder().canOpen)
        return recorder().canOpen(url);
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https") ||
        scheme == QLatin1String("file"))
        return true;
    if (!isSafeScheme(scheme))
        return false;
    // The freedesktop way: is a handler registered for x-scheme-handler/<scheme>?
    const QString xdgMime = QStandardPaths::findExecutable(QStringLiteral("xdg-mime"));
    if (xdgMime.isEmpty())
        return false;
    QProcess query;
    query.start(xdgMime, {QStringLiteral("query"), QStringLiteral("default"),
                          QStringLiteral("x-scheme-handler/") + scheme});
    if (!query.waitForFinished(2000) || query.exitCode() != 0)
        return false;
    return !query.readAllStandardOutput().trimmed().isEmpty();
}

void setRecorder(Recorder recorder) {
    URLOpener::recorder() = std::move(recorder);
}

} // namespace URLOpener

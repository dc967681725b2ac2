/*
 * Opens addresses through xdg-open and asks xdg-mime whether a scheme has a handler, each as a
 * child process watched by signals and a timer. canOpen keeps the answer per scheme and lets
 * requests made during a running query wait for its result, which answerScheme then passes on to
 * them. A set recorder function takes over before any process starts. The kept answers, the
 * waiters and the recorder are process-wide and have no lock, so the calls belong on the main
 * thread.
 */
#include "platform/URLOpener.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTimer>

namespace URLOpener {

namespace {

// A handler that is still running after this long was found: xdg-open
// waits for some of them to exit.
constexpr int kOpenedAfterMs = 3000;
// With no answer by then, the scheme counts as having no handler.
constexpr int kQueryTimeoutMs = 5000;

Recorder& recorder() {
    static Recorder instance;
    return instance;
}

// Accepts lower case only, so the caller lowers the scheme first; an empty scheme fails. What
// passes has no slash or space when it is joined to the xdg-mime argument.
bool isSafeScheme(const QString& scheme) {
    static const QRegularExpression pattern(QStringLiteral("^[a-z][a-z0-9+.-]*$"));
    return pattern.match(scheme).hasMatch();
}

// Calls `answer` from the event loop, on `context`'s thread, if it is alive.
void deliver(QObject* context, const Answer& answer, bool value) {
    if (!answer)
        return;
    // The guard turns null when the context is destroyed; hadContext tells that case from a caller
    // that gave no context, who still gets the answer.
    QPointer<QObject> guard(context);
    QMetaObject::invokeMethod(
        context ? context : QCoreApplication::instance(),
        [guard, hadContext = context != nullptr, answer, value] {
            if (!hadContext || guard)
                answer(value);
        },
        Qt::QueuedConnection);
}

struct Waiter {
    QPointer<QObject> context;
    bool hadContext = false;
    Answer answer;
};

// Kept answers per scheme, and who waits for a question still running.
struct SchemeAnswers {
    QHash<QString, bool> known;
    // An entry here means a query for that scheme is running; canOpen starts one only when there
    // is none.
    QHash<QString, QList<Waiter>> waiting;
};

SchemeAnswers& schemeAnswers() {
    static SchemeAnswers answers;
    return answers;
}

void answerScheme(const QString& scheme, bool value) {
    SchemeAnswers& answers = schemeAnswers();
    answers.known.insert(scheme, value);
    // Taking the whole entry out also marks the query as over.
    const QList<Waiter> waiters = answers.waiting.take(scheme);
    for (const Waiter& waiter : waiters) {
        // deliver would take the null pointer for a caller without a context and call the answer
        // anyway.
        if (waiter.hadContext && !waiter.context)
            continue;
        deliver(waiter.context, waiter.answer, value);
    }
}

// The freedesktop way: is a handler registered for x-scheme-handler/<scheme>?
// Asked with xdg-mime, which runs as its own process; the UI never waits.
void askDesktopForScheme(const QString& scheme) {
    const QString xdgMime = QStandardPaths::findExecutable(QStringLiteral("xdg-mime"));
    if (xdgMime.isEmpty()) {
        answerScheme(scheme, false);
        return;
    }
    auto* query = new QProcess(QCoreApplication::instance());
    auto* timeout = new QTimer(query);
    timeout->setSingleShot(true);
    // The finished signal, a start error and the timeout can each end the query; the property lets
    // only the first one count.
    const auto finish = [query, scheme](bool value) {
        if (query->property("answered").toBool())
            return;
        query->setProperty("answered", true);
        answerScheme(scheme, value);
        query->deleteLater();
    };
    QObject::connect(query, &QProcess::finished, query,
                     [query, finish](int exitCode, QProcess::ExitStatus status) {
                         // Exit code 0 is not enough: blank output means that no default handler
                         // was named.
                         finish(status == QProcess::NormalExit && exitCode == 0 &&
                                !query->readAllStandardOutput().trimmed().isEmpty());
                     });
    QObject::connect(query, &QProcess::errorOccurred, query,
                     [finish](QProcess::ProcessError error) {
                         // A process that failed to start emits no finished signal, so it is
                         // answered here; after a crash, finished still comes and answers.
                         if (error == QProcess::FailedToStart)
                             finish(false);
                     });
    QObject::connect(timeout, &QTimer::timeout, query, [query, finish] {
        // Answered before the kill, so the finished signal that the kill causes finds the question
        // closed.
        finish(false);
        query->kill();
    });
    timeout->start(kQueryTimeoutMs);
    query->start(xdgMime, {QStringLiteral("query"), QStringLiteral("default"),
                           QStringLiteral("x-scheme-handler/") + scheme});
}

} // namespace

bool open(const QUrl& url) {
    if (recorder().open)
        return recorder().open(url);
    return url.isValid() && QDesktopServices::openUrl(url);
}

void open(const QUrl& url, QObject* context, Answer opened) {
    if (recorder().open) {
        deliver(context, opened, recorder().open(url));
        return;
    }
    // Only absolute addresses reach the handler, as one argument.
    if (!url.isValid() || url.isRelative()) {
        deliver(context, opened, false);
        return;
    }
    const QString xdgOpen = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (xdgOpen.isEmpty()) {
        // Qt's own search for a browser or launcher; it only starts one.
        deliver(context, opened, QDesktopServices::openUrl(url));
        return;
    }
    // xdg-open says by its exit status whether it found a handler.
    auto* process = new QProcess(QCoreApplication::instance());
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    auto* patience = new QTimer(process);
    patience->setSingleShot(true);
    QPointer<QObject> guard(context);
    const bool hadContext = context != nullptr;
    // Shared by the exit, the start error and the patience timer. Whichever comes first decides
    // the answer, and later ones change nothing.
    const auto finish = [process, guard, hadContext, opened](bool value) {
        if (process->property("answered").toBool())
            return;
        process->setProperty("answered", true);
        if (opened && (!hadContext || guard))
            opened(value);
    };
    QObject::connect(process, &QProcess::finished, process,
                     [process, finish](int exitCode, QProcess::ExitStatus status) {
                         finish(status == QProcess::NormalExit && exitCode == 0);
                         process->deleteLater();
                     });
    QObject::connect(process, &QProcess::errorOccurred, process,
                     [process, finish](QProcess::ProcessError error) {
                         if (error != QProcess::FailedToStart)
                             return;
                         finish(false);
                         process->deleteLater();
                     });
    // Only answers and leaves the process object alone: destroying a QProcess kills its program,
    // which may be the viewer the user is looking at. The finished signal deletes it later.
    QObject::connect(patience, &QTimer::timeout, process, [finish] { finish(true); });
    patience->start(kOpenedAfterMs);
    process->start(xdgOpen, {url.toString(QUrl::FullyEncoded)});
}

void canOpen(const QUrl& url, QObject* context, Answer answer) {
    if (recorder().canOpen) {
        deliver(context, answer, recorder().canOpen(url));
        return;
    }
    const QString scheme = url.scheme().toLower();
    // Web addresses and files are for the browser and the file handlers:
    // whether one exists shows when the address is opened.
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https") ||
        scheme == QLatin1String("file")) {
        deliver(context, answer, true);
        return;
    }
    if (!isSafeScheme(scheme)) {
        deliver(context, answer, false);
        return;
    }
    SchemeAnswers& answers = schemeAnswers();
    if (const auto known = answers.known.constFind(scheme); known != answers.known.cend()) {
        deliver(context, answer, *known);
        return;
    }
    // Read before the append, because operator[] creates the entry and the scheme would then look
    // as if it were already being asked about.
    const bool asking = answers.waiting.contains(scheme);
    // The waiter must be stored before the question starts: without xdg-mime, askDesktopForScheme
    // answers within this very call and would find nobody to tell.
    answers.waiting[scheme].append({context, context != nullptr, std::move(answer)});
    if (!asking)
        askDesktopForScheme(scheme);
}

void setRecorder(Recorder recorder) {
    URLOpener::recorder() = std::move(recorder);
    // Waiters of a query still running are kept and get its answer when it ends.
    schemeAnswers().known.clear();
}

} // namespace URLOpener

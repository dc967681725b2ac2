// How long the main thread stops answering on the paths users take. A 1 ms
// timer on the main thread records the longest gap between its ticks while
// the bench drives each case in one run:
//   chat_stream      a 4,000-character reply at 66 pieces per second into
//                    the AI chat, from a server on 127.0.0.1
//   reflect_stream   the same reply into a card's reflection panel, in the
//                    journal timeline
//   composer_unfold  the composer's first unfold (it asks for the cameras)
//   handoff_feedback "发送到 Claude" and the feedback mail, with a slow
//                    xdg-mime (1.5 s) and an xdg-open that finds no handler
//                    standing in for the desktop's, so nothing really opens
//   pdf_export_start a whole-journal PDF export of 150 entries with about
//                    200 MB of photos, up to the moment the renderer program
//                    starts (which is then stopped)
//   journal_search   opening a 10,000-entry journal and typing a search word
// Prints `max_stall_<case>: N ms` per case, `max_stall_idle` (the gaps the
// machine itself causes while nothing runs), and ends with `max_stall: N ms`,
// the worst case.
//
//   ui_stall_bench [--photo-mb N] [--only CASE] [--gaps MS]
// (--gaps prints every gap longer than MS as it happens, with its time in
// the case.)
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <random>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QLineEdit>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include "JournalFixture.h"
#include "SseTestServer.h"
#include "TestSandbox.h"
#include "ai/AIService.h"
#include "ai/AISettings.h"
#include "chat/ui/AIChatView.h"
#include "entries/ui/EntryCardView.h"
#include "entries/ui/EntryExportActions.h"
#include "journal/JournalViewState.h"
#include "journal/ui/JournalTimelineView.h"
#include "journal/ui/JournalView.h"
#include "models/JournalEntry.h"
#include "models/Notebook.h"
#include "models/PhotoStorage.h"
#include "models/QuillmereSchema.h"
#include "settings/ui/SettingsView.h"
#include "store/ModelContext.h"
#include "theme/ThemeManager.h"

namespace {

constexpr int kReplyCharacters = 4000;
constexpr int kPiecesPerSecond = 66;
constexpr int kExportEntries = 150;
constexpr int kJournalEntries = 10000;

// The longest gap between the ticks of a 1 ms timer on the main thread.
class StallMeter {
public:
    StallMeter() {
        m_clock.start();
        m_tick.setTimerType(Qt::PreciseTimer);
        m_tick.setInterval(1);
        QObject::connect(&m_tick, &QTimer::timeout, [this] { tick(); });
        m_tick.start();
        reset();
    }
    void reset() {
        m_last = m_clock.nsecsElapsed();
        m_start = m_last;
        m_longest = 0;
    }
    // Gaps longer than this are printed as they happen (0: none).
    void setReportGapsOverMs(int ms) { m_reportOver = qint64(ms) * 1000000; }
    double longestMs() {
        tick();
        return m_longest / 1e6;
    }

private:
    void tick() {
        const qint64 now = m_clock.nsecsElapsed();
        if (m_reportOver > 0 && now - m_last > m_reportOver)
            std::fprintf(stderr, "  gap of %.0f ms at %.0f ms\n", (now - m_last) / 1e6,
                         (m_last - m_start) / 1e6);
        m_longest = std::max(m_longest, now - m_last);
        m_last = now;
    }
    QElapsedTimer m_clock;
    QTimer m_tick;
    qint64 m_last = 0;
    qint64 m_start = 0;
    qint64 m_longest = 0;
    qint64 m_reportOver = 0;
};

// Runs the event loop until `done` holds or `timeoutMs` passed; never sleeps
// outside the loop, so the meter sees every stall.
bool waitUntil(const std::function<bool()>& done, int timeoutMs) {
    if (done())
        return true;
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    poll.start();
    loop.exec();
    return done();
}

void waitFor(int ms) {
    waitUntil([] { return false; }, ms);
}

// Runs `work` from the event loop (as a tap would) and waits for `done`.
bool drive(const std::function<void()>& work, const std::function<bool()>& done, int timeoutMs) {
    QTimer::singleShot(0, work);
    return waitUntil(done, timeoutMs);
}

void print(const QString& name, double value, const char* unit) {
    std::printf("%s: %.0f %s\n", qPrintable(name), value, unit);
    std::fflush(stdout);
}

// A reply of about 4,000 characters: headings, paragraphs and a list, in
// pieces of one to six characters as a model sends them.
QStringList replyPieces() {
    static const QStringList paragraphs{
        QStringLiteral("## 这一周的你\n"),
        QStringLiteral("从你最近的日志来看，你在工作和生活之间找到了一种新的节奏。早上跑步、"
                       "晚上整理照片，这些小小的习惯正在慢慢地支撑你。\n"),
        QStringLiteral("- **情绪**：周初有些焦虑，周末明显放松了许多。\n"),
        QStringLiteral("- **关系**：和朋友的咖啡聊天让你重新思考了未来的打算。\n"),
        QStringLiteral("> 生活不是我们活过的日子，而是我们记住的日子。\n"),
        QStringLiteral("You mentioned the long walk by the river after work; it seems to be "
                       "the moment where your thoughts settle and the day makes sense again.\n"),
        QStringLiteral("我的建议是：把这些让你平静下来的时刻写得更具体一些，下次焦虑时，"
                       "它们会是你最好的提醒。\n\n"),
    };
    QString text;
    for (int i = 0; text.size() < kReplyCharacters; ++i)
        text += paragraphs[i % paragraphs.size()];
    text.truncate(kReplyCharacters);
    QStringList pieces;
    std::mt19937 random(11);
    for (qsizetype at = 0; at < text.size();) {
        const qsizetype length = std::min<qsizetype>(1 + random() % 6, text.size() - at);
        pieces << text.mid(at, length);
        at += length;
    }
    return pieces;
}

QByteArray sseChunk(const QString& piece) {
    const QJsonObject delta{{"content", piece}};
    const QJsonObject body{{"choices", QJsonArray{QJsonObject{{"delta", delta}}}}};
    return "data: " + QJsonDocument(body).toJson(QJsonDocument::Compact) + "\n\n";
}

SseTestServer::Response streamedReply() {
    SseTestServer::Response response;
    response.chunks << SseTestServer::head(200);
    for (const QString& piece : replyPieces())
        response.chunks << sseChunk(piece);
    response.chunks << "data: [DONE]\n\n";
    response.pauseMs = 1000 / kPiecesPerSecond;
    return response;
}

// The reply server runs on its own thread, so a stalled main thread cannot
// slow the pieces down.
class ReplyServer {
public:
    ReplyServer() {
        m_thread.start();
        QMetaObject::invokeMethod(
            m_context.get(),
            [this] {
                m_server = new SseTestServer;
                m_server->setResponse(streamedReply());
                m_baseURL = m_server->baseURL();
            },
            Qt::BlockingQueuedConnection);
    }
    ~ReplyServer() {
        QMetaObject::invokeMethod(
            m_context.get(), [this] { delete m_server; }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }
    QString baseURL() const { return m_baseURL; }

private:
    QThread m_thread;
    std::unique_ptr<QObject> m_context = [this] {
        auto context = std::make_unique<QObject>();
        context->moveToThread(&m_thread);
        return context;
    }();
    SseTestServer* m_server = nullptr;
    QString m_baseURL;
};

// Stand-ins for the desktop's xdg-mime (slow, knows no handler) and xdg-open
// (finds no handler), first on PATH, so that nothing opens on this desktop.
void installDesktopStandIns(const QString& folder) {
    const auto write = [&](const QString& name, const QByteArray& script) {
        QFile file(folder + QLatin1Char('/') + name);
        file.open(QIODevice::WriteOnly);
        file.write(script);
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    };
    write(QStringLiteral("xdg-mime"), "#!/bin/sh\nsleep 1.5\nexit 0\n");
    write(QStringLiteral("xdg-open"), "#!/bin/sh\nexit 3\n");
    qputenv("PATH", folder.toLocal8Bit() + ':' + qgetenv("PATH"));
    qunsetenv("BROWSER");
    qunsetenv("DEFAULT_BROWSER");
}

// The pid of a child process running `program`, or 0.
pid_t childRunning(const QString& program) {
    QDirIterator tasks(QStringLiteral("/proc/self/task"), QDir::Dirs | QDir::NoDotAndDotDot);
    while (tasks.hasNext()) {
        QFile children(tasks.next() + QStringLiteral("/children"));
        if (!children.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& pid : children.readAll().split(' ')) {
            if (pid.trimmed().isEmpty())
                continue;
            QFile command(QStringLiteral("/proc/%1/cmdline").arg(QString::fromLatin1(pid)));
            if (command.open(QIODevice::ReadOnly) && command.readAll().contains(program.toUtf8()))
                return pid_t(pid.toInt());
        }
    }
    return 0;
}

std::unique_ptr<ModelContainer> makeLargeJournal(const QString& path) {
    QString error;
    std::unique_ptr<ModelContainer> container = QuillmereSchema::openContainer(path, &error);
    if (!container)
        return nullptr;
    ModelContext* context = container->mainContext();
    auto* notebook = context->insert(std::make_unique<Notebook>(
        QStringLiteral("日常"), QStringLiteral("FF8C00"), QStringLiteral("book.fill"), 0));
    static const QStringList lines{
        QStringLiteral("早上在公园跑了五公里，空气很好，**心情**也不错。"),
        QStringLiteral("- 读完了《百年孤独》的第三章"),
        QStringLiteral("下午和朋友喝咖啡，聊了很多关于工作和未来的打算。"),
        QStringLiteral("Went for a long walk by the river after work."),
    };
    const QDateTime start =
        QDateTime::currentDateTimeUtc().addSecs(-qint64(kJournalEntries) * 25000);
    for (int i = 0; i < kJournalEntries; ++i) {
        const QDateTime created = start.addSecs(qint64(i) * 25000);
        const QString text = QStringLiteral("第 %1 条\n").arg(i) + lines[i % lines.size()] +
                             QLatin1Char('\n') + lines[(i / 3) % lines.size()];
        context->insert(std::make_unique<JournalEntry>(text, QStringList(), QStringList(), notebook,
                                                       created, created));
    }
    if (!context->save())
        return nullptr;
    return container;
}

} // namespace

int main(int argc, char* argv[]) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    TestSandbox::install(); // a private HOME: no settings, store or photos of the user's
    QApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    const auto option = [&](const QString& name, const QString& fallback) {
        const qsizetype at = arguments.indexOf(name);
        return at >= 0 && at + 1 < arguments.size() ? arguments[at + 1] : fallback;
    };
    const int photoMegabytes = option(QStringLiteral("--photo-mb"), QStringLiteral("200")).toInt();
    const QString only = option(QStringLiteral("--only"), QString());
    const auto runs = [&](const char* name) {
        return only.isEmpty() || only == QLatin1String(name);
    };

    QTemporaryDir standIns;
    installDesktopStandIns(standIns.path());
    AIService::setIdleTimeout(std::chrono::seconds(30));

    StallMeter meter;
    meter.setReportGapsOverMs(option(QStringLiteral("--gaps"), QStringLiteral("0")).toInt());
    double worst = 0;
    const auto report = [&](const char* name, bool completed) {
        const double stall = meter.longestMs();
        if (!completed)
            std::fprintf(stderr, "%s did not finish in time\n", name);
        print(QStringLiteral("max_stall_") + QLatin1String(name), stall, "ms");
        worst = std::max(worst, stall);
    };

    waitFor(200);
    meter.reset();
    waitFor(1000);
    print(QStringLiteral("max_stall_idle"), meter.longestMs(), "ms");

    ReplyServer server;
    AISettings aiSettings;
    aiSettings.selectProvider(AIProvider::openai);
    aiSettings.setBaseURL(server.baseURL() + QStringLiteral("/v1"));
    aiSettings.setApiKey(QStringLiteral("sk-bench"));

    {
        JournalFixture fixture;
        if (!fixture.isValid())
            return 1;
        // 150 entries; the first ones carry the photos, about 2 MB each.
        const int photoCount = std::max(1, photoMegabytes / 2);
        std::mt19937 random(7);
        QStringList photos;
        for (int i = 0; i < photoCount; ++i) {
            QByteArray bytes(2 * 1024 * 1024, Qt::Uninitialized);
            for (char& byte : bytes)
                byte = char(random());
            photos << PhotoStorage::savePhoto(bytes, QStringLiteral("jpg")).value_or(QString());
        }
        const QDateTime now = QDateTime::currentDateTimeUtc();
        JournalEntry* newest = nullptr;
        for (int i = 0; i < kExportEntries; ++i) {
            const QStringList entryPhotos =
                i < photos.size() ? QStringList{photos[i]} : QStringList();
            JournalEntry* entry = fixture.addEntry(
                QStringLiteral("第 %1 天\n今天在河边走了很久，想了很多关于未来的事。").arg(i),
                entryPhotos, {QStringLiteral("散步")}, {}, now.addSecs(-qint64(i) * 86400 - 60));
            if (i == 0)
                newest = entry;
        }
        const Environment environment{fixture.context(), fixture.themeManager(), &aiSettings};

        QWidget window;
        window.resize(1024, 768);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* journal = new JournalView(
            fixture.notebook(), [] {}, environment);
        layout->addWidget(journal);
        window.show();
        waitFor(500);

        if (runs("chat_stream")) {
            AIChatView chat(&aiSettings, QStringLiteral("最近的日志"), environment);
            chat.resize(540, 700);
            chat.show();
            waitFor(200);
            meter.reset();
            const bool completed = drive([&] { chat.send(QStringLiteral("帮我回顾这一周")); },
                                         [&] {
                                             return !chat.session().isStreaming() &&
                                                    !chat.session().messages().isEmpty();
                                         },
                                         60000);
            report("chat_stream", completed);
        }

        if (runs("reflect_stream")) {
            auto* card = qobject_cast<EntryCardView*>(journal->timeline()->cardFor(newest));
            if (!card) {
                std::fprintf(stderr, "no card for the newest entry\n");
                return 1;
            }
            meter.reset();
            const bool completed =
                drive([&] { card->toggleReflect(); },
                      [&] { return card->isReflecting() && !card->isReflectLoading(); }, 60000);
            report("reflect_stream", completed);
            card->stopReflect();
            waitFor(300);
        }

        if (runs("composer_unfold")) {
            meter.reset();
            drive([&] { journal->state()->setInputExpanded(true); }, [] { return false; }, 2500);
            report("composer_unfold", true);
            journal->state()->setInputExpanded(false);
        }

        if (runs("handoff_feedback")) {
            auto* card = qobject_cast<EntryCardView*>(journal->timeline()->cardFor(newest));
            meter.reset();
            drive([&] { card->exportActions()->sendToExternalChat(); }, [] { return false; }, 2500);
            drive([&] { journal->state()->setShowFeedbackMail(true); }, [] { return false; }, 2500);
            report("handoff_feedback", true);
            // Whatever they put up (alerts) goes away with the window.
        }

        if (runs("pdf_export_start")) {
            journal->state()->setShowSettings(true);
            waitFor(500);
            auto* settings = window.findChild<SettingsView*>();
            auto* button =
                settings ? settings->findChild<QAbstractButton*>(QStringLiteral("exportPDFButton"))
                         : nullptr;
            if (!button) {
                std::fprintf(stderr, "no export button\n");
                return 1;
            }
            const QString renderer = QStringLiteral("quillmere-pdf-render");
            pid_t child = 0;
            meter.reset();
            const bool started =
                drive([&] { button->click(); },
                      [&] { return (child = childRunning(renderer)) != 0; }, 180000);
            report("pdf_export_start", started);
            if (child)
                ::kill(child, SIGKILL);
            waitFor(500);
        }
    }

    if (runs("journal_search")) {
        QTemporaryDir folder;
        std::unique_ptr<ModelContainer> container =
            makeLargeJournal(folder.filePath(QStringLiteral("large.store")));
        if (!container)
            return 1;
        ModelContext* context = container->mainContext();
        Notebook* notebook = context->fetch<Notebook>()->value(0);
        ThemeManager themeManager;
        const Environment environment{context, &themeManager, &aiSettings};
        QWidget window;
        window.resize(1024, 768);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        window.show();
        waitFor(300);

        meter.reset();
        JournalView* journal = nullptr;
        drive(
            [&] {
                journal = new JournalView(
                    notebook, [] {}, environment);
                layout->addWidget(journal);
            },
            [] { return false; }, 1000);
        journal->state()->setShowSearch(true);
        waitFor(300);
        auto* field = journal->findChild<QLineEdit*>(QStringLiteral("searchField"));
        field->setFocus();
        for (const QChar c : QStringLiteral("公园跑步")) { // matches thousands, then none
            QTimer::singleShot(0, [field, c] {
                QKeyEvent down(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
                QCoreApplication::sendEvent(field, &down);
                QKeyEvent up(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
                QCoreApplication::sendEvent(field, &up);
            });
            waitFor(150);
        }
        waitFor(500);
        report("journal_search", true);
    }

    print(QStringLiteral("max_stall"), worst, "ms");
    return 0;
}

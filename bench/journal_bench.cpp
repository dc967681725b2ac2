// Opening the journal of a notebook of 10,000 entries, and typing into its
// search field: prints the median time to make the screen and draw its first
// frame, the time of the first search keystroke (typed a second after the
// journal opened, as a person would), and the median and slowest time of
// one search keystroke (the key event handled, the timeline filtered and
// drawn again).
//
//   journal_bench [--runs N] [--entries N]
#include <algorithm>
#include <cstdio>
#include <memory>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QKeyEvent>
#include <QLineEdit>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>

#include "journal/JournalViewState.h"
#include "journal/ui/JournalTimelineView.h"
#include "journal/ui/JournalView.h"
#include "models/JournalEntry.h"
#include "models/Notebook.h"
#include "models/QuillmereSchema.h"
#include "store/ModelContext.h"
#include "theme/ThemeManager.h"

namespace {

// Set by --entries before the store is made, at least 1; main() later checks the reopened store
// against it.
int s_entries = 10000;

// Makes the Markdown text of one entry: a numbered line, then two to six lines picked at random,
// repeats allowed. The shared lines give the searches many matches.
QString sampleText(QRandomGenerator& random, int index) {
    static const QStringList lines{
        QStringLiteral("# 今天的记录"),
        QStringLiteral("早上在公园跑了五公里，空气很好，**心情**也不错。"),
        QStringLiteral("- 读完了《百年孤独》的第三章"),
        QStringLiteral("> 生活不是我们活过的日子，而是我们记住的日子。"),
        QStringLiteral("下午和朋友喝咖啡，聊了很多关于工作和未来的打算。"),
        QStringLiteral("晚上整理照片，发现去年秋天拍的银杏真美。"),
        QStringLiteral("1. 写完报告 2. 给妈妈打电话 3. 早点睡"),
        QStringLiteral("Went for a long walk by the river after work."),
    };
    // The number makes each text different and gives the query "第 99" a narrow result: as a
    // substring it fits entries 99, 990 to 999 and 9900 to 9999, 111 of 10,000.
    QStringList text{QStringLiteral("第 %1 条").arg(index)};
    const int count = 2 + int(random.bounded(5));
    for (int i = 0; i < count; ++i)
        text << lines[int(random.bounded(lines.size()))];
    return text.join(QLatin1Char('\n'));
}

// Writes a store with one notebook and s_entries entries to `path`. The container is local and
// closes on return, so main() has to open the file afresh and does not measure objects left over
// from the making. False, with a message on standard error, if it cannot be opened or saved.
bool makeStore(const QString& path) {
    QString error;
    std::unique_ptr<ModelContainer> container = QuillmereSchema::openContainer(path, &error);
    if (!container) {
        std::fprintf(stderr, "cannot make the store: %s\n", qPrintable(error));
        return false;
    }
    ModelContext* context = container->mainContext();
    auto* notebook = context->insert(std::make_unique<Notebook>(
        QStringLiteral("日常"), QStringLiteral("FF8C00"), QStringLiteral("book.fill"), 0));
    static const QStringList tags{QStringLiteral("运动"), QStringLiteral("读书"),
                                  QStringLiteral("work"), QStringLiteral("朋友"),
                                  QStringLiteral("家"),   QStringLiteral("旅行")};
    // A fixed seed gives the same texts and tags on every run, so timings can be compared; only
    // the dates move with the clock.
    QRandomGenerator random(42);
    // Three or four entries a day, going back about eight years.
    const QDateTime start = QDateTime::currentDateTimeUtc().addSecs(-qint64(s_entries) * 25000);
    for (int i = 0; i < s_entries; ++i) {
        // 25,000 seconds is just under seven hours, so entries come oldest first and the last is
        // one step before now. The 64-bit product matters from 85,900 entries on, where an int
        // would overflow.
        const QDateTime created = start.addSecs(qint64(i) * 25000);
        QStringList entryTags;
        // Draws zero to two tags. The same one can come up twice, hence removeDuplicates() below.
        for (int t = int(random.bounded(3)); t > 0; --t)
            entryTags << tags[int(random.bounded(tags.size()))];
        entryTags.removeDuplicates();
        context->insert(std::make_unique<JournalEntry>(sampleText(random, i), QStringList(),
                                                       entryTags, notebook, created, created));
    }
    if (!context->save()) {
        std::fprintf(stderr, "cannot save the store: %s\n", qPrintable(context->lastError()));
        return false;
    }
    return true;
}

// Sorts its own copy, so the caller's list keeps the order of measurement. An even count gives the
// upper of the two middle values, an empty list 0.
double median(QList<double> values) {
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0 : values[values.size() / 2];
}

double elapsedMs(const QElapsedTimer& clock) {
    return clock.nsecsElapsed() / 1e6;
}

} // namespace

// Makes the store, reopens it, times the opening of the view several times, then types into the
// last view opened. Everything runs on one thread, and each timing ends with a forced repaint so
// that drawing is part of it.
int main(int argc, char* argv[]) {
    // Has to come before the QApplication, which picks its platform when it is made. A value
    // already set is kept, so the benchmark can also run on a real display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Sends Qt's standard paths to test locations, so that the user's own settings and data stay
    // out of the run.
    QStandardPaths::setTestModeEnabled(true);
    QApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    int runs = 7;
    if (const qsizetype at = arguments.indexOf(QStringLiteral("--runs"));
        at >= 0 && at + 1 < arguments.size())
        runs = std::max(1, arguments[at + 1].toInt());
    if (const qsizetype at = arguments.indexOf(QStringLiteral("--entries"));
        at >= 0 && at + 1 < arguments.size())
        s_entries = std::max(1, arguments[at + 1].toInt());

    // Declared before the container, so it is destroyed after it: the store is closed before its
    // folder is deleted.
    QTemporaryDir folder;
    const QString storePath = folder.filePath(QStringLiteral("default.store"));
    QElapsedTimer clock;
    clock.start();
    if (!makeStore(storePath))
        return 1;
    std::printf("store_creation: %.0f ms\n", elapsedMs(clock));

    // The store as the app finds it at start: loaded, not yet shown.
    QString error;
    std::unique_ptr<ModelContainer> container = QuillmereSchema::openContainer(storePath, &error);
    if (!container)
        return 1;
    ModelContext* context = container->mainContext();
    Notebook* notebook = context->fetch<Notebook>()->value(0);
    // value(0) is null when there is no notebook. The count check keeps a half-filled store from
    // yielding good-looking times.
    if (!notebook || notebook->entries().size() != s_entries) {
        std::fprintf(stderr, "the store does not hold the entries\n");
        return 1;
    }
    ThemeManager themeManager;
    const Environment environment{context, &themeManager, nullptr};

    QWidget window;
    window.resize(390, 844);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    // Shown and settled before the clock starts, so the window's own first appearance is not
    // counted as part of opening a journal.
    window.show();
    QCoreApplication::processEvents();

    // Opening: the view made, laid out and drawn once.
    QList<double> openTimes;
    JournalView* view = nullptr;
    // Runs one time more than asked, 8 openings for the default 7. The last view is not deleted,
    // as the typing below needs it.
    for (int run = 0; run <= runs; ++run) {
        if (view) {
            delete view;
            view = nullptr;
            // Handles what the deletion left in the event queue before the clock restarts, so that
            // it is not charged to the next opening.
            QCoreApplication::processEvents();
        }
        clock.restart();
        view = new JournalView(
            notebook, [] {}, environment);
        layout->addWidget(view);
        // Delivers the pending layout and show events; repaint() then draws at once instead of
        // queueing an update, so both fall within the measured time.
        QCoreApplication::processEvents();
        window.repaint();
        const double time = elapsedMs(clock);
        if (run > 0) // the first run warms caches (fonts, symbols)
            openTimes << time;
    }
    std::printf("journal_entries: %d entries\n", s_entries);
    std::printf("journal_cards_built: %d cards\n", view->timeline()->builtCardCount());

    // Typing: each key goes through the field, the filter and a redraw. It
    // starts a second after the journal opened, the event loop running.
    view->state()->setShowSearch(true);
    // Lets the change take effect before the field is looked up. findChild() must find it by this
    // object name, since the result is used unchecked.
    QCoreApplication::processEvents();
    // A nested event loop, not a sleep: timers and queued work of the view go on during the
    // second, as they would for a person who pauses.
    QEventLoop pause;
    QTimer::singleShot(1000, &pause, &QEventLoop::quit);
    pause.exec();
    auto* field = view->findChild<QLineEdit*>(QStringLiteral("searchField"));
    field->setFocus();
    QList<double> keyTimes;
    // Times one key press and release. sendEvent() calls the field directly and returns when it
    // has been handled; processEvents() then runs whatever that queued, and repaint() draws the
    // result before the clock is read.
    const auto press = [&](int key, const QString& text) {
        clock.restart();
        QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier, text);
        QCoreApplication::sendEvent(field, &down);
        QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier, text);
        QCoreApplication::sendEvent(field, &up);
        QCoreApplication::processEvents();
        window.repaint();
        keyTimes << elapsedMs(clock);
    };
    // Types each query and deletes it again, so the next starts from an empty field and both
    // narrowing and widening results are measured. The four queries have 14 characters, so a round
    // is 28 keys and the default 7 rounds give 196.
    for (int round = 0; round < runs; ++round) {
        for (const QString& query : {QStringLiteral("公园"), QStringLiteral("walk"),
                                     QStringLiteral("第 99"), QStringLiteral("银杏真美")}) {
            // Key code 0 will do here, as the line edit inserts the event's text. Each character
            // of the queries is a single UTF-16 unit, so size() backspaces empty the field.
            for (const QChar c : query)
                press(0, QString(c));
            for (qsizetype i = 0; i < query.size(); ++i)
                press(Qt::Key_Backspace, QString());
        }
    }
    std::printf("search_keystrokes: %lld keys\n", static_cast<long long>(keyTimes.size()));
    // There is always a first value, as runs is at least 1. The list is still in typing order
    // here, so this is the very first key after the pause.
    std::printf("search_first_keystroke: %.2f ms\n", keyTimes.first());
    std::printf("search_keystroke_max: %.2f ms\n",
                *std::max_element(keyTimes.cbegin(), keyTimes.cend()));
    std::printf("journal_open: %.1f ms\n", median(openTimes));
    std::printf("search_keystroke: %.2f ms\n", median(keyTimes));
    return 0;
}

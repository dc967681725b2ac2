// The journal's rules: day keys and titles across zones and years, the
// timeline's order, filters, tags and days (the cached index checked against
// the plain lists), the AI chat's summary text, and the composer's state with
// posting into a real store in a temporary folder.
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include "TestSandbox.h"
#include "journal/JournalDates.h"
#include "journal/JournalEntryIndex.h"
#include "journal/JournalEntryLists.h"
#include "journal/JournalViewState.h"
#include "journal/LocalDayCounter.h"
#include "models/JournalEntry.h"
#include "models/Notebook.h"
#include "models/PhotoAsset.h"
#include "models/PhotoStorage.h"
#include "models/QuillmereSchema.h"
#include "platform/files/Paths.h"
#include "store/ModelContext.h"

namespace {

// The strings carry no offset, so fromString() reads them as local time. setTimeZone() then keeps
// the clock reading and changes only the zone: "2025-03-05T15:59:00" becomes 15:59 UTC. Converting
// with toTimeZone() would shift the hour instead.
QDateTime utc(const QString& iso) {
    QDateTime moment = QDateTime::fromString(iso, Qt::ISODateWithMs);
    moment.setTimeZone(QTimeZone::utc());
    return moment;
}

QTimeZone zone(const char* id) {
    return QTimeZone(QByteArray(id));
}

// Keeps the order of the list, so comparing the result checks the order as well as the members.
QStringList texts(const QList<JournalEntry*>& entries) {
    QStringList result;
    for (const JournalEntry* entry : entries)
        result << entry->text();
    return result;
}

// Gives one string for each day, such as "2025-03-06: today later,today early", so a single
// comparison covers the keys, the order of days and the order within a day.
QStringList sectionSummary(const QList<JournalDaySection>& sections) {
    QStringList result;
    for (const JournalDaySection& section : sections)
        result << section.key + QStringLiteral(": ") + texts(section.entries).join(u',');
    return result;
}

} // namespace

class JournalRulesTest : public QObject {
    Q_OBJECT
public:
    static void initMain() { TestSandbox::install(); }

private slots:
    void init();
    void cleanup();

    void dayKeyFollowsTheZone_data();
    void dayKeyFollowsTheZone();
    void dayLabels_data();
    void dayLabels();
    void localDaysMatchTheZone_data();
    void localDaysMatchTheZone();
    void sortedNewestFirstKeepingTies();
    void filters_data();
    void filters();
    void allTagsInCodePointOrder();
    void entriesByDayGroupsNewestFirst();
    void contextLines_data();
    void contextLines();
    void aiJournalContextTakesTheTenNewest();
    void emptyNotebookGivesEmptyLists();

    void indexMatchesThePlainLists();
    void indexFollowsChanges();
    void firstSearchFindsItsKeysMade();

    void stateStartsEmpty();
    void tagInput_data();
    void tagInput();
    void canSend_data();
    void canSend();
    void chipTapsToggleTheFilter();
    void removingAPendingPhotoDeletesIt();
    void postingCreatesAndSavesAnEntry();
    void postingNothingChangesNothing();
    void postingOnlyPhotos();

private:
    ModelContext* context() const { return m_container->mainContext(); }
    // Inserts an entry into m_notebook without saving it. Tests that need a stored state call
    // save() themselves.
    JournalEntry* add(const QString& text, const QDateTime& createdAt,
                      const QStringList& tags = {});
    // The path stays the same during a test, which lets a test close the container and open the
    // same store again.
    QString storePath() const { return m_dir->filePath(QStringLiteral("default.store")); }

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<ModelContainer> m_container;
    // Owned by the context, which took it over in init(). It is valid only as long as m_container
    // is.
    Notebook* m_notebook = nullptr;
};

void JournalRulesTest::init() {
    // Files that an earlier test left in the documents folder must not be seen by the next one.
    QDir(Paths::documentsDirectory()).removeRecursively();
    // A new folder for each test means that openContainer() starts without a store file.
    m_dir = std::make_unique<QTemporaryDir>();
    QString error;
    m_container = QuillmereSchema::openContainer(storePath(), &error);
    QVERIFY2(m_container, qPrintable(error));
    // PhotoStorage keeps this context in static state, so it has to be set for each new container
    // and cleared in cleanup().
    PhotoStorage::setModelContext(context());
    m_notebook = context()->insert(std::make_unique<Notebook>(
        QStringLiteral("日常"), QStringLiteral("FF8C00"), QStringLiteral("book.fill"), 0));
    // Saved at once, so the notebook belongs to the stored state and a later rollback() or
    // hasChanges() concerns only what the test did.
    QVERIFY(context()->save());
}

// The order matters: PhotoStorage lets go of the context first, then the container that owns the
// context and the notebook is closed, and only then is the folder with the store deleted.
void JournalRulesTest::cleanup() {
    PhotoStorage::setModelContext(nullptr);
    m_notebook = nullptr;
    m_container.reset();
    m_dir.reset();
}

// The notebook goes in through the constructor, so the entry has joined it before the context gets
// the entry. createdAt is passed twice, as creation and as edit time, so the entry does not count
// as edited.
JournalEntry* JournalRulesTest::add(const QString& text, const QDateTime& createdAt,
                                    const QStringList& tags) {
    return context()->insert(std::make_unique<JournalEntry>(text, QStringList(), tags, m_notebook,
                                                            createdAt, createdAt));
}

// --- dates ------------------------------------------------------------------

void JournalRulesTest::dayKeyFollowsTheZone_data() {
    QTest::addColumn<QDateTime>("moment");
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QString>("key");
    // 23:59 and 00:01 Shanghai time are two days; in Los Angeles both are one.
    QTest::newRow("23:59 Shanghai")
        << utc("2025-03-05T15:59:00") << QByteArray("Asia/Shanghai") << "2025-03-05";
    QTest::newRow("00:01 Shanghai")
        << utc("2025-03-05T16:01:00") << QByteArray("Asia/Shanghai") << "2025-03-06";
    // Los Angeles is eight hours behind UTC on this date, so the two instants are 07:59 and 08:01
    // of the same day.
    QTest::newRow("same instants, LA (1)")
        << utc("2025-03-05T15:59:00") << QByteArray("America/Los_Angeles") << "2025-03-05";
    QTest::newRow("same instants, LA (2)")
        << utc("2025-03-05T16:01:00") << QByteArray("America/Los_Angeles") << "2025-03-05";
    // 16:30 UTC plus eight hours is 00:30 on 1 January, so the key changes its year, month and day
    // together. The next row has the same instant in UTC.
    QTest::newRow("new year in Shanghai")
        << utc("2024-12-31T16:30:00") << QByteArray("Asia/Shanghai") << "2025-01-01";
    QTest::newRow("old year in UTC")
        << utc("2024-12-31T16:30:00") << QByteArray("UTC") << "2024-12-31";
    // Berlin is still one hour ahead at this instant, which makes it 00:30 on the 30th. The clocks
    // go forward later that night, at 01:00 UTC.
    QTest::newRow("DST night, Berlin")
        << utc("2025-03-29T23:30:00") << QByteArray("Europe/Berlin") << "2025-03-30";
    // A key has four digits for the year and two each for month and day, so 987 is written as
    // 0987.
    QTest::newRow("padded month and day")
        << utc("0987-01-02T12:00:00") << QByteArray("UTC") << "0987-01-02";
}

void JournalRulesTest::dayKeyFollowsTheZone() {
    QFETCH(QDateTime, moment);
    QFETCH(QByteArray, zone);
    QFETCH(QString, key);
    QCOMPARE(JournalDates::dayKey(moment, QTimeZone(zone)), key);
    // The way back: parsing the key must give the date that Qt itself finds for the instant in
    // that zone.
    QCOMPARE(JournalDates::parseDayKey(key), moment.toTimeZone(QTimeZone(zone)).date());
}

void JournalRulesTest::dayLabels_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QString>("label");
    const QDateTime june = utc("2025-06-01T04:00:00");
    QTest::newRow("today") << "2025-06-01" << june << QByteArray("UTC") << "今天";
    // Yesterday is found by date, not by day number: from 1 June it is 31 May.
    QTest::newRow("yesterday") << "2025-05-31" << june << QByteArray("UTC") << "昨天";
    QTest::newRow("this year") << "2025-03-05" << june << QByteArray("UTC") << "3月5日 星期三";
    // Only today and yesterday have names of their own. A day in the future gets the plain form
    // with month, day and weekday.
    QTest::newRow("tomorrow is just a date")
        << "2025-06-02" << june << QByteArray("UTC") << "6月2日 星期一";
    QTest::newRow("another year") << "2024-12-31" << june << QByteArray("UTC") << "2024年12月31日";
    // Yesterday is decided before the year is looked at. Otherwise 31 December seen from 1 January
    // would get the long form with its year.
    QTest::newRow("yesterday across the year")
        << "2024-12-31" << utc("2025-01-01T08:00:00") << QByteArray("UTC") << "昨天";
    // "Today" is the day in the device's zone: 16:30 UTC is already the 6th in Shanghai.
    QTest::newRow("today in the zone")
        << "2025-03-06" << utc("2025-03-05T16:30:00") << QByteArray("Asia/Shanghai") << "今天";
    QTest::newRow("yesterday in the zone")
        << "2025-03-05" << utc("2025-03-05T16:30:00") << QByteArray("Asia/Shanghai") << "昨天";
    QTest::newRow("same instant in UTC")
        << "2025-03-05" << utc("2025-03-05T16:30:00") << QByteArray("UTC") << "今天";
    // A key that can't be read as a date comes back unchanged. This also holds for a well-formed
    // key of a day that doesn't exist, and for the empty key.
    QTest::newRow("not a date") << "someday" << june << QByteArray("UTC") << "someday";
    QTest::newRow("no such day") << "2025-02-30" << june << QByteArray("UTC") << "2025-02-30";
    QTest::newRow("empty") << "" << june << QByteArray("UTC") << "";
}

void JournalRulesTest::dayLabels() {
    QFETCH(QString, key);
    QFETCH(QDateTime, now);
    QFETCH(QByteArray, zone);
    QFETCH(QString, label);
    QCOMPARE(JournalDates::dayLabel(key, now, QTimeZone(zone)), label);
}

void JournalRulesTest::localDaysMatchTheZone_data() {
    QTest::addColumn<QByteArray>("zone");
    // The zones include offsets that are not whole hours (Kolkata, Chatham) and a clock change of
    // only half an hour (Lord Howe), where arithmetic in full hours would fail.
    for (const char* id :
         {"UTC", "Asia/Shanghai", "Asia/Kolkata", "Europe/Berlin", "America/New_York",
          "America/Sao_Paulo", "Australia/Lord_Howe", "Pacific/Apia", "Pacific/Chatham"})
        QTest::newRow(id) << QByteArray(id);
}

void JournalRulesTest::localDaysMatchTheZone() {
    QFETCH(QByteArray, zone);
    const QTimeZone timeZone(zone);
    // An id that the system's zone data lacks gives an invalid zone. Stopping here makes that the
    // visible cause, not thousands of wrong dates.
    QVERIFY(timeZone.isValid());
    // Instants every 97 minutes, newest first as the timeline asks, across
    // DST changes, Samoa's skipped day (2011-12-30) and midnight transitions.
    const qint64 start = utc("2012-06-01T00:00:00").toMSecsSinceEpoch();
    // 97 minutes don't divide a day evenly, so the time of day keeps shifting. 20000 steps are
    // about 1347 days, which reaches back to September 2008.
    const qint64 step = 97 * 60 * 1000;
    // One counter answers both loops, so anything it keeps from one call and wrongly uses for the
    // next would show up.
    LocalDayCounter counter(timeZone);
    for (qint64 i = 0; i < 20000; ++i) {
        const qint64 moment = start - i * step;
        // The reference is Qt's full conversion, done anew for each instant.
        const QDate expected =
            QDateTime::fromMSecsSinceEpoch(moment, QTimeZone::utc()).toTimeZone(timeZone).date();
        QCOMPARE(counter.date(moment), expected);
    }
    // And in no particular order.
    QRandomGenerator random(3);
    for (int i = 0; i < 2000; ++i) {
        // The second random part adds up to 59999 milliseconds, so these instants don't fall on
        // whole minutes as those of the first loop do.
        const qint64 moment =
            start - qint64(random.bounded(20000)) * step + qint64(random.bounded(60000));
        QCOMPARE(
            counter.date(moment),
            QDateTime::fromMSecsSinceEpoch(moment, QTimeZone::utc()).toTimeZone(timeZone).date());
    }
}

// --- lists ------------------------------------------------------------------

void JournalRulesTest::sortedNewestFirstKeepingTies() {
    const QDateTime noon = utc("2025-03-05T12:00:00");
    // The three entries at noon are added with others between them, so their order in the result
    // can't come from simply standing next to each other.
    add("b1", noon);
    add("old", noon.addDays(-1));
    add("b2", noon);
    add("new", noon.addSecs(60));
    add("b3", noon);
    // Ties keep the notebook's order.
    const QList<JournalEntry*> sorted = JournalEntryLists::sortedEntries(m_notebook->entries());
    QCOMPARE(texts(sorted), (QStringList{"new", "b1", "b2", "b3", "old"}));
    // Filtering keeps the order it is given, ties included.
    QCOMPARE(texts(JournalEntryLists::filteredEntries(sorted, std::nullopt, "b")),
             (QStringList{"b1", "b2", "b3"}));
}

void JournalRulesTest::filters_data() {
    QTest::addColumn<QString>("tag");
    QTest::addColumn<QString>("search");
    QTest::addColumn<QStringList>("expected");
    // A null string stands for "no filter" and becomes std::nullopt in filters(). An empty string
    // would be a tag to look for.
    const QString none; // no tag filter
    QTest::newRow("nothing") << none << "" << QStringList{"e1", "e2", "e3", "e4", "e5"};
    // e1 matches inside "Homework", e2 by its text "WORK" and e4 only by its tag, so the search
    // covers parts of words and tags in either case.
    QTest::newRow("search ignores case, text and tags")
        << none << "Work" << QStringList{"e1", "e2", "e4"};
    // The stored tag is "work". The tag filter, unlike the search, minds the case and finds
    // nothing.
    QTest::newRow("tag filter is exact") << "Work"
                                         << "" << QStringList{};
    QTest::newRow("tag filter") << "work"
                                << "" << QStringList{"e2", "e4"};
    // e2 and e4 have the tag, but only e2 has "day" in its text.
    QTest::newRow("both must match") << "work"
                                     << "day" << QStringList{"e2"};
    QTest::newRow("tag set, no match") << "work"
                                       << "zebra" << QStringList{};
    // The search text is not trimmed: two spaces match only e3, which has two in a row.
    QTest::newRow("spaces still filter") << none << "  " << QStringList{"e3"};
    QTest::newRow("part of a tag") << none << "ide" << QStringList{"e4"};
    QTest::newRow("Chinese") << none << "咖啡" << QStringList{"e5"};
}

void JournalRulesTest::filters() {
    QFETCH(QString, tag);
    QFETCH(QString, search);
    QFETCH(QStringList, expected);
    const QDateTime start = utc("2025-03-05T12:00:00");
    // The text names the entry first; what follows is what the filters see.
    add("e1 Homework done", start);
    // Each entry is one second older than the one before, so the sorted list runs from e1 to e5
    // and the expected names can be given in that order.
    add("e2 the WORK day", start.addSecs(-1), {"work"});
    add("e3 two  spaces", start.addSecs(-2), {"misc"});
    add("e4 plain", start.addSecs(-3), {"idea", "work"});
    add("e5 喝咖啡", start.addSecs(-4), {"生活"});
    const std::optional<QString> selected = tag.isNull() ? std::nullopt : std::optional(tag);
    const QList<JournalEntry*> sorted = JournalEntryLists::sortedEntries(m_notebook->entries());
    QStringList names;
    // The first word of each text is its name, so "e2 the WORK day" becomes "e2".
    for (const QString& text : texts(JournalEntryLists::filteredEntries(sorted, selected, search)))
        names << text.section(u' ', 0, 0);
    QCOMPARE(names, expected);

    JournalEntryIndex index(m_notebook);
    // Compares pointers, so the index has to return the same entries in the same order, not just
    // equal texts.
    QCOMPARE(index.filteredEntries(selected, search),
             JournalEntryLists::filteredEntries(sorted, selected, search));
}

void JournalRulesTest::allTagsInCodePointOrder() {
    const QDateTime start = utc("2025-03-05T12:00:00");
    add("x", start, {"b", "a"});
    add("y", start, {"b"});
    // "b" is on both entries but is listed once.
    QCOMPARE(JournalEntryLists::allTags(JournalEntryLists::sortedEntries(m_notebook->entries())),
             (QStringList{"a", "b"}));

    // U+FF5A comes before U+1F600 by code point, though its UTF-16 unit is larger.
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");
    const QString fullwidth = QString::fromUtf8("\xEF\xBD\x9A");
    add("z", start, {emoji, fullwidth, "B", "旅行"});
    // "B" comes before "a" because the order goes by code point and ignores neither case nor
    // language.
    const QStringList expected{"B", "a", "b", "旅行", fullwidth, emoji};
    QCOMPARE(JournalEntryLists::allTags(JournalEntryLists::sortedEntries(m_notebook->entries())),
             expected);
    JournalEntryIndex index(m_notebook);
    QCOMPARE(index.allTags(), expected);
}

void JournalRulesTest::entriesByDayGroupsNewestFirst() {
    add("yesterday late", utc("2025-03-05T15:59:00")); // 23:59 Shanghai
    add("today early", utc("2025-03-05T16:01:00"));    // 00:01 Shanghai
    // Noon on the 6th in Shanghai, but 20:00 on the 5th in Los Angeles. That is why three entries
    // share one day in the second list.
    add("today later", utc("2025-03-06T04:00:00"));
    add("last year", utc("2024-12-31T10:00:00"));
    const QList<JournalEntry*> sorted = JournalEntryLists::sortedEntries(m_notebook->entries());

    const QStringList shanghai{"2025-03-06: today later,today early", "2025-03-05: yesterday late",
                               "2024-12-31: last year"};
    QCOMPARE(sectionSummary(JournalEntryLists::entriesByDay(sorted, zone("Asia/Shanghai"))),
             shanghai);
    // Another zone, other days.
    const QStringList losAngeles{"2025-03-05: today later,today early,yesterday late",
                                 "2024-12-31: last year"};
    QCOMPARE(sectionSummary(JournalEntryLists::entriesByDay(sorted, zone("America/Los_Angeles"))),
             losAngeles);

    JournalEntryIndex index(m_notebook);
    QCOMPARE(sectionSummary(index.entriesByDay(index.sortedEntries(), zone("Asia/Shanghai"))),
             shanghai);
    // The same index is asked again for another zone, so it must not answer with the days it
    // worked out for Shanghai.
    QCOMPARE(sectionSummary(index.entriesByDay(index.sortedEntries(), zone("America/Los_Angeles"))),
             losAngeles);
}

void JournalRulesTest::contextLines_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("tags");
    QTest::addColumn<QString>("line");
    // The tags stand in their own brackets after the time, in stored order. Without tags the inner
    // brackets and their space are left out, as the next row shows.
    QTest::newRow("tags") << "Hello" << QStringList{"work", "idea"}
                          << "[3月5日 14:30 [work, idea]] Hello";
    QTest::newRow("no tags") << "Hello" << QStringList{} << "[3月5日 14:30] Hello";
    // Neither the spaces at the ends nor the blank line are trimmed, so the line has three spaces
    // after the bracket: one from the format and two from the text.
    QTest::newRow("kept as stored")
        << "  # 标题\n\n第二段 " << QStringList{"a"} << "[3月5日 14:30 [a]]   # 标题\n\n第二段 ";
    QTest::newRow("empty text") << "" << QStringList{} << "[3月5日 14:30] ";
    // The text is cut after 200 characters, and nothing is added to mark the cut.
    QTest::newRow("300 characters, 200 kept")
        << QString(300, u'字') << QStringList{} << "[3月5日 14:30] " + QString(200, u'字');
    // A family emoji is one character of seven code points.
    const QString family = QString::fromUtf8("\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80"
                                             "\x8D\xF0\x9F\x91\xA7");
    // One family takes eight UTF-16 units, so a cut at a QString length of 200 would keep only 25
    // of them. The expected line keeps 200 whole families out of 201.
    QString many;
    for (int i = 0; i < 201; ++i)
        many += family;
    QString kept;
    for (int i = 0; i < 200; ++i)
        kept += family;
    QTest::newRow("emoji count once") << many << QStringList{} << "[3月5日 14:30] " + kept;
    // Text of exactly the maximum length stays whole.
    QTest::newRow("exactly 200") << QString(200, u'a') << QStringList{}
                                 << "[3月5日 14:30] " + QString(200, u'a');
}

void JournalRulesTest::contextLines() {
    QFETCH(QString, text);
    QFETCH(QStringList, tags);
    QFETCH(QString, line);
    // 14:30 on 5 March in Shanghai.
    JournalEntry* entry = add(text, utc("2025-03-05T06:30:00"), tags);
    QCOMPARE(JournalEntryLists::contextLine(*entry, zone("Asia/Shanghai")), line);
}

void JournalRulesTest::aiJournalContextTakesTheTenNewest() {
    const QDateTime start = utc("2025-03-05T06:30:00");
    // Entry 0 is the oldest at 06:30 and entry 10 the newest at 06:40. The ten newest are
    // therefore 10 down to 1, and entry 0 is left out.
    for (int i = 0; i < 11; ++i)
        add(QStringLiteral("entry %1").arg(i), start.addSecs(60 * i),
            i == 10 ? QStringList{"x"} : QStringList{});
    const QString context = JournalEntryLists::aiJournalContext(
        JournalEntryLists::sortedEntries(m_notebook->entries()), QTimeZone::utc());
    // Splitting at blank lines gives one piece for each entry only because none of these texts
    // contains a blank line.
    const QStringList lines = context.split(QStringLiteral("\n\n"));
    QCOMPARE(lines.size(), 10);
    QCOMPARE(lines.first(), QStringLiteral("[3月5日 06:40 [x]] entry 10"));
    QCOMPARE(lines.last(), QStringLiteral("[3月5日 06:31] entry 1"));
    // The blank line stands between entries, not after the last one.
    QVERIFY(!context.endsWith(u'\n'));
}

void JournalRulesTest::emptyNotebookGivesEmptyLists() {
    const QList<JournalEntry*> sorted = JournalEntryLists::sortedEntries(m_notebook->entries());
    QVERIFY(sorted.isEmpty());
    // A tag and a search text are both given, so the filter really has something to look for in
    // the empty list.
    QVERIFY(JournalEntryLists::filteredEntries(sorted, QString("a"), "b").isEmpty());
    QVERIFY(JournalEntryLists::allTags(sorted).isEmpty());
    QVERIFY(JournalEntryLists::entriesByDay(sorted, QTimeZone::utc()).isEmpty());
    QCOMPARE(JournalEntryLists::aiJournalContext(sorted, QTimeZone::utc()), QString());
    JournalEntryIndex index(m_notebook);
    QVERIFY(index.sortedEntries().isEmpty());
    QVERIFY(index.allTags().isEmpty());
    // An index without a notebook behaves like one of an empty notebook.
    JournalEntryIndex noNotebook(nullptr);
    QVERIFY(noNotebook.sortedEntries().isEmpty());
    QVERIFY(noNotebook.entriesByDay(noNotebook.sortedEntries(), QTimeZone::utc()).isEmpty());
}

// --- the cached index against the plain lists ----------------------------------

void JournalRulesTest::indexMatchesThePlainLists() {
    // A fixed seed gives the same 600 entries on each run.
    QRandomGenerator random(7);
    const QStringList words{"Work", "咖啡", "idea", "散步", "  ", "WORK", "a", "b"};
    const QStringList tagPool{"work", "idea", "Work", "生活", "b"};
    const QDateTime start = utc("2025-01-01T00:00:00");
    for (int i = 0; i < 600; ++i) {
        QStringList text, tags;
        // Counts down to zero inclusive, so a text has one to four words. The tag loop stops
        // before zero and gives none to two tags, which may be the same tag twice.
        for (int w = int(random.bounded(4)); w >= 0; --w)
            text << words[int(random.bounded(words.size()))];
        for (int t = int(random.bounded(3)); t > 0; --t)
            tags << tagPool[int(random.bounded(tagPool.size()))];
        // Many ties (minutes repeat), over two years of DST changes.
        add(text.join(u' '), start.addSecs(1800 * qint64(random.bounded(35000))), tags);
    }
    JournalEntryIndex index(m_notebook);
    const QList<JournalEntry*> sorted = JournalEntryLists::sortedEntries(m_notebook->entries());
    // Pointers are compared, so entries with equal times must also come in the same order from
    // both.
    QCOMPARE(index.sortedEntries(), sorted);
    QCOMPARE(index.allTags(), JournalEntryLists::allTags(sorted));
    // Covers no search, other letter case, spaces only, part of a Chinese word and a text that no
    // entry has. Each is combined with each tag below, including one that no entry carries.
    for (const QString& search : {QString(), QString("work"), QString("  "), QString("咖"),
                                  QString("IDEA"), QString("zzz")}) {
        for (const std::optional<QString>& tag :
             {std::optional<QString>(), std::optional<QString>("work"),
              std::optional<QString>("Work"), std::optional<QString>("none")}) {
            const QList<JournalEntry*> filtered =
                JournalEntryLists::filteredEntries(sorted, tag, search);
            QCOMPARE(index.filteredEntries(tag, search), filtered);
            for (const char* id : {"Asia/Shanghai", "America/New_York", "Australia/Lord_Howe"}) {
                const QList<JournalDaySection> days =
                    JournalEntryLists::entriesByDay(filtered, zone(id));
                QCOMPARE(index.entriesByDay(filtered, zone(id)), days);
                // Starts at a value that can't be a count, so filteredDays() has to write it even
                // when nothing matches and the answer is 0.
                qsizetype count = -1;
                // filteredDays() filters and groups in one call and must give what the two
                // separate steps give.
                QCOMPARE(index.filteredDays(tag, search, zone(id), &count), days);
                QCOMPARE(count, filtered.size());
            }
        }
    }
}

void JournalRulesTest::indexFollowsChanges() {
    const QDateTime start = utc("2025-03-05T06:00:00");
    JournalEntry* a = add("alpha", start, {"x"});
    JournalEntry* b = add("beta", start.addSecs(-3600));
    JournalEntryIndex index(m_notebook);
    QSignalSpy changed(&index, &JournalEntryIndex::changed);
    // Asking before the first change makes the index work out its lists, so the checks below would
    // notice results that were kept too long.
    QCOMPARE(texts(index.sortedEntries()), (QStringList{"alpha", "beta"}));

    b->setText("Gamma");
    // Only that the signal came is checked here, not how often.
    QVERIFY(!changed.isEmpty());
    QCOMPARE(texts(index.filteredEntries(std::nullopt, "gam")), QStringList{"Gamma"});
    b->setTags({"y"});
    QCOMPARE(index.allTags(), (QStringList{"x", "y"}));
    QCOMPARE(texts(index.filteredEntries(QString("y"), "")), QStringList{"Gamma"});
    // beta was the older of the two. A new creation date has to move it to the front and also put
    // it under another day.
    b->setCreatedAt(start.addDays(1));
    QCOMPARE(texts(index.sortedEntries()), (QStringList{"Gamma", "alpha"}));
    QCOMPARE(index.entriesByDay(index.sortedEntries(), QTimeZone::utc()).first().key,
             QStringLiteral("2025-03-06"));

    changed.clear();
    JournalEntry* d = add("delta", start.addDays(2), {"z"});
    // One insertion gives exactly one signal, although the entry joins the notebook and is
    // inserted in two steps.
    QCOMPARE(changed.size(), 1);
    QCOMPARE(texts(index.sortedEntries()), (QStringList{"delta", "Gamma", "alpha"}));
    QCOMPARE(index.allTags(), (QStringList{"x", "y", "z"}));
    // Joined the notebook before it was inserted, and followed since.
    d->setText("Delta two");
    QCOMPARE(texts(index.filteredEntries(std::nullopt, "two")), QStringList{"Delta two"});
    // A rollback puts the saved text back; the search sees it again.
    QVERIFY(context()->save());
    b->setText("Omega");
    QVERIFY(index.filteredEntries(std::nullopt, "gam").isEmpty());
    changed.clear();
    context()->rollback();
    // The setter isn't called in a rollback, yet the index has to announce the change, or its view
    // would go on showing "Omega".
    QVERIFY(!changed.isEmpty());
    QCOMPARE(texts(index.filteredEntries(std::nullopt, "gam")), QStringList{"Gamma"});
    context()->remove(a);
    QCOMPARE(texts(index.sortedEntries()), (QStringList{"Delta two", "Gamma"}));
    // Tag "x" was only on the removed entry, so it disappears from the list with it.
    QCOMPARE(index.allTags(), (QStringList{"y", "z"}));
    // A deleted entry no longer reaches the index.
    changed.clear();
    // The pointer is used after remove(), so this relies on the object living on until then.
    a->setText("ghost");
    QVERIFY(changed.isEmpty());
}

// The first search costs no more than the next: the lower-cased keys are
// made on a worker as soon as the event loop runs after the index is made, so
// a search lower-cases only what changed since (here one entry edited while
// the worker ran).
void JournalRulesTest::firstSearchFindsItsKeysMade() {
    const QDateTime start = utc("2025-01-01T00:00:00");
    QList<JournalEntry*> entries;
    // Enough entries to give the worker some real work. The tags repeat from Tag0 to Tag4, so each
    // one is on 600 entries.
    for (int i = 0; i < 3000; ++i)
        entries << add(QStringLiteral("Entry %1 ÄÖ Straße").arg(i), start.addSecs(60 * i),
                       {QStringLiteral("Tag%1").arg(i % 5)});
    QVERIFY(context()->save());
    JournalEntryIndex index(m_notebook);
    // The spy is made before the event loop runs again, so it can't miss the signal even if the
    // keys are ready quickly.
    QSignalSpy ready(&index, &JournalEntryIndex::searchKeysReady);
    // Queued after the index's own start, so the worker has its copies.
    QMetaObject::invokeMethod(
        this, [&] { entries[7]->setText(QStringLiteral("Edited MEANWHILE")); },
        Qt::QueuedConnection);
    // wait() runs the event loop, which starts the worker and delivers the queued edit. It gives
    // up after 20 seconds.
    QVERIFY(ready.wait(20000));

    // The worker copied the old text of entry 7, so its key for that entry is out of date. The
    // search must find the new text.
    QCOMPARE(texts(index.filteredEntries(std::nullopt, QStringLiteral("meanwhile"))),
             QStringList{"Edited MEANWHILE"});
    // Only the edited entry needed a new key. The other 2999 came from the worker.
    QCOMPARE(index.searchKeysMadeBySearches(), 1);
    const QList<JournalEntry*> sorted = JournalEntryLists::sortedEntries(m_notebook->entries());
    // The results are compared with the plain lists, not with fixed ones. "entry 29", for example,
    // fits 29, 290 to 299 and 2900 to 2999, which are 111 entries.
    for (const QString& search : {QStringLiteral("äö"), QStringLiteral("entry 29"),
                                  QStringLiteral("tag3"), QStringLiteral("STRASSE")}) {
        QCOMPARE(index.filteredEntries(std::nullopt, search),
                 JournalEntryLists::filteredEntries(sorted, std::nullopt, search));
    }
    // Still 1: the key made by the first search is kept, and the four searches above made no more.
    QCOMPARE(index.searchKeysMadeBySearches(), 1);
}

// --- composer state ---------------------------------------------------------------

void JournalRulesTest::stateStartsEmpty() {
    // The state takes the current time when it is made. Reading the clock before and after gives
    // the limits that jumpToDate() has to lie between.
    const QDateTime before = QDateTime::currentDateTime();
    JournalViewState state;
    const QDateTime after = QDateTime::currentDateTime();
    QCOMPARE(state.inputText(), QString());
    QVERIFY(state.inputTags().isEmpty());
    QCOMPARE(state.tagInput(), QString());
    QVERIFY(state.pendingPhotos().isEmpty());
    QVERIFY(!state.isLoadingPhotos());
    QVERIFY(!state.showSettings());
    QVERIFY(!state.showAIChat());
    QVERIFY(!state.showSearch());
    QCOMPARE(state.searchText(), QString());
    QVERIFY(!state.editingEntry());
    QVERIFY(!state.selectedTag());
    QVERIFY(!state.postSuccess());
    QVERIFY(!state.inputExpanded());
    QVERIFY(!state.showDatePicker());
    QVERIFY(state.jumpToDate() >= before && state.jumpToDate() <= after);
    QVERIFY(!state.showTagInput());
    QVERIFY(!state.showCamera());
    QVERIFY(!state.showFeedbackMail());
    QVERIFY(!state.canSend());
}

void JournalRulesTest::tagInput_data() {
    QTest::addColumn<QStringList>("tags");
    QTest::addColumn<QString>("input");
    QTest::addColumn<bool>("canAdd");
    QTest::addColumn<QStringList>("after");
    QTest::newRow("trimmed and lower-cased")
        << QStringList{} << "  Work\t" << true << QStringList{"work"};
    // canAddTag() looks only at whether something is left after trimming, so it is true here.
    // addTag() is what prevents the duplicate, after lower-casing.
    QTest::newRow("already there") << QStringList{"work"} << "WORK" << true << QStringList{"work"};
    QTest::newRow("appended in order") << QStringList{"b"} << "a" << true << QStringList{"b", "a"};
    QTest::newRow("only spaces") << QStringList{"b"} << "   " << false << QStringList{"b"};
    QTest::newRow("empty") << QStringList{} << "" << false << QStringList{};
    // Spaces and tabs at the ends are removed, as in the first row, but a line break is not.
    QTest::newRow("newline is kept") << QStringList{} << "a\n" << true << QStringList{"a\n"};
    QTest::newRow("inner space kept")
        << QStringList{} << " Two Words " << true << QStringList{"two words"};
    QTest::newRow("Chinese") << QStringList{} << " 旅行 " << true << QStringList{"旅行"};
}

void JournalRulesTest::tagInput() {
    QFETCH(QStringList, tags);
    QFETCH(QString, input);
    QFETCH(bool, canAdd);
    QFETCH(QStringList, after);
    JournalViewState state;
    state.setInputTags(tags);
    state.setTagInput(input);
    // Has to be read before addTag(), which empties the input.
    QCOMPARE(state.canAddTag(), canAdd);
    state.addTag();
    QCOMPARE(state.inputTags(), after);
    QCOMPARE(state.tagInput(), QString()); // emptied in every case

    // For an empty list value(0) is an empty string, so this also checks that removing a tag that
    // isn't there does nothing. Otherwise the first tag goes and the rest keep their order.
    state.removeTag(after.value(0));
    QCOMPARE(state.inputTags(), after.mid(1));
}

void JournalRulesTest::canSend_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("photos");
    QTest::addColumn<bool>("canSend");
    QTest::newRow("empty") << "" << QStringList{} << false;
    // Here line breaks count as blank too, unlike at the ends of a tag.
    QTest::newRow("spaces and breaks") << " \n\t \n" << QStringList{} << false;
    QTest::newRow("text") << " a " << QStringList{} << true;
    // A photo is enough without text.
    QTest::newRow("a photo") << "" << QStringList{"p.jpg"} << true;
    QTest::newRow("ideographic space only") << QString(u'\u3000') << QStringList{} << false;
}

void JournalRulesTest::canSend() {
    QFETCH(QString, text);
    QFETCH(QStringList, photos);
    QFETCH(bool, canSend);
    JournalViewState state;
    QSignalSpy changed(&state, &JournalViewState::canSendChanged);
    state.setInputText(text);
    state.setPendingPhotos(photos);
    QCOMPARE(state.canSend(), canSend);
    // A new state can't send, so the signal comes once when that turns true and not at all when it
    // stays false. Setting the text and the photos must not each send one.
    QCOMPARE(changed.size(), canSend ? 1 : 0);
}

void JournalRulesTest::chipTapsToggleTheFilter() {
    JournalViewState state;
    // Tapping the selected tag clears the filter, and tapping another one replaces it without a
    // step in between.
    state.toggleSelectedTag("a");
    QCOMPARE(state.selectedTag(), std::optional<QString>("a"));
    state.toggleSelectedTag("b"); // moves in one tap
    QCOMPARE(state.selectedTag(), std::optional<QString>("b"));
    state.toggleSelectedTag("B"); // exact comparison
    QCOMPARE(state.selectedTag(), std::optional<QString>("B"));
    state.toggleSelectedTag("B");
    QVERIFY(!state.selectedTag());
}

void JournalRulesTest::removingAPendingPhotoDeletesIt() {
    // savePhoto() returns the file name, which is also the id of the PhotoAsset it records in the
    // context set by init().
    const QString first = PhotoStorage::savePhoto("jpeg-1", "jpg").value();
    const QString second = PhotoStorage::savePhoto("jpeg-2", "jpg").value();
    JournalViewState state;
    state.appendPendingPhoto(first);
    state.appendPendingPhoto(second);
    QCOMPARE(state.pendingPhotos(), (QStringList{first, second}));
    // This removes three things, which the lines below check in turn: the name in the composer,
    // the file and its PhotoAsset.
    state.removePendingPhoto(first);
    QCOMPARE(state.pendingPhotos(), QStringList{second});
    // Gone at once, though no entry was ever posted.
    QVERIFY(!QFile::exists(PhotoStorage::photosDirectory() + '/' + first));
    QCOMPARE(context()->fetch<PhotoAsset>()->size(), 1);
    // The remaining asset must be the second photo's, so the removal went by name.
    QCOMPARE(context()->fetch<PhotoAsset>()->first()->id(), second);
}

void JournalRulesTest::postingCreatesAndSavesAnEntry() {
    const QString photo = PhotoStorage::savePhoto("jpeg", "jpg").value();
    JournalViewState state;
    state.setInputExpanded(true);
    state.setShowTagInput(true);
    state.setInputText("  \n第一段\n\n第二段 \n");
    // Typed but not added with addTag(), so it must not become a tag of the entry. It is still
    // cleared after posting.
    state.setTagInput("leftover");
    state.setInputTags({"work", "idea"});
    state.appendPendingPhoto(photo);
    // Set to true only to show later that posting doesn't reset it.
    state.setLoadingPhotos(true);
    const QDateTime now = utc("2025-03-05T06:30:00.123");

    JournalEntry* entry = state.postEntry(context(), m_notebook, now);
    QVERIFY(entry);
    // Blanks and line breaks are trimmed at both ends, while the blank line between the paragraphs
    // stays.
    QCOMPARE(entry->text(), QStringLiteral("第一段\n\n第二段"));
    QCOMPARE(entry->photoFileNames(), QStringList{photo});
    QCOMPARE(entry->tags(), (QStringList{"work", "idea"}));
    QVERIFY(entry->comments().isEmpty());
    QVERIFY(entry->aiReflectText().isEmpty());
    // The moment passed in is used for both times, milliseconds included, so the new entry doesn't
    // count as edited.
    QCOMPARE(entry->createdAt(), now);
    QCOMPARE(entry->updatedAt(), entry->createdAt());
    QVERIFY(!entry->isEdited());
    QCOMPARE(entry->notebook(), m_notebook);
    QVERIFY(m_notebook->entries().contains(entry));
    // postEntry() saves by itself; the caller has no save() to add.
    QVERIFY(!context()->hasChanges()); // saved

    // The composer is empty and folded; the photo import is left alone.
    QCOMPARE(state.inputText(), QString());
    QCOMPARE(state.tagInput(), QString());
    QVERIFY(state.inputTags().isEmpty());
    QVERIFY(state.pendingPhotos().isEmpty());
    QVERIFY(!state.inputExpanded());
    QVERIFY(!state.showTagInput());
    QVERIFY(state.isLoadingPhotos());

    // On disk, as posted.
    m_container.reset();
    QString error;
    m_container = QuillmereSchema::openContainer(storePath(), &error);
    const QList<JournalEntry*> stored = context()->fetch<JournalEntry>().value();
    QCOMPARE(stored.size(), 1);
    QCOMPARE(stored.first()->text(), QStringLiteral("第一段\n\n第二段"));
    QCOMPARE(stored.first()->createdAt(), stored.first()->updatedAt());
    QCOMPARE(stored.first()->notebook()->name(), QStringLiteral("日常"));
    QCOMPARE(stored.first()->tags(), (QStringList{"work", "idea"}));
}

void JournalRulesTest::postingNothingChangesNothing() {
    JournalViewState state;
    state.setInputExpanded(true);
    state.setInputText(" \n ");
    state.setInputTags({"tag"});
    // Blank text without a photo returns null. The composer keeps its text, tags and unfolded
    // state, so what was typed isn't lost.
    QVERIFY(!state.postEntry(context(), m_notebook, QDateTime::currentDateTimeUtc()));
    QVERIFY(m_notebook->entries().isEmpty());
    QCOMPARE(state.inputText(), QStringLiteral(" \n "));
    QCOMPARE(state.inputTags(), QStringList{"tag"});
    QVERIFY(state.inputExpanded());
    // A notebook deleted meanwhile takes no entries.
    state.setInputText("text");
    // Now the text would be valid, so the removed notebook is the only reason for the refusal.
    context()->remove(m_notebook);
    QVERIFY(!state.postEntry(context(), m_notebook, QDateTime::currentDateTimeUtc()));
    QCOMPARE(state.inputText(), QStringLiteral("text"));
}

void JournalRulesTest::postingOnlyPhotos() {
    JournalViewState state;
    state.setInputText("  ");
    // The name is only stored with the entry. No file of that name was saved, and posting doesn't
    // ask for one.
    state.appendPendingPhoto("a.jpg");
    JournalEntry* entry = state.postEntry(context(), m_notebook, QDateTime::currentDateTimeUtc());
    QVERIFY(entry);
    // The blanks are trimmed away, so the entry has empty text and is carried by its photo alone.
    QCOMPARE(entry->text(), QString(""));
    QCOMPARE(entry->photoFileNames(), QStringList{"a.jpg"});
}

// No test here needs windows, so a core application is enough. It still has the event loop that
// firstSearchFindsItsKeysMade() waits on.
QTEST_GUILESS_MAIN(JournalRulesTest)
#include "tst_journalrules.moc"

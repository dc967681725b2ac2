/*
 * Turns local clock times of recent days into UTC and adds sample entries at those moments to the
 * caller's fixture. Since the dates follow the current day, the entries keep their distance from
 * today whenever a test runs.
 */
#include "SampleJournal.h"

#include "JournalFixture.h"

namespace SampleJournal {

// The time is read in the local zone first, so at UTC+8 07:40 today becomes 23:40 UTC of the day
// before.
QDateTime todayAt(int hour, int minute) {
    return QDateTime(QDate::currentDate(), QTime(hour, minute)).toUTC();
}

QDateTime daysAgo(int days, int hour) {
    return QDateTime(QDate::currentDate().addDays(-days), QTime(hour, 0)).toUTC();
}

void addTo(JournalFixture& journal) {
    journal.addEntry(QString::fromUtf8("早上在公园跑了五公里，空气很好，**心情**也不错。"), {},
                     {"运动", "晨跑"}, {}, todayAt(7, 40));
    journal.addEntry(QString::fromUtf8("下午和朋友喝咖啡，聊了很多关于工作和未来的打算。"),
                     {journal.addPhoto(640, 420)}, {"朋友"}, {}, todayAt(15, 10));
    journal.addEntry(QString::fromUtf8("# 读书\n读完了《百年孤独》的第三章。"), {}, {"读书"}, {},
                     daysAgo(1, 21));
    journal.addEntry(QString::fromUtf8("晚上整理照片，发现去年秋天拍的银杏真美。"), {}, {}, {},
                     daysAgo(5, 22));
    // Always falls in the previous calendar year, at least 365 days back.
    journal.addEntry(QString::fromUtf8("新年第一天。"), {}, {}, {},
                     QDateTime(QDate(QDate::currentDate().year() - 1, 1, 1), QTime(9, 0)).toUTC());
}

} // namespace SampleJournal

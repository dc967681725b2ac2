#pragma once

#include <QDate>
#include <QWidget>

#include "theme/AppTheme.h"

class QCalendarWidget;
class QPushButton;

// The jump-to-date sheet: "选择日期" with "取消", over a month calendar that
// opens on the given date. Choosing a day reports it; the journal does the
// jump and closes the sheet.
class JournalDatePickerSheet : public QWidget {
    Q_OBJECT
public:
    JournalDatePickerSheet(const QDate& date, const AppTheme& theme, QWidget* parent = nullptr);

    QCalendarWidget* calendar() const { return m_calendar; }
    // Chooses a day as a tap on the calendar does.
    void choose(const QDate& date);

signals:
    void datePicked(const QDate& date);
    void cancelled();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void writeMonthHeaderInChinese();

    AppTheme m_theme;
    QCalendarWidget* m_calendar;
    QPushButton* m_cancelButton;
};

/*
 * Shows a month calendar under a bar with a title and a cancel button, and turns user input into
 * two signals. The constructor builds the widgets, applies the theme's colours once and connects
 * the calendar; there is no later restyling. A clicked or activated day goes through choose(),
 * which selects it and emits datePicked, while the button is wired straight to cancelled. The
 * sheet does not close itself, so its owner must react to both signals. The calendar's own month
 * header is rewritten after each page change, because the calendar refills it with its own text.
 */
#include "journal/ui/JournalDatePickerSheet.h"

#include <QBoxLayout>
#include <QCalendarWidget>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPushButton>
#include <QTextCharFormat>
#include <QToolButton>
#include <QVBoxLayout>

#include "platform/AppLocale.h"
#include "platform/style/StyleSheetColor.h"
#include "platform/style/TextStyle.h"
#include "platform/ui/painted/Painting.h"
#include "platform/ui/painted/SystemSymbols.h"

JournalDatePickerSheet::JournalDatePickerSheet(const QDate& date, const AppTheme& theme,
                                               QWidget* parent)
    : QWidget(parent), m_theme(theme) {
    setObjectName(QStringLiteral("datePickerSheet"));

    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("navigationBar"));
    m_cancelButton = new QPushButton(QStringLiteral("取消"), bar);
    m_cancelButton->setObjectName(QStringLiteral("cancelButton"));
    m_cancelButton->setFont(Fonts::font(TextStyle::body));
    m_cancelButton->setCursor(Qt::PointingHandCursor);
    // Without this, a push button inside a dialog could become the one that Return presses.
    m_cancelButton->setAutoDefault(false);
    connect(m_cancelButton, &QPushButton::clicked, this, &JournalDatePickerSheet::cancelled);
    auto* title = new QLabel(QStringLiteral("选择日期"), bar);
    title->setObjectName(QStringLiteral("navigationTitle"));
    title->setFont(Fonts::font(TextStyle::headline));
    title->setAlignment(Qt::AlignCenter);
    auto* barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(16, 10, 16, 10);
    // The button's natural width is used twice: as its minimum width here and as the blank on the
    // right. With a width of 40, the title sits between 16 + 40 on the left and 40 + 16 on the
    // right.
    const int side = m_cancelButton->sizeHint().width();
    m_cancelButton->setMinimumWidth(side);
    barLayout->addWidget(m_cancelButton, 0, Qt::AlignLeft);
    barLayout->addWidget(title, 1);
    barLayout->addSpacing(side); // keeps the title centred

    m_calendar = new QCalendarWidget(this);
    m_calendar->setObjectName(QStringLiteral("datePicker"));
    m_calendar->setAccessibleName(QStringLiteral("跳转到日期"));
    m_calendar->setLocale(AppLocale::chinese());
    m_calendar->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    m_calendar->setHorizontalHeaderFormat(QCalendarWidget::ShortDayNames);
    m_calendar->setGridVisible(false);
    m_calendar->setSelectedDate(date);
    m_calendar->setFont(Fonts::system(17));
    // A mouse click arrives as clicked and the Return key as activated, so both are needed for
    // mouse and keyboard to pick a day.
    connect(m_calendar, &QCalendarWidget::clicked, this, &JournalDatePickerSheet::choose);
    connect(m_calendar, &QCalendarWidget::activated, this, &JournalDatePickerSheet::choose);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(bar);
    auto* content = new QVBoxLayout;
    content->setContentsMargins(16, 8, 16, 16);
    content->addWidget(m_calendar);
    column->addLayout(content, 1);

    // These strings fill the numbered places below: %1 accent, %2 primary text, %3 background, and
    // %4 the accent at 0.15 opacity. The order of the arguments must match.
    const QString accent = styleSheetColor(theme.accent());
    const QString primary = styleSheetColor(theme.primaryText());
    const QString background = styleSheetColor(theme.background());
    setStyleSheet(
        QStringLiteral("#navigationTitle { color: %2; }"
                       "#cancelButton { color: %1; background: transparent; border: none;"
                       " text-align: left; }"
                       "QCalendarWidget QWidget#qt_calendar_navigationbar { background: %3; }"
                       // A pressed arrow or month button shows a faint tint of
                       // the accent: without a rule of its own the style fills
                       // it black.
                       "QCalendarWidget QToolButton { color: %2; background: transparent;"
                       " border: none; border-radius: 6px; font-weight: 600; }"
                       "QCalendarWidget QToolButton:pressed, QCalendarWidget QToolButton:open"
                       " { background: %4; }"
                       "QCalendarWidget QAbstractItemView { background: %3; color: %2;"
                       " selection-background-color: %1; selection-color: white; border: none; }")
            .arg(accent, primary, background,
                 styleSheetColor(Painting::withOpacity(theme.accent(), 0.15))));
    // Weekends are not set apart; today is in the accent colour.
    m_calendar->setWeekdayTextFormat(Qt::Saturday, QTextCharFormat());
    m_calendar->setWeekdayTextFormat(Qt::Sunday, QTextCharFormat());
    // A date format applies to one date, so today is marked by its own date, read once here.
    QTextCharFormat today;
    today.setForeground(theme.accent());
    today.setFontWeight(QFont::DemiBold);
    m_calendar->setDateTextFormat(QDate::currentDate(), today);
    QTextCharFormat header;
    header.setForeground(Painting::withOpacity(theme.secondaryText(), 0.8));
    header.setBackground(theme.background());
    m_calendar->setHeaderTextFormat(header);
    // The calendar's arrow buttons can only be reached by Qt's internal object names. If a name is
    // not found, the lambda does nothing and the calendar keeps its default arrow.
    const auto arrow = [&](const char* name, const char* symbol) {
        if (auto* button = m_calendar->findChild<QToolButton*>(QLatin1String(name)))
            button->setIcon(SystemSymbols::icon(QLatin1String(symbol), theme.accent()));
    };
    arrow("qt_calendar_prevmonth", "chevron.left");
    arrow("qt_calendar_nextmonth", "chevron.right");
    // The first page was set before the signal below is connected, so the header needs this direct
    // call once.
    writeMonthHeaderInChinese();
    connect(m_calendar, &QCalendarWidget::currentPageChanged, this,
            &JournalDatePickerSheet::writeMonthHeaderInChinese);
    resize(540, 440);
}

void JournalDatePickerSheet::writeMonthHeaderInChinese() {
    // The calendar writes its month header as "十二月 2026": a Chinese month
    // name before a bare year. Chinese puts the year first: "2026年 12月".
    auto* month = m_calendar->findChild<QToolButton*>(QStringLiteral("qt_calendar_monthbutton"));
    auto* year = m_calendar->findChild<QToolButton*>(QStringLiteral("qt_calendar_yearbutton"));
    auto* bar = m_calendar->findChild<QWidget*>(QStringLiteral("qt_calendar_navigationbar"));
    // The names belong to Qt's implementation. If one is absent, the header stays as the calendar
    // wrote it.
    if (!month || !year || !bar)
        return;
    if (auto* row = qobject_cast<QBoxLayout*>(bar->layout())) {
        const int monthAt = row->indexOf(month);
        const int yearAt = row->indexOf(year);
        // Moves the year only while it still stands after the month, so repeated calls are
        // harmless. With the month at 2 and the year at 3, the year goes to 2 and pushes the month
        // to 3; the next call finds 2 < 3 and leaves the row alone.
        if (monthAt >= 0 && yearAt > monthAt) {
            row->removeWidget(year);
            row->insertWidget(monthAt, year);
        }
    }
    year->setText(QStringLiteral("%1年").arg(m_calendar->yearShown()));
    month->setText(QStringLiteral("%1月").arg(m_calendar->monthShown()));
}

// Also the entry point for code that picks a day without a click. An invalid date neither changes
// the selection nor emits anything.
void JournalDatePickerSheet::choose(const QDate& date) {
    if (!date.isValid())
        return;
    m_calendar->setSelectedDate(date);
    emit datePicked(date);
}

void JournalDatePickerSheet::paintEvent(QPaintEvent*) {
    // The temporary painter ends with this statement, so painting is finished before the event
    // returns.
    QPainter(this).fillRect(rect(), m_theme.background());
}

/*
 * Builds the settings page once, in the constructor, and from then on updates labels, tiles and
 * the bar in place. Two queries feed both the statistics and the export controller, and a change
 * in either recomputes the figures. A click on a swatch or size button only sets ThemeManager; its
 * signals then run a list of closures in which each button compares its own value with the current
 * one. The cloud status is asked for whenever the list is shown, and its answer may come after the
 * view is gone. Construction order matters: queries, export controller, list, navigation stack,
 * bar, then the first refreshes.
 */
#include "settings/ui/SettingsView.h"

#include <QAbstractButton>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>

#include "ai/ui/AISettingsPageView.h"
#include "export/ui/JournalExportController.h"
#include "models/JournalEntry.h"
#include "models/Notebook.h"
#include "platform/CKContainer.h"
#include "platform/Log.h"
#include "platform/style/SystemColors.h"
#include "platform/style/TextStyle.h"
#include "platform/ui/Layouts.h"
#include "platform/ui/NavigationStack.h"
#include "platform/ui/PlainLabel.h"
#include "platform/ui/Sheet.h"
#include "platform/ui/grouped/GroupedList.h"
#include "platform/ui/grouped/GroupedSection.h"
#include "platform/ui/grouped/RowButton.h"
#include "platform/ui/grouped/SelectionFade.h"
#include "platform/ui/grouped/SwatchRow.h"
#include "platform/ui/grouped/ValueRow.h"
#include "platform/ui/painted/OptionTile.h"
#include "platform/ui/painted/PaintedButton.h"
#include "platform/ui/painted/Painting.h"
#include "platform/ui/painted/SymbolButton.h"
#include "platform/ui/painted/SystemSymbols.h"
#include "settings/ICloudStatusText.h"
#include "settings/JournalStatistics.h"
#include "theme/ThemeManager.h"

namespace {

// Each size button shows its sample letters larger the higher its level, from 12 for small to 21
// for huge, so the row previews the choice.
int fontSizeButtonPointSize(FontSizeLevel level) {
    switch (level.value()) {
    case FontSizeLevel::small:
        return 12;
    case FontSizeLevel::medium:
        return 14;
    case FontSizeLevel::large:
        return 16;
    case FontSizeLevel::extraLarge:
        return 18;
    case FontSizeLevel::huge:
        return 21;
    }
    // Reached only when the value is none of the levels above; it then gets the size of medium.
    return 14;
}

// At a selection of 0 only the plain disc is drawn. Above that the glow and the check mark grow
// together with the fade: at 0.5 the shadow has an opacity of 0.4 * 0.5 = 0.2 and the mark one of
// 0.5.
void paintSwatch(QPainter& painter, const QRectF& area, AppTheme theme, double selection,
                 qreal devicePixelRatio) {
    QPainterPath disc;
    disc.addEllipse(
        QRectF(area.center() - QPointF(SwatchRow::kDiameter / 2.0, SwatchRow::kDiameter / 2.0),
               QSizeF(SwatchRow::kDiameter, SwatchRow::kDiameter)));
    // The shadow has to come before the disc, which covers its middle and leaves only the rim
    // glowing.
    if (selection > 0)
        Painting::drawShadow(painter, disc, Painting::withOpacity(theme.accent(), 0.4 * selection),
                             4, QPointF(0, 0));
    painter.fillPath(disc, theme.accent());
    if (selection > 0) {
        const int side = SystemSymbols::pixelSizeForFont(Fonts::pixelSize(TextStyle::caption));
        // This sets the opacity outright and puts it back to 1 afterwards, so the painter is
        // expected to arrive at full opacity; a different value set by a caller would be lost.
        painter.setOpacity(selection);
        painter.drawPixmap(area.center() - QPointF(side / 2.0, side / 2.0),
                           SystemSymbols::pixmap(QStringLiteral("checkmark"), Qt::white, side,
                                                 devicePixelRatio, 1.4));
        painter.setOpacity(1);
    }
}

// The tile is the ground and must be painted first. The accent and the selection go to the tile
// alone, while the letters keep the label colour in every state.
void paintFontSizeButton(QPainter& painter, const QRectF& area, FontSizeLevel level,
                         const QColor& accent, double selection, bool pressed) {
    OptionTile::paint(painter, area, accent, selection, {1.5, 1.0}, pressed);
    painter.setFont(Fonts::system(fontSizeButtonPointSize(level), QFont::Medium));
    painter.setPen(SystemColors::label(false));
    painter.drawText(area, Qt::AlignCenter | Qt::TextSingleLine, QStringLiteral("Aa"));
}

} // namespace

SettingsView::SettingsView(const Environment& environment, QWidget* parent)
    : QWidget(parent), m_environment(environment) {
    setObjectName(QStringLiteral("settings"));
    // A child widget does not fill its own background by default; without this the grouped
    // background colour set below would not show.
    setAutoFillBackground(true);
    QPalette background = palette();
    background.setColor(QPalette::Window, SystemColors::groupedBackground(false));
    setPalette(background);

    FetchDescriptor<JournalEntry> newestFirst;
    newestFirst.sortBy = sortBy(&JournalEntry::createdAt, SortOrder::Reverse);
    m_allEntries = new Query<JournalEntry>(m_environment.modelContext, newestFirst, this);
    m_notebooks = new Query<Notebook>(m_environment.modelContext, {}, this);
    connect(m_allEntries, &QueryBase::changed, this, &SettingsView::refreshStatistics);
    connect(m_notebooks, &QueryBase::changed, this, &SettingsView::refreshStatistics);
    // Made before the list, because makeExportSection() connects its buttons to the controller and
    // takes the progress row from it.
    m_export =
        new JournalExportController(this, m_notebooks, m_allEntries, m_environment.themeManager);

    // This also fills m_selectionRefreshers. The list must exist before the stack, which takes it
    // as its root page.
    m_list = makeList();
    m_stack = new NavigationStack(m_list, this);
    connect(m_stack, &NavigationStack::pathChanged, this, &SettingsView::refreshNavigationBar);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(makeNavigationBar());
    layout->addWidget(m_stack, 1);

    // The view also works without a ThemeManager: no swatch or size button is then marked, and
    // clicks on them do nothing.
    if (ThemeManager* themes = m_environment.themeManager) {
        // Both signals run all the closures, those of the size buttons after a theme change too,
        // since their tiles are painted in the accent of the theme.
        const auto refresh = [this] {
            for (const auto& refresher : m_selectionRefreshers)
                refresher();
        };
        connect(themes, &ThemeManager::currentChanged, this, refresh);
        connect(themes, &ThemeManager::fontSizeChanged, this, refresh);
    }
    // The rows and the bar were made without their values, and these calls fill them for the first
    // time. They come last because the statistics labels are looked up among the descendants of
    // this view, so the list has to hang under it by now.
    refreshStatistics();
    refreshICloudRow();
    refreshNavigationBar();
}

SettingsView::~SettingsView() = default;

// Makes the parts of the bar with an empty title; which of them show, and the title itself, is
// decided by refreshNavigationBar(). The bar widget is not kept in a member: later code reaches it
// as the parent of m_title, so the title must stay a direct child of it.
QWidget* SettingsView::makeNavigationBar() {
    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("navigationBar"));
    bar->setFixedHeight(52);

    m_backButton = new SymbolButton(QStringLiteral("chevron.left"), bar);
    m_backButton->setObjectName(QStringLiteral("backButton"));
    m_backButton->setText(QStringLiteral("设置"));
    m_backButton->setTextFont(Fonts::font(TextStyle::body));
    m_backButton->setColor(SystemColors::blue(false));
    m_backButton->setSymbolWeight(1.3);
    // Only the page is popped here. The title and the buttons follow from pathChanged, as they do
    // for a pop started elsewhere.
    connect(m_backButton, &SymbolButton::clicked, this, [this] { m_stack->pop(); });

    m_doneButton = new SymbolButton(QString(), bar);
    m_doneButton->setObjectName(QStringLiteral("doneButton"));
    m_doneButton->setText(QStringLiteral("完成"));
    m_doneButton->setTextFont(Fonts::system(Fonts::pixelSize(TextStyle::body), QFont::DemiBold));
    m_doneButton->setColor(SystemColors::blue(false));
    connect(m_doneButton, &SymbolButton::clicked, this, [this] { Sheet::dismiss(this); });

    m_title = PlainLabel::make(QString(), Fonts::font(TextStyle::headline),
                               SystemColors::label(false), bar);
    m_title->setObjectName(QStringLiteral("navigationTitle"));
    m_title->setAlignment(Qt::AlignCenter);

    Layouts::navigationBar(bar, m_backButton, m_title, m_doneButton, 8, 12);
    return bar;
}

// The sections appear in the order of the braces, which is also the order in which they are made,
// so the closures of the swatches come before those of the size buttons. Called before m_stack is
// set; nothing made here may use the stack until it is clicked.
QScrollArea* SettingsView::makeList() {
    auto* list = new GroupedList(
        {makeAppearanceSection(), makeFontSizeSection(), makeStatisticsSection(),
         makeICloudSection(), makeAIAssistantSection(), makeExportSection(), makeAboutSection()});
    list->setObjectName(QStringLiteral("settingsList"));
    list->content()->setObjectName(QStringLiteral("settingsListContent"));
    // Every showing of the list (the first, and the return from a pushed
    // page) checks the account status again.
    list->installEventFilter(this);
    return list;
}

// The rows are made without a parent and handed over here in the order they are to appear. The
// section's object name is set in this one place, while the makers name their own rows.
QWidget* SettingsView::makeSection(const QString& objectName, const QString& title,
                                   const QList<QWidget*>& rows) {
    auto* section = new GroupedSection(title, rows);
    section->setObjectName(objectName);
    return section;
}

// Adds one swatch for each theme in AppTheme::allCases(), so a new theme gets its button, name and
// closure without a change here.
QWidget* SettingsView::makeAppearanceSection() {
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("themeRow"));
    auto* layout = new QVBoxLayout(row);
    layout->setContentsMargins(GroupedList::kRowInset, 4 + 11, GroupedList::kRowInset, 4 + 11);
    layout->setSpacing(12);
    layout->addWidget(PlainLabel::make(QStringLiteral("选择主题"),
                                       Fonts::font(TextStyle::subheadline),
                                       SystemColors::secondaryLabel(false), row));

    auto* swatches = new SwatchRow(row);
    swatches->setObjectName(QStringLiteral("themeSwatches"));
    // The paint, click and refresh closures of this page hold the manager as a plain pointer, so
    // it has to outlive the view.
    ThemeManager* themes = m_environment.themeManager;
    for (const AppTheme theme : AppTheme::allCases()) {
        // The starting state goes to the fade and to the property directly, because the refreshers
        // run only on later changes and not at the end of construction.
        const bool selected = themes && themes->current() == theme;
        auto* fade = new SelectionFade(200, selected, swatches);
        // The button is larger than the disc by kShadowRoom on each side; painting is clipped to
        // the widget, so a tighter button would cut off the glow.
        const int side = SwatchRow::kDiameter + 2 * SwatchRow::kShadowRoom;
        auto* circle = new PaintedButton(
            QSize(side, side),
            [fade, theme](QPainter& painter, const QRectF& area, const PaintedButton& button) {
                paintSwatch(painter, area, theme, fade->value(), button.devicePixelRatioF());
            },
            swatches);
        // The fade and the button need each other: the paint function reads the fade, so the fade
        // is made first and gets its target once the button exists.
        fade->setTarget(circle);
        circle->setObjectName(QStringLiteral("themeSwatch_") + theme.rawValue());
        circle->setToolTip(theme.displayName());
        circle->setProperty("selected", selected);
        connect(circle, &PaintedButton::clicked, this, [themes, theme] {
            if (themes)
                themes->setCurrent(theme);
        });
        // Run for every swatch after a change. Going from one theme to another, the old swatch
        // finds isSelected false and fades out, the new one finds it true and fades in, and the
        // rest are told the state they already have. The pointers are to children of this view
        // that are not removed while it lives; code that rebuilds the swatches must clear these
        // closures too.
        m_selectionRefreshers.append([circle, fade, themes, theme] {
            const bool isSelected = themes && themes->current() == theme;
            circle->setProperty("selected", isSelected);
            fade->setSelected(isSelected);
        });

        QLabel* name = PlainLabel::make(theme.displayName(), Fonts::system(9),
                                        SystemColors::secondaryLabel(false), swatches);
        name->setObjectName(QStringLiteral("themeName_") + theme.rawValue());
        name->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        // Mouse events pass the label by, so where it overlaps the circle the click still reaches
        // the button.
        name->setAttribute(Qt::WA_TransparentForMouseEvents);
        swatches->addSwatch(circle, name);
    }
    layout->addWidget(swatches);
    return makeSection(QStringLiteral("appearanceSection"), QStringLiteral("外观"), {row});
}

// Works like the swatches, with one button for each level, except that a size button also depends
// on the current theme, through its accent.
QWidget* SettingsView::makeFontSizeSection() {
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("fontSizeRow"));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(GroupedList::kRowInset, 4 + 6, GroupedList::kRowInset, 4 + 6);
    layout->setSpacing(8);
    ThemeManager* themes = m_environment.themeManager;
    for (const FontSizeLevel level : FontSizeLevel::allCases()) {
        const bool selected = themes && themes->fontSize() == level;
        auto* fade = new SelectionFade(350, selected, row);
        auto* button = new PaintedButton(
            QSize(40, 38),
            [fade, themes, level](QPainter& painter, const QRectF& area,
                                  const PaintedButton& self) {
                // Read at each painting and not captured, so a repaint is enough to follow a new
                // theme. Without a manager the accent of a default AppTheme is used.
                const QColor accent = themes ? themes->current().accent() : AppTheme().accent();
                paintFontSizeButton(painter, area, level, accent, fade->value(), self.isDown());
            },
            row);
        fade->setTarget(button);
        button->setObjectName(QStringLiteral("fontSizeButton_") + level.rawValue());
        button->setProperty("selected", selected);
        // Expanding, together with the equal stretch given to each button below, lets them share
        // the width of the row evenly while the height stays fixed.
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        connect(button, &PaintedButton::clicked, this, [themes, level] {
            if (themes)
                themes->setFontSize(level);
        });
        m_selectionRefreshers.append([button, fade, themes, level] {
            const bool isSelected = themes && themes->fontSize() == level;
            button->setProperty("selected", isSelected);
            fade->setSelected(isSelected);
            button->update(); // the accent may have changed
        });
        layout->addWidget(button, 1);
    }
    return makeSection(QStringLiteral("fontSizeSection"), QStringLiteral("字体大小"), {row});
}

// The values start empty and are filled by refreshStatistics(), which finds each label by
// "statisticsValue_" and the key. The keys used here must therefore match those of
// JournalStatistics::rows(); a row whose key has no counterpart there stays empty, with no
// message.
QWidget* SettingsView::makeStatisticsSection() {
    QList<QWidget*> rows;
    const auto addRow = [&](const QString& key, const QString& label) {
        auto* row = new ValueRow(label, QString());
        row->setObjectName(QStringLiteral("statisticsRow_") + key);
        row->valueLabel()->setObjectName(QStringLiteral("statisticsValue_") + key);
        rows.append(row);
        return row;
    };
    addRow(QStringLiteral("notebooks"), QStringLiteral("笔记本"));
    addRow(QStringLiteral("entries"), QStringLiteral("日志总数"));
    addRow(QStringLiteral("photos"), QStringLiteral("照片总数"));
    // The only row kept in a member, since it is hidden while the journal has no oldest date.
    m_oldestRow = addRow(QStringLiteral("oldest"), QStringLiteral("最早记录"));
    return makeSection(QStringLiteral("statisticsSection"), QStringLiteral("统计"), rows);
}

// The first row holds the symbol and text that refreshICloudRow() sets, so they start empty; the
// second is a fixed note that does not depend on the status.
QWidget* SettingsView::makeICloudSection() {
    auto* status = new QWidget;
    status->setObjectName(QStringLiteral("iCloudStatusRow"));
    status->setMinimumHeight(GroupedList::kMinimumRowHeight);
    auto* statusLayout = new QHBoxLayout(status);
    statusLayout->setContentsMargins(GroupedList::kRowInset, 2 + 8, GroupedList::kRowInset, 2 + 8);
    statusLayout->setSpacing(10);
    m_iCloudSymbol = new QLabel(status);
    m_iCloudSymbol->setObjectName(QStringLiteral("iCloudSymbol"));
    statusLayout->addWidget(m_iCloudSymbol);
    m_iCloudText = PlainLabel::make(QString(), Fonts::font(TextStyle::subheadline),
                                    SystemColors::label(false), status);
    m_iCloudText->setObjectName(QStringLiteral("iCloudStatusText"));
    statusLayout->addWidget(m_iCloudText);
    statusLayout->addStretch(1);

    auto* note = new QWidget;
    auto* noteLayout = new QHBoxLayout(note);
    noteLayout->setContentsMargins(GroupedList::kRowInset, 11, GroupedList::kRowInset, 11);
    QLabel* text = PlainLabel::make(
        QStringLiteral(
            "文字和照片通过您的 Apple ID 在 iPhone、iPad、Mac 间自动同步。同步行为由系统 "
            "iCloud 设置控制。"),
        Fonts::font(TextStyle::caption), SystemColors::secondaryLabel(false), note);
    text->setObjectName(QStringLiteral("iCloudNote"));
    // Without wrapping, the note would ask for the width of its whole text on one line and widen
    // the page.
    text->setWordWrap(true);
    noteLayout->addWidget(text);
    return makeSection(QStringLiteral("iCloudSection"), QStringLiteral("iCloud 同步"),
                       {status, note});
}

// The row leads to a page inside the same sheet. openAISettings() needs m_stack, which does not
// exist yet at this point, but it runs only on a click.
QWidget* SettingsView::makeAIAssistantSection() {
    auto* link = new RowButton(QStringLiteral("cpu"), SystemColors::label(false), QString(),
                               SystemColors::label(false), nullptr);
    link->setObjectName(QStringLiteral("aiSettingsLink"));
    link->setTrailingText(QStringLiteral("配置"));
    link->setShowsChevron(true);
    connect(link, &QAbstractButton::clicked, this, &SettingsView::openAISettings);
    return makeSection(QStringLiteral("aiAssistantSection"), QStringLiteral("AI 助手"), {link});
}

// Needs m_export to be set. The buttons are connected straight to the controller, which also
// supplies the row that shows its progress, so this view keeps no state of an export.
QWidget* SettingsView::makeExportSection() {
    auto* markdown =
        new RowButton(QStringLiteral("doc.text"), SystemColors::blue(false),
                      QStringLiteral("导出为 Markdown"), SystemColors::blue(false), nullptr);
    markdown->setObjectName(QStringLiteral("exportMarkdownButton"));
    connect(markdown, &QAbstractButton::clicked, m_export,
            &JournalExportController::exportMarkdown);
    auto* pdf = new RowButton(QStringLiteral("doc.richtext"), SystemColors::blue(false),
                              QStringLiteral("导出为 PDF"), SystemColors::blue(false), nullptr);
    pdf->setObjectName(QStringLiteral("exportPDFButton"));
    connect(pdf, &QAbstractButton::clicked, m_export, &JournalExportController::exportPDF);
    return makeSection(QStringLiteral("exportSection"), QStringLiteral("导出"),
                       {markdown, pdf, m_export->makeProgressRow()});
}

// These values are fixed when the program is built, so no member or refresh is needed for them.
// QUILLMERE_VERSION has to be defined as a string literal, because QStringLiteral accepts nothing
// else.
QWidget* SettingsView::makeAboutSection() {
    const auto makeRow = [](const QString& key, const QString& label, const QString& value) {
        auto* row = new ValueRow(label, value);
        row->setObjectName(QStringLiteral("aboutRow_") + key);
        row->valueLabel()->setObjectName(QStringLiteral("aboutValue_") + key);
        return row;
    };
    return makeSection(QStringLiteral("aboutSection"), QStringLiteral("关于"),
                       {makeRow(QStringLiteral("version"), QStringLiteral("版本"),
                                QStringLiteral(QUILLMERE_VERSION)),
                        makeRow(QStringLiteral("builtOn"), QStringLiteral("基于"),
                                QStringLiteral("Qt Widgets · SQLite"))});
}

// Only watches: the event goes on to the base class, so the list still handles its own showing.
// While makeList() runs, m_list is still null and no event matches.
bool SettingsView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_list && event->type() == QEvent::Show)
        checkICloudStatus();
    return QWidget::eventFilter(watched, event);
}

// Works everything out anew from the current results of both queries, whichever of them changed.
// Notebooks count only by their number, while the entries are handed over whole.
void SettingsView::refreshStatistics() {
    const JournalStatistics statistics =
        JournalStatistics::compute(m_notebooks->results().size(), m_allEntries->results());
    // An empty journal has no oldest date, and the row then disappears; it comes back with the
    // first entry that gives one.
    m_oldestRow->setVisible(statistics.oldestEntryDate.has_value());
    if (QWidget* card = m_oldestRow->parentWidget())
        card->update(); // its separators follow the visible rows
    for (const JournalStatistics::Row& row : statistics.rows()) {
        // A key without a label on the page is skipped, so rows() may return more than is shown
        // here.
        if (auto* value = findChild<QLabel*>(QStringLiteral("statisticsValue_") + row.key))
            value->setText(row.value);
    }
}

// Draws the row from m_iCloudStatus alone, so it can be called at any time after the list is made,
// first with the starting status and again after each answer.
void SettingsView::refreshICloudRow() {
    const ICloudStatusText status = ICloudStatusText::forStatus(m_iCloudStatus);
    const int side = SystemSymbols::pixelSizeForFont(Fonts::pixelSize(TextStyle::body));
    m_iCloudSymbol->setPixmap(
        SystemSymbols::pixmap(status.symbol, status.color, side, devicePixelRatioF()));
    // A pixmap cannot tell which symbol it shows, so the name is kept beside it as a property.
    m_iCloudSymbol->setProperty("symbol", status.symbol);
    m_iCloudText->setText(status.text);
}

// Runs at the end of construction and after every change of the stack's path. It derives
// everything from the depth and the top page, so it needs no record of what was pushed or popped.
void SettingsView::refreshNavigationBar() {
    // The depth counts the list itself: 1 means the list alone, 2 the list with one page over it.
    const bool atRoot = m_stack->depth() <= 1;
    // A pushed page (the AI settings) draws its own bar with its back button,
    // so this bar belongs to the list alone.
    m_title->parentWidget()->setVisible(atRoot);
    m_backButton->setVisible(!atRoot);
    m_doneButton->setVisible(atRoot);
    // A pushed page is named by its window title, which must be set before the push, as it is read
    // here when the path changes.
    m_title->setText(atRoot ? QStringLiteral("设置") : m_stack->top()->windowTitle());
    // Place the new title, and the page under a bar that came or went, at
    // once, not on the next layout pass.
    if (QLayout* bar = m_title->parentWidget()->layout())
        bar->activate();
    if (layout())
        layout()->activate();
}

// Returns at once; until the answer comes the row keeps showing the last known status. Several
// checks may be under way together, and each answer is applied as it arrives.
void SettingsView::checkICloudStatus() {
    // The sheet can be closed before the answer arrives. The guarded pointer is null by then,
    // where a captured this would dangle.
    QPointer<SettingsView> self(this);
    CKContainer(CKContainer::defaultIdentifier())
        .accountStatus([self](std::optional<int> status, const QString& error) {
            // A failed query changes nothing on the screen. It is handled before the check of
            // self, so the failure is printed even when the view is gone.
            if (!status) {
                Log::printLine(QStringLiteral("查询 iCloud 账户状态失败: ") + error);
                return;
            }
            if (!self)
                return;
            self->m_iCloudStatus = *status;
            self->refreshICloudRow();
        });
}

// Makes a new page on each opening and hands it the theme of that moment, or a default one when
// there is no manager.
void SettingsView::openAISettings() {
    const AppTheme theme =
        m_environment.themeManager ? m_environment.themeManager->current() : AppTheme();
    auto* page = new AISettingsPageView(m_environment.aiSettings, theme);
    // Done before the push, which leads to refreshNavigationBar() reading the title; a title the
    // page has given itself is kept.
    if (page->windowTitle().isEmpty())
        page->setWindowTitle(QStringLiteral("AI 设置"));
    m_stack->push(page);
}

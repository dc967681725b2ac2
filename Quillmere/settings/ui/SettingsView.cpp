#include "settings/ui/SettingsView.h"

#include <algorithm>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QFontMetrics>
#include <QFutureWatcher>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <QtConcurrent/QtConcurrentRun>

#include "ai/ui/AISettingsPageView.h"
#include "export/ExportHTML.h"
#include "export/JournalExport.h"
#include "export/PDFExporter.h"
#include "export/ui/ShareSheetView.h"
#include "models/JournalEntry.h"
#include "models/Notebook.h"
#include "platform/CKContainer.h"
#include "platform/Log.h"
#include "platform/files/ExportDirectory.h"
#include "platform/style/SystemColors.h"
#include "platform/style/TextStyle.h"
#include "platform/ui/Alert.h"
#include "platform/ui/NavigationStack.h"
#include "platform/ui/Sheet.h"
#include "platform/ui/painted/PaintedButton.h"
#include "platform/ui/painted/Painting.h"
#include "platform/ui/painted/SymbolButton.h"
#include "platform/ui/painted/SystemSymbols.h"
#include "settings/ICloudStatusText.h"
#include "settings/JournalStatistics.h"
#include "theme/ThemeManager.h"

namespace {

// The system's grouped-list colours in light appearance: the list does not
// follow the app theme.

constexpr int kRowInset = 16;
constexpr int kMinimumRowHeight = 44;
constexpr int kSwatchDiameter = 36;
constexpr int kSwatchShadowRoom = 4;
constexpr int kSwatchGap = 16;
constexpr int kSwatchMinimumGap = 4;

QString colorStyle(const QColor& color) {
    return QStringLiteral("color: %1;").arg(Painting::cssColor(color));
}

QLabel* makeLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    label->setStyleSheet(colorStyle(color));
    return label;
}

// A value that follows "selected" from 0 to 1 over a short ease-in-out, and
// repaints its widget as it goes.
class SelectionFade : public QObject {
public:
    SelectionFade(int durationMs, bool selected, QObject* parent)
        : QObject(parent), m_selected(selected), m_value(selected ? 1 : 0) {
        m_animation.setDuration(durationMs);
        m_animation.setEasingCurve(QEasingCurve::InOutQuad);
        connect(&m_animation, &QVariantAnimation::valueChanged, this,
                [this](const QVariant& value) {
                    m_value = value.toDouble();
                    if (m_target)
                        m_target->update();
                });
    }

    void setTarget(QWidget* target) { m_target = target; }
    double value() const { return m_value; }

    void setSelected(bool selected) {
        if (selected == m_selected)
            return;
        m_selected = selected;
        m_animation.stop();
        m_animation.setStartValue(m_value);
        m_animation.setEndValue(selected ? 1.0 : 0.0);
        m_animation.start();
    }

private:
    QPointer<QWidget> m_target;
    QVariantAnimation m_animation;
    bool m_selected;
    double m_value;
};

// The white rounded card of a list section, with hairlines between its
// visible rows from the text's leading edge on, as the system list draws them.
class SectionCard : public QWidget {
public:
    explicit SectionCard(QWidget* parent) : QWidget(parent) {
        m_layout = new QVBoxLayout(this);
        m_layout->setContentsMargins(0, 0, 0, 0);
        m_layout->setSpacing(0);
    }

    void addRow(QWidget* row) {
        row->setParent(this);
        m_layout->addWidget(row);
        m_rows.append(row);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 10, 10);
        painter.fillPath(shape, SystemColors::secondaryGroupedBackground(false));
        painter.setRenderHint(QPainter::Antialiasing, false);
        bool first = true;
        for (const QWidget* row : m_rows) {
            if (row->isHidden())
                continue;
            if (!first)
                painter.fillRect(QRect(kRowInset, row->y(), width() - kRowInset, 1),
                                 SystemColors::separator(false));
            first = false;
        }
    }

private:
    QVBoxLayout* m_layout = nullptr;
    QList<QWidget*> m_rows;
};

// A tappable list row: a leading symbol, a title, a trailing secondary text
// and the disclosure chevron of a navigation link, each optional.
class RowButton : public QAbstractButton {
public:
    RowButton(const QString& symbol, const QColor& symbolColor, const QString& title,
              const QColor& titleColor, QWidget* parent)
        : QAbstractButton(parent), m_symbol(symbol), m_symbolColor(symbolColor),
          m_titleColor(titleColor) {
        setText(title);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::NoFocus);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

    void setTrailingText(const QString& text) { m_trailing = text; }
    void setShowsChevron(bool shows) { m_chevron = shows; }

    QSize sizeHint() const override { return QSize(200, kMinimumRowHeight); }
    QSize minimumSizeHint() const override { return QSize(100, kMinimumRowHeight); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        if (isDown())
            painter.fillRect(rect(), SystemColors::pressedCell(false));
        const QFont body = Fonts::font(TextStyle::body);
        const double middle = height() / 2.0;
        double x = kRowInset;
        if (!m_symbol.isEmpty()) {
            const int side = SystemSymbols::pixelSizeForFont(Fonts::pixelSize(TextStyle::body));
            painter.drawPixmap(
                QPointF(x, std::round(middle - side / 2.0)),
                SystemSymbols::pixmap(m_symbol, m_symbolColor, side, devicePixelRatioF()));
            x += side + 12;
        }
        painter.setFont(body);
        painter.setPen(m_titleColor);
        painter.drawText(QRectF(x, 0, width() - x - kRowInset, height()),
                         Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text());
        double right = width() - kRowInset;
        if (m_chevron) {
            const int side = 13;
            right -= side;
            painter.drawPixmap(QPointF(right, std::round(middle - side / 2.0)),
                               SystemSymbols::pixmap(QStringLiteral("chevron.right"),
                                                     SystemColors::tertiaryLabel(false), side,
                                                     devicePixelRatioF(), 1.3));
            right -= 8;
        }
        if (!m_trailing.isEmpty()) {
            painter.setFont(Fonts::font(TextStyle::subheadline));
            painter.setPen(SystemColors::secondaryLabel(false));
            painter.drawText(QRectF(x, 0, right - x, height()),
                             Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, m_trailing);
        }
    }

private:
    QString m_symbol;
    QColor m_symbolColor;
    QColor m_titleColor;
    QString m_trailing;
    bool m_chevron = false;
};

// The eight theme swatches in one row from the leading edge, 16 points
// apart; where the row is narrower (a phone) the gaps shrink so all eight
// stay visible.
class SwatchRow : public QWidget {
public:
    explicit SwatchRow(QWidget* parent) : QWidget(parent) {}

    void addSwatch(QWidget* circle, QLabel* name) {
        circle->setParent(this);
        name->setParent(this);
        m_swatches.append({circle, name});
    }

    QSize sizeHint() const override { return QSize(widthFor(kSwatchGap), rowHeight()); }
    QSize minimumSizeHint() const override {
        return QSize(widthFor(kSwatchMinimumGap), rowHeight());
    }

protected:
    void resizeEvent(QResizeEvent*) override {
        const int count = int(m_swatches.size());
        const int free = width() - 2 * kSwatchShadowRoom - count * kSwatchDiameter;
        const int gap =
            count > 1 ? std::clamp(free / (count - 1), kSwatchMinimumGap, kSwatchGap) : 0;
        const int button = kSwatchDiameter + 2 * kSwatchShadowRoom;
        for (int i = 0; i < count; ++i) {
            const int left = i * (kSwatchDiameter + gap);
            m_swatches[i].circle->setGeometry(left, 0, button, button);
            // The name sits 4 points below the circle, centred under it.
            const int nameWidth = kSwatchDiameter + gap;
            m_swatches[i].name->setGeometry(left + button / 2 - nameWidth / 2,
                                            kSwatchShadowRoom + kSwatchDiameter + 4, nameWidth,
                                            nameHeight());
        }
    }

private:
    struct Swatch {
        QWidget* circle;
        QLabel* name;
    };

    int widthFor(int gap) const {
        const int count = int(m_swatches.size());
        return count * kSwatchDiameter + std::max(0, count - 1) * gap + 2 * kSwatchShadowRoom;
    }
    int nameHeight() const { return QFontMetrics(Fonts::system(9)).height(); }
    int rowHeight() const { return kSwatchShadowRoom + kSwatchDiameter + 4 + nameHeight(); }

    QList<Swatch> m_swatches;
};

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
    return 14;
}

void paintSwatch(QPainter& painter, const QRectF& area, AppTheme theme, double selection,
                 qreal devicePixelRatio) {
    QPainterPath disc;
    disc.addEllipse(QRectF(area.center() - QPointF(kSwatchDiameter / 2.0, kSwatchDiameter / 2.0),
                           QSizeF(kSwatchDiameter, kSwatchDiameter)));
    if (selection > 0)
        Painting::drawShadow(painter, disc, Painting::withOpacity(theme.accent(), 0.4 * selection),
                             4, QPointF(0, 0));
    painter.fillPath(disc, theme.accent());
    if (selection > 0) {
        const int side = SystemSymbols::pixelSizeForFont(Fonts::pixelSize(TextStyle::caption));
        painter.setOpacity(selection);
        painter.drawPixmap(area.center() - QPointF(side / 2.0, side / 2.0),
                           SystemSymbols::pixmap(QStringLiteral("checkmark"), Qt::white, side,
                                                 devicePixelRatio, 1.4));
        painter.setOpacity(1);
    }
}

void paintFontSizeButton(QPainter& painter, const QRectF& area, FontSizeLevel level,
                         const QColor& accent, double selection, bool pressed) {
    QPainterPath shape;
    shape.addRoundedRect(area.adjusted(0.75, 0.75, -0.75, -0.75), 8, 8);
    painter.fillPath(shape, Painting::withOpacity(SystemColors::gray(), 0.08 * (1 - selection)));
    painter.fillPath(shape, Painting::withOpacity(accent, 0.15 * selection));
    if (pressed)
        painter.fillPath(shape, Painting::withOpacity(SystemColors::label(false), 0.06));
    painter.setFont(Fonts::system(fontSizeButtonPointSize(level), QFont::Medium));
    painter.setPen(SystemColors::label(false));
    painter.drawText(area, Qt::AlignCenter | Qt::TextSingleLine, QStringLiteral("Aa"));
    if (selection > 0) {
        painter.setPen(QPen(Painting::withOpacity(accent, selection), 1.5));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(shape);
    }
}

} // namespace

SettingsView::SettingsView(const Environment& environment, QWidget* parent)
    : QWidget(parent), m_environment(environment) {
    setObjectName(QStringLiteral("settings"));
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

    m_list = makeList();
    m_stack = new NavigationStack(m_list, this);
    connect(m_stack, &NavigationStack::pathChanged, this, &SettingsView::refreshNavigationBar);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(makeNavigationBar());
    layout->addWidget(m_stack, 1);

    if (ThemeManager* themes = m_environment.themeManager) {
        const auto refresh = [this] {
            for (const auto& refresher : m_selectionRefreshers)
                refresher();
        };
        connect(themes, &ThemeManager::currentChanged, this, refresh);
        connect(themes, &ThemeManager::fontSizeChanged, this, refresh);
    }
    refreshStatistics();
    refreshICloudRow();
    refreshNavigationBar();
}

SettingsView::~SettingsView() {
    cancelPDFExport();
}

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
    connect(m_backButton, &SymbolButton::clicked, this, [this] { m_stack->pop(); });

    m_doneButton = new SymbolButton(QString(), bar);
    m_doneButton->setObjectName(QStringLiteral("doneButton"));
    m_doneButton->setText(QStringLiteral("完成"));
    m_doneButton->setTextFont(Fonts::system(Fonts::pixelSize(TextStyle::body), QFont::DemiBold));
    m_doneButton->setColor(SystemColors::blue(false));
    connect(m_doneButton, &SymbolButton::clicked, this, [this] { Sheet::dismiss(this); });

    m_title =
        makeLabel(QString(), Fonts::font(TextStyle::headline), SystemColors::label(false), bar);
    m_title->setObjectName(QStringLiteral("navigationTitle"));
    m_title->setAlignment(Qt::AlignCenter);

    auto* layout = new QGridLayout(bar);
    layout->setContentsMargins(8, 0, 12, 0);
    // The title stays centred whatever the widths of the buttons.
    layout->addWidget(m_backButton, 0, 0, Qt::AlignLeft | Qt::AlignVCenter);
    layout->addWidget(m_title, 0, 0, 1, 3, Qt::AlignCenter);
    layout->addWidget(m_doneButton, 0, 2, Qt::AlignRight | Qt::AlignVCenter);
    layout->setColumnStretch(1, 1);
    return bar;
}

QScrollArea* SettingsView::makeList() {
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("settingsListContent"));
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(16, 8, 16, 28);
    layout->setSpacing(26);
    layout->addWidget(makeAppearanceSection());
    layout->addWidget(makeFontSizeSection());
    layout->addWidget(makeStatisticsSection());
    layout->addWidget(makeICloudSection());
    layout->addWidget(makeAIAssistantSection());
    layout->addWidget(makeExportSection());
    layout->addWidget(makeAboutSection());
    layout->addStretch(1);

    auto* list = new QScrollArea;
    list->setObjectName(QStringLiteral("settingsList"));
    list->setFrameShape(QFrame::NoFrame);
    list->setWidgetResizable(true);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A thin indicator over the list instead of a desktop scroll bar.
    list->verticalScrollBar()->setStyleSheet(QStringLiteral(
        "QScrollBar:vertical { background: transparent; width: 7px; margin: 2px 1px; }"
        "QScrollBar::handle:vertical { background: rgba(0, 0, 0, 70); border-radius: 2px;"
        " min-height: 30px; }"
        "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
        "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }"));
    list->setWidget(content);
    QPalette background = list->palette();
    background.setColor(QPalette::Window, SystemColors::groupedBackground(false));
    list->setPalette(background);
    list->viewport()->setPalette(background);
    content->setPalette(background);
    content->setAutoFillBackground(true);
    // Every showing of the list (the first, and the return from a pushed
    // page) checks the account status again.
    list->installEventFilter(this);
    return list;
}

QWidget* SettingsView::makeSection(const QString& objectName, const QString& title,
                                   const QList<QWidget*>& rows) {
    auto* section = new QWidget;
    section->setObjectName(objectName);
    auto* layout = new QVBoxLayout(section);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(7);

    QLabel* header = makeLabel(title, Fonts::font(TextStyle::footnote),
                               SystemColors::sectionHeader(false), section);
    header->setObjectName(QStringLiteral("sectionTitle"));
    header->setContentsMargins(kRowInset, 0, kRowInset, 0);
    layout->addWidget(header);

    auto* card = new SectionCard(section);
    card->setObjectName(QStringLiteral("sectionCard"));
    for (QWidget* row : rows)
        card->addRow(row);
    layout->addWidget(card);
    return section;
}

QWidget* SettingsView::makeAppearanceSection() {
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("themeRow"));
    auto* layout = new QVBoxLayout(row);
    layout->setContentsMargins(kRowInset, 4 + 11, kRowInset, 4 + 11);
    layout->setSpacing(12);
    layout->addWidget(makeLabel(QStringLiteral("选择主题"), Fonts::font(TextStyle::subheadline),
                                SystemColors::secondaryLabel(false), row));

    auto* swatches = new SwatchRow(row);
    swatches->setObjectName(QStringLiteral("themeSwatches"));
    ThemeManager* themes = m_environment.themeManager;
    for (const AppTheme theme : AppTheme::allCases()) {
        const bool selected = themes && themes->current() == theme;
        auto* fade = new SelectionFade(200, selected, swatches);
        const int side = kSwatchDiameter + 2 * kSwatchShadowRoom;
        auto* circle = new PaintedButton(
            QSize(side, side),
            [fade, theme](QPainter& painter, const QRectF& area, const PaintedButton& button) {
                paintSwatch(painter, area, theme, fade->value(), button.devicePixelRatioF());
            },
            swatches);
        fade->setTarget(circle);
        circle->setObjectName(QStringLiteral("themeSwatch_") + theme.rawValue());
        circle->setToolTip(theme.displayName());
        circle->setProperty("selected", selected);
        connect(circle, &PaintedButton::clicked, this, [themes, theme] {
            if (themes)
                themes->setCurrent(theme);
        });
        m_selectionRefreshers.append([circle, fade, themes, theme] {
            const bool isSelected = themes && themes->current() == theme;
            circle->setProperty("selected", isSelected);
            fade->setSelected(isSelected);
        });

        QLabel* name = makeLabel(theme.displayName(), Fonts::system(9),
                                 SystemColors::secondaryLabel(false), swatches);
        name->setObjectName(QStringLiteral("themeName_") + theme.rawValue());
        name->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        name->setAttribute(Qt::WA_TransparentForMouseEvents);
        swatches->addSwatch(circle, name);
    }
    layout->addWidget(swatches);
    return makeSection(QStringLiteral("appearanceSection"), QStringLiteral("外观"), {row});
}

QWidget* SettingsView::makeFontSizeSection() {
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("fontSizeRow"));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(kRowInset, 4 + 6, kRowInset, 4 + 6);
    layout->setSpacing(8);
    ThemeManager* themes = m_environment.themeManager;
    for (const FontSizeLevel level : FontSizeLevel::allCases()) {
        const bool selected = themes && themes->fontSize() == level;
        auto* fade = new SelectionFade(350, selected, row);
        auto* button = new PaintedButton(
            QSize(40, 38),
            [fade, themes, level](QPainter& painter, const QRectF& area,
                                  const PaintedButton& self) {
                const QColor accent = themes ? themes->current().accent() : AppTheme().accent();
                paintFontSizeButton(painter, area, level, accent, fade->value(), self.isDown());
            },
            row);
        fade->setTarget(button);
        button->setObjectName(QStringLiteral("fontSizeButton_") + level.rawValue());
        button->setProperty("selected", selected);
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

QWidget* SettingsView::makeStatisticsSection() {
    QList<QWidget*> rows;
    const auto addRow = [&](const QString& key, const QString& label) {
        auto* row = new QWidget;
        row->setObjectName(QStringLiteral("statisticsRow_") + key);
        row->setMinimumHeight(kMinimumRowHeight);
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(kRowInset, 0, kRowInset, 0);
        layout->addWidget(
            makeLabel(label, Fonts::font(TextStyle::body), SystemColors::label(false), row));
        layout->addStretch(1);
        QLabel* value = makeLabel(QString(), Fonts::font(TextStyle::body),
                                  SystemColors::secondaryLabel(false), row);
        value->setObjectName(QStringLiteral("statisticsValue_") + key);
        layout->addWidget(value);
        rows.append(row);
        return row;
    };
    addRow(QStringLiteral("notebooks"), QStringLiteral("笔记本"));
    addRow(QStringLiteral("entries"), QStringLiteral("日志总数"));
    addRow(QStringLiteral("photos"), QStringLiteral("照片总数"));
    m_oldestRow = addRow(QStringLiteral("oldest"), QStringLiteral("最早记录"));
    return makeSection(QStringLiteral("statisticsSection"), QStringLiteral("统计"), rows);
}

QWidget* SettingsView::makeICloudSection() {
    auto* status = new QWidget;
    status->setObjectName(QStringLiteral("iCloudStatusRow"));
    status->setMinimumHeight(kMinimumRowHeight);
    auto* statusLayout = new QHBoxLayout(status);
    statusLayout->setContentsMargins(kRowInset, 2 + 8, kRowInset, 2 + 8);
    statusLayout->setSpacing(10);
    m_iCloudSymbol = new QLabel(status);
    m_iCloudSymbol->setObjectName(QStringLiteral("iCloudSymbol"));
    statusLayout->addWidget(m_iCloudSymbol);
    m_iCloudText = makeLabel(QString(), Fonts::font(TextStyle::subheadline),
                             SystemColors::label(false), status);
    m_iCloudText->setObjectName(QStringLiteral("iCloudStatusText"));
    statusLayout->addWidget(m_iCloudText);
    statusLayout->addStretch(1);

    auto* note = new QWidget;
    auto* noteLayout = new QHBoxLayout(note);
    noteLayout->setContentsMargins(kRowInset, 11, kRowInset, 11);
    QLabel* text =
        makeLabel(QStringLiteral(
                      "文字和照片通过您的 Apple ID 在 iPhone、iPad、Mac 间自动同步。同步行为由系统 "
                      "iCloud 设置控制。"),
                  Fonts::font(TextStyle::caption), SystemColors::secondaryLabel(false), note);
    text->setObjectName(QStringLiteral("iCloudNote"));
    text->setWordWrap(true);
    noteLayout->addWidget(text);
    return makeSection(QStringLiteral("iCloudSection"), QStringLiteral("iCloud 同步"),
                       {status, note});
}

QWidget* SettingsView::makeAIAssistantSection() {
    auto* link = new RowButton(QStringLiteral("cpu"), SystemColors::label(false), QString(),
                               SystemColors::label(false), nullptr);
    link->setObjectName(QStringLiteral("aiSettingsLink"));
    link->setTrailingText(QStringLiteral("配置"));
    link->setShowsChevron(true);
    connect(link, &QAbstractButton::clicked, this, &SettingsView::openAISettings);
    return makeSection(QStringLiteral("aiAssistantSection"), QStringLiteral("AI 助手"), {link});
}

QWidget* SettingsView::makeExportSection() {
    auto* markdown =
        new RowButton(QStringLiteral("doc.text"), SystemColors::blue(false),
                      QStringLiteral("导出为 Markdown"), SystemColors::blue(false), nullptr);
    markdown->setObjectName(QStringLiteral("exportMarkdownButton"));
    connect(markdown, &QAbstractButton::clicked, this, &SettingsView::exportMarkdown);
    auto* pdf = new RowButton(QStringLiteral("doc.richtext"), SystemColors::blue(false),
                              QStringLiteral("导出为 PDF"), SystemColors::blue(false), nullptr);
    pdf->setObjectName(QStringLiteral("exportPDFButton"));
    connect(pdf, &QAbstractButton::clicked, this, &SettingsView::exportPDF);
    return makeSection(QStringLiteral("exportSection"), QStringLiteral("导出"),
                       {markdown, pdf, makePDFProgressRow()});
}

QWidget* SettingsView::makePDFProgressRow() {
    m_pdfProgressRow = new QWidget;
    m_pdfProgressRow->setObjectName(QStringLiteral("pdfExportProgress"));
    auto* layout = new QGridLayout(m_pdfProgressRow);
    layout->setContentsMargins(kRowInset, 8, kRowInset, 8);
    layout->setHorizontalSpacing(12);
    layout->setVerticalSpacing(6);
    m_pdfProgressText = makeLabel(QString(), Fonts::font(TextStyle::footnote),
                                  SystemColors::secondaryLabel(false), m_pdfProgressRow);
    m_pdfProgressText->setObjectName(QStringLiteral("pdfExportProgressText"));
    m_pdfProgressBar = new QProgressBar(m_pdfProgressRow);
    m_pdfProgressBar->setObjectName(QStringLiteral("pdfExportProgressBar"));
    m_pdfProgressBar->setTextVisible(false);
    m_pdfProgressBar->setFixedHeight(6);
    auto* cancel = new QPushButton(QStringLiteral("取消"), m_pdfProgressRow);
    cancel->setObjectName(QStringLiteral("cancelPDFExportButton"));
    cancel->setFlat(true);
    cancel->setCursor(Qt::PointingHandCursor);
    cancel->setFont(Fonts::font(TextStyle::body));
    QPalette palette = cancel->palette();
    palette.setColor(QPalette::ButtonText, SystemColors::blue(false));
    cancel->setPalette(palette);
    connect(cancel, &QPushButton::clicked, this, &SettingsView::cancelPDFExport);
    layout->addWidget(m_pdfProgressText, 0, 0);
    layout->addWidget(m_pdfProgressBar, 1, 0);
    layout->addWidget(cancel, 0, 1, 2, 1);
    m_pdfProgressRow->hide();
    return m_pdfProgressRow;
}

QWidget* SettingsView::makeAboutSection() {
    const auto makeRow = [this](const QString& key, const QString& label, const QString& value) {
        auto* row = new QWidget;
        row->setObjectName(QStringLiteral("aboutRow_") + key);
        row->setMinimumHeight(kMinimumRowHeight);
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(kRowInset, 0, kRowInset, 0);
        layout->addWidget(
            makeLabel(label, Fonts::font(TextStyle::body), SystemColors::label(false), row));
        layout->addStretch(1);
        QLabel* text = makeLabel(value, Fonts::font(TextStyle::body),
                                 SystemColors::secondaryLabel(false), row);
        text->setObjectName(QStringLiteral("aboutValue_") + key);
        layout->addWidget(text);
        return row;
    };
    return makeSection(QStringLiteral("aboutSection"), QStringLiteral("关于"),
                       {makeRow(QStringLiteral("version"), QStringLiteral("版本"),
                                QStringLiteral(QUILLMERE_VERSION)),
                        makeRow(QStringLiteral("builtOn"), QStringLiteral("基于"),
                                QStringLiteral("Qt Widgets · SQLite"))});
}

bool SettingsView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_list && event->type() == QEvent::Show)
        checkICloudStatus();
    return QWidget::eventFilter(watched, event);
}

void SettingsView::refreshStatistics() {
    const JournalStatistics statistics =
        JournalStatistics::compute(m_notebooks->results().size(), m_allEntries->results());
    m_oldestRow->setVisible(statistics.oldestEntryDate.has_value());
    if (QWidget* card = m_oldestRow->parentWidget())
        card->update(); // its separators follow the visible rows
    for (const JournalStatistics::Row& row : statistics.rows()) {
        if (auto* value = findChild<QLabel*>(QStringLiteral("statisticsValue_") + row.key))
            value->setText(row.value);
    }
}

void SettingsView::refreshICloudRow() {
    const ICloudStatusText status = ICloudStatusText::forStatus(m_iCloudStatus);
    const int side = SystemSymbols::pixelSizeForFont(Fonts::pixelSize(TextStyle::body));
    m_iCloudSymbol->setPixmap(
        SystemSymbols::pixmap(status.symbol, status.color, side, devicePixelRatioF()));
    m_iCloudSymbol->setProperty("symbol", status.symbol);
    m_iCloudText->setText(status.text);
}

void SettingsView::refreshNavigationBar() {
    const bool atRoot = m_stack->depth() <= 1;
    // A pushed page (the AI settings) draws its own bar with its back button,
    // so this bar belongs to the list alone.
    m_title->parentWidget()->setVisible(atRoot);
    m_backButton->setVisible(!atRoot);
    m_doneButton->setVisible(atRoot);
    m_title->setText(atRoot ? QStringLiteral("设置") : m_stack->top()->windowTitle());
    // Place the new title, and the page under a bar that came or went, at
    // once, not on the next layout pass.
    if (QLayout* bar = m_title->parentWidget()->layout())
        bar->activate();
    if (layout())
        layout()->activate();
}

void SettingsView::checkICloudStatus() {
    QPointer<SettingsView> self(this);
    CKContainer(CKContainer::defaultIdentifier())
        .accountStatus([self](std::optional<int> status, const QString& error) {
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

void SettingsView::openAISettings() {
    const AppTheme theme =
        m_environment.themeManager ? m_environment.themeManager->current() : AppTheme();
    auto* page = new AISettingsPageView(m_environment.aiSettings, theme);
    if (page->windowTitle().isEmpty())
        page->setWindowTitle(QStringLiteral("AI 设置"));
    m_stack->push(page);
}

void SettingsView::exportMarkdown() {
    const QString path =
        ExportDirectory::filePath(PDFExporter::journalFileName(QStringLiteral("md")));
    const JournalExport::Outcome outcome =
        JournalExport::exportMarkdown(m_notebooks->results(), m_allEntries->results().size(), path);
    if (outcome.message)
        showExportResult(*outcome.message);
    else if (outcome.filePath)
        presentShareSheet(*outcome.filePath);
}

void SettingsView::exportPDF() {
    if (isExportingPDF())
        return;
    if (m_allEntries->results().isEmpty()) {
        showExportResult(JournalExport::nothingToExportMessage());
        return;
    }
    // Only the values are copied here; the document is built and written on
    // a worker thread, so the screen keeps answering however big the journal.
    const QList<ExportHTML::NotebookSnapshot> journal =
        ExportHTML::snapshot(m_notebooks->results());
    const AppTheme theme =
        m_environment.themeManager ? m_environment.themeManager->current() : AppTheme();
    const QDateTime now = QDateTime::currentDateTime();
    const QLocale locale;
    const int generation = ++m_pdfExportGeneration;
    m_runningPDFExport = generation;
    m_pdfExportEntries = ExportHTML::entryCount(journal);
    showPDFProgress(QStringLiteral("正在准备 %1 篇日志…").arg(m_pdfExportEntries), 0, 0);

    using Documents = std::optional<PDFExporter::Documents>;
    // The watcher outlives a closed screen, so that the written documents of
    // an export nobody waits for any more are removed all the same.
    auto* watcher = new QFutureWatcher<Documents>(QCoreApplication::instance());
    const QPointer<SettingsView> self(this);
    connect(watcher, &QFutureWatcher<Documents>::finished, watcher, [self, watcher, generation] {
        watcher->deleteLater();
        const Documents documents = watcher->result();
        if (self)
            self->renderPDF(generation, documents);
        else if (documents && !documents->paths.isEmpty())
            QDir(QFileInfo(documents->paths.first()).absolutePath()).removeRecursively();
    });
    const int helpers = PDFExporter::helpersFor(m_pdfExportEntries);
    watcher->setFuture(QtConcurrent::run([journal, theme, now, locale, helpers] {
        return PDFExporter::writeDocuments(
            ExportHTML::buildExportHTML(journal, theme, now, locale,
                                        ExportHTML::storedPhotoIsReadable,
                                        ExportHTML::kEntriesPerPrintGroup),
            helpers);
    }));
}

void SettingsView::renderPDF(int generation,
                             const std::optional<PDFExporter::Documents>& documents) {
    if (generation != m_runningPDFExport) {
        // Cancelled while the document was built.
        if (documents && !documents->paths.isEmpty())
            QDir(QFileInfo(documents->paths.first()).absolutePath()).removeRecursively();
        return;
    }
    if (!documents) {
        Log::printLine(QStringLiteral("PDF 导出失败: 无法写入导出的文档"));
        endPDFExport();
        showExportResult(QStringLiteral("❌ PDF 导出失败"));
        return;
    }
    QPointer<SettingsView> self(this);
    m_pdfRender = PDFExporter::renderDocumentsToPDFFile(
        *documents, PDFExporter::journalFileName(QStringLiteral("pdf")),
        [self, generation](const std::optional<QString>& path) {
            if (!self || generation != self->m_runningPDFExport)
                return;
            self->endPDFExport();
            if (path)
                self->presentShareSheet(*path);
            else
                self->showExportResult(QStringLiteral("❌ PDF 导出失败"));
        });
    const int parts = int(documents->paths.size());
    const QString single = QStringLiteral("正在生成 PDF（%1 篇日志）…").arg(m_pdfExportEntries);
    showPDFProgress(single, 0, parts > 1 ? parts * 2 : 0);
    if (!m_pdfRender)
        return;
    connect(m_pdfRender, &PDFExporter::Render::progressed, this,
            [this, single](int done, int printing, int parts) {
                if (parts <= 1)
                    showPDFProgress(single, 0, 0);
                else if (done == parts)
                    showPDFProgress(QStringLiteral("正在合并 PDF…"), 0, 0);
                else
                    showPDFProgress(
                        QStringLiteral("正在生成 PDF：%1 / %2 部分").arg(done).arg(parts),
                        done * 2 + printing, parts * 2);
            });
}

void SettingsView::cancelPDFExport() {
    if (!isExportingPDF())
        return;
    m_runningPDFExport = -1;
    if (m_pdfRender)
        m_pdfRender->cancel();
    endPDFExport();
}

void SettingsView::showPDFProgress(const QString& text, int value, int maximum) {
    if (!m_pdfProgressRow)
        return;
    m_pdfProgressText->setText(text);
    m_pdfProgressBar->setRange(0, maximum);
    m_pdfProgressBar->setValue(value);
    m_pdfProgressRow->show();
}

void SettingsView::endPDFExport() {
    m_runningPDFExport = -1;
    m_pdfRender.clear();
    if (m_pdfProgressRow)
        m_pdfProgressRow->hide();
}

void SettingsView::showExportResult(const QString& message) {
    m_exportMessage = message;
    m_showExportMessage = true;
    QMessageBox* alert =
        Alert::present(this, QStringLiteral("导出结果"), message,
                       {{QStringLiteral("好的"), Alert::Action::Role::normal, {}}});
    alert->setObjectName(QStringLiteral("exportResultAlert"));
    m_alert = alert;
    connect(alert, &QMessageBox::finished, this, [this, alert] {
        if (m_alert == alert)
            m_showExportMessage = false;
    });
}

void SettingsView::presentShareSheet(const QString& filePath) {
    // Replaces the sheet on show, whose closing clears the file first.
    ShareSheetView* view = ShareSheetView::present(this, {filePath});
    m_exportFileURL = filePath;
    m_shareSheet = view;
    if (Sheet* sheet = Sheet::hosting(view)) {
        connect(sheet, &Sheet::dismissed, this, [this, view = QPointer<QWidget>(view)] {
            if (m_shareSheet == view || !m_shareSheet)
                m_exportFileURL.reset();
        });
    }
}

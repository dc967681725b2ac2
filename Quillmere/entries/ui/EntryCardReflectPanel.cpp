/*
 * Lays out the streaming answer panel and switches it between waiting, streaming, finished and
 * empty. setState takes the whole text so far, not just the new piece, and derives from it and the
 * loading flag which rows and buttons show. fitText then sets the heights, and followEnd keeps the
 * scroll position at the end while m_followsEnd holds. Because layout can change the scroll range
 * after setState has returned, followEnd is also driven by the scroll bar's rangeChanged signal.
 * Clicks are passed on as signals, and the owner answers with another setState.
 */
#include "entries/ui/EntryCardReflectPanel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "entries/EntryCardStyle.h"
#include "entries/ui/CapsuleButton.h"
#include "markdown/ui/MarkdownBlockText.h"
#include "platform/style/StyleSheetColor.h"
#include "platform/style/SystemColors.h"
#include "platform/style/TextStyle.h"
#include "platform/ui/ProgressView.h"
#include "platform/ui/painted/SystemSymbols.h"

namespace {

constexpr int kPanelPadding = 10;
constexpr int kMaxTextHeight = 300;
// A pointer's target: the small capsules answer across at least this much.
constexpr QSize kMinimumHitSize(24, 24);

// Plain text format keeps a label from interpreting its text as rich text.
QLabel* panelLabel(const QString& name, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    return label;
}

} // namespace

EntryCardReflectPanel::EntryCardReflectPanel(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("reflectPanel"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(kPanelPadding, kPanelPadding, kPanelPadding, kPanelPadding);
    column->setSpacing(6);

    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(4);
    m_titleSymbol = panelLabel(QStringLiteral("reflectTitleSymbol"), this);
    m_title = panelLabel(QStringLiteral("reflectTitle"), this);
    m_title->setText(QStringLiteral("AI Reflect"));
    titleRow->addWidget(m_titleSymbol);
    titleRow->addWidget(m_title);
    titleRow->addStretch(1);
    column->addLayout(titleRow);

    // The progress row or the answer; while loading, at its full height.
    m_body = new QWidget(this);
    m_body->setObjectName(QStringLiteral("reflectBody"));
    auto* body = new QVBoxLayout(m_body);
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(0);

    m_progressRow = new QWidget(m_body);
    m_progressRow->setObjectName(QStringLiteral("reflectProgressRow"));
    auto* progressLayout = new QHBoxLayout(m_progressRow);
    progressLayout->setContentsMargins(0, 0, 0, 0);
    progressLayout->setSpacing(6);
    m_progress = new ProgressView(m_progressRow);
    m_progress->setScale(0.5);
    m_progressText = panelLabel(QStringLiteral("reflectProgressText"), m_progressRow);
    m_progressText->setText(QStringLiteral("正在分析..."));
    progressLayout->addWidget(m_progress);
    progressLayout->addWidget(m_progressText);
    progressLayout->addStretch(1);
    // Aligned to the top because the body is already at full height while waiting; without it the
    // row would be centred in that space.
    body->addWidget(m_progressRow, 0, Qt::AlignTop);

    m_scroll = new QScrollArea(m_body);
    m_scroll->setObjectName(QStringLiteral("reflectScroll"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    // The text takes the viewport's width and wraps to it, so only vertical scrolling is needed
    // and the horizontal bar can stay off.
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    // Has no parent yet: setWidget below gives it to the scroll area, which owns it from then on.
    m_text = new MarkdownBlockText(QString(), QColor(), QColor());
    m_text->setObjectName(QStringLiteral("reflectContent"));
    m_scroll->setWidget(m_text);
    // The panel's tint shows through (setWidget turns filling on).
    m_text->setAutoFillBackground(false);
    m_scroll->viewport()->setAutoFillBackground(false);
    body->addWidget(m_scroll, 1);
    column->addWidget(m_body);
    // The end of a streaming answer stays in view once it is laid out.
    connect(m_scroll->verticalScrollBar(), &QScrollBar::rangeChanged, this,
            &EntryCardReflectPanel::followEnd);

    m_buttonRow = new QWidget(this);
    m_buttonRow->setObjectName(QStringLiteral("reflectButtons"));
    auto* buttons = new QHBoxLayout(m_buttonRow);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(6);
    m_close = new CapsuleButton(m_buttonRow);
    m_close->setObjectName(QStringLiteral("closeReflectButton"));
    m_close->setPadding(8, 3);
    m_close->setMinimumHitSize(kMinimumHitSize);
    m_stop = new CapsuleButton(m_buttonRow);
    m_stop->setObjectName(QStringLiteral("stopReflectButton"));
    m_stop->setPadding(8, 3);
    m_stop->setSpacing(3);
    m_stop->setMinimumHitSize(kMinimumHitSize);
    // Pushes the copy button to the trailing edge. It is a widget rather than a layout stretch so
    // that setState can hide it together with the button.
    m_copySpacer = new QWidget(m_buttonRow);
    m_copySpacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    m_copy = new CapsuleButton(m_buttonRow);
    m_copy->setObjectName(QStringLiteral("copyReflectButton"));
    m_copy->setPadding(4, 4);
    m_copy->setMinimumHitSize(kMinimumHitSize);
    m_copy->setToolTip(QStringLiteral("拷贝"));
    buttons->addWidget(m_close);
    buttons->addWidget(m_stop);
    buttons->addWidget(m_copySpacer, 1);
    buttons->addWidget(m_copy);
    // With a factor of 0 it gets nothing while the spacer is shown. When the spacer is hidden it
    // takes the spare width, so 关闭 and 停止 stay at the leading edge at their own size.
    buttons->addStretch(0);
    column->addWidget(m_buttonRow);

    connect(m_close, &QAbstractButton::clicked, this, &EntryCardReflectPanel::closeClicked);
    connect(m_stop, &QAbstractButton::clicked, this, &EntryCardReflectPanel::stopClicked);
    connect(m_copy, &QAbstractButton::clicked, this, &EntryCardReflectPanel::copyClicked);

    // Starts in the empty state: progress, answer, 停止 and copy are hidden and 关闭 is left.
    setState(QString(), false);
}

// Only the answer follows the chosen text size; title, progress text and buttons keep fixed sizes.
// The capsules get their labels and symbols here too, so they are blank until the first call.
void EntryCardReflectPanel::applyStyle(AppTheme theme, FontSizeLevel fontSize,
                                       const QColor& accentColor) {
    m_theme = theme;
    m_accentColor = accentColor;
    m_titleSymbol->setPixmap(
        SystemSymbols::pixmapForFont(QStringLiteral("sparkles"), accentColor, 9));
    m_title->setFont(Fonts::system(10, QFont::DemiBold));
    m_title->setStyleSheet(QStringLiteral("color: %1;").arg(styleSheetColor(accentColor)));
    m_progressText->setFont(Fonts::system(11));
    m_progressText->setStyleSheet(
        QStringLiteral("color: %1;").arg(styleSheetColor(theme.secondaryText())));
    m_progress->setColor(theme.secondaryText());

    m_text->setForegroundColor(theme.primaryText());
    m_text->setAccentColor(SystemColors::orange(theme.isDark()));
    m_text->setBaseFont(Fonts::system(fontSize.scaled(13)));

    m_close->setParts({{{}, 0, QStringLiteral("关闭"), Fonts::system(10)}});
    m_close->setColor(theme.secondaryText());
    m_close->setFill(EntryCardStyle::quietButtonFill(theme));
    m_stop->setParts({{QStringLiteral("stop.fill"), 6, {}, {}},
                      {{}, 0, QStringLiteral("停止"), Fonts::system(10)}});
    m_stop->setColor(Qt::white);
    // Passes false where the orange above passes theme.isDark(), so 停止 has the same red in both
    // themes.
    m_stop->setFill(SystemColors::red(false));
    m_copy->setParts({{QStringLiteral("doc.on.doc"), 10, {}, {}}});
    m_copy->setColor(theme.secondaryText());
    // A new font changes how high the answer is, so a finished answer has to be measured again.
    // update() then repaints the tint, which comes from the stored theme.
    fitText();
    update();
}

void EntryCardReflectPanel::setState(const QString& content, bool loading) {
    // Compared before m_content is overwritten. From "Hel" to "Hello" counts as growth; a first
    // piece after empty text, or a text that does not begin with the old one, counts as a new
    // answer.
    const bool grew = content.startsWith(m_content) && !m_content.isEmpty();
    m_content = content;
    m_loading = loading;
    m_progressRow->setVisible(loading && content.isEmpty());
    m_scroll->setVisible(!content.isEmpty());
    // Skips setting the same text again when only the loading flag changes, as at the end of a
    // stream.
    if (m_text->text() != content)
        m_text->setText(content);
    m_stop->setVisible(loading);
    // Copy waits for the complete answer, so it and 停止 are never shown together.
    const bool canCopy = !content.isEmpty() && !loading;
    m_copySpacer->setVisible(canCopy);
    m_copy->setVisible(canCopy);
    fitText();
    // Follow a streaming answer while the reader is at its end.
    QScrollBar* bar = m_scroll->verticalScrollBar();
    // A new answer is followed from its start. A growing one is followed only if the bar is at its
    // end: at 200 of 200 it is, at 120 of 200 the reader has scrolled up and is left there. Once
    // loading ends this turns false, so the final change of height does not move the text.
    m_followsEnd = loading && (!grew || bar->value() >= bar->maximum());
    followEnd();
}

// Runs from setState and again whenever the scroll range changes; the flag keeps a resize of a
// finished answer from scrolling it.
void EntryCardReflectPanel::followEnd() {
    if (!m_followsEnd)
        return;
    QScrollBar* bar = m_scroll->verticalScrollBar();
    bar->setValue(bar->maximum());
}

// Reads m_loading and m_content, so setState stores both before calling it. The two branches undo
// each other's limits, since the panel can go from finished back to loading.
void EntryCardReflectPanel::fitText() {
    if (m_loading) {
        // The full height from the first moment: nothing below moves while
        // the answer grows, and the answer needs no measuring on every piece.
        m_body->setFixedHeight(kMaxTextHeight);
        // Releases the fixed height that an earlier finished answer left on the scroll area, so it
        // can fill the body.
        m_scroll->setMinimumHeight(0);
        m_scroll->setMaximumHeight(kMaxTextHeight);
        m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        return;
    }
    // Lifts the fixed height of the loading state; the body then shrinks to what it holds.
    m_body->setMinimumHeight(0);
    m_body->setMaximumHeight(QWIDGETSIZE_MAX);
    if (m_content.isEmpty())
        return;
    // The panel's inner width: the viewport may not have its size yet.
    const int width = std::max(1, this->width() - 2 * kPanelPadding);
    const int natural = m_text->heightForWidth(width);
    // A text 180 high gets a scroll area of 180 and no bar; one of 450 gets 300 and scrolls.
    m_scroll->setFixedHeight(std::min(kMaxTextHeight, natural));
    m_scroll->setVerticalScrollBarPolicy(natural > kMaxTextHeight ? Qt::ScrollBarAsNeeded
                                                                  : Qt::ScrollBarAlwaysOff);
}

// A new width wraps the text differently. The result for a finished answer depends on the width
// alone, so a resize caused by the new height gives the same value and it settles.
void EntryCardReflectPanel::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    fitText();
}

// Paints just the tinted rounded background; the scroll area and its text are left unfilled so
// that it shows behind the answer.
void EntryCardReflectPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 8, 8);
    painter.fillPath(shape, withOpacity(m_theme.accentLight(), 0.5));
}

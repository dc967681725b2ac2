/*
 * Shows a chat session and carries its requests to the AI service. User actions and service
 * callbacks change the session first; render then brings the widgets in line with it, so the
 * session is the one source of what is shown. Arriving pieces are gathered and drawn by a frame
 * timer, while the end of a reply is drawn at once. Scrolling works through a target row that is
 * followed again whenever the scroll range changes, until the user scrolls or the reply is
 * stopped.
 */
#include "chat/ui/AIChatView.h"

#include <QEasingCurve>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "ai/AIService.h"
#include "ai/AISettings.h"
#include "ai/ui/AISettingsView.h"
#include "chat/AIChatPalette.h"
#include "chat/ui/ChatMessageRow.h"
#include "platform/style/ScrollIndicatorStyle.h"
#include "platform/style/StyleSheetColor.h"
#include "platform/style/SystemColors.h"
#include "platform/style/TextStyle.h"
#include "platform/ui/GrowingTextEdit.h"
#include "platform/ui/Layouts.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/Sheet.h"
#include "platform/ui/painted/PaintedButton.h"
#include "platform/ui/painted/SymbolButton.h"
#include "platform/ui/painted/SystemSymbols.h"
#include "theme/ThemeManager.h"

namespace {

constexpr int kButtonSide = 36;
constexpr int kQuickPromptHeight = 46;
// Shortest gap between two redraws of a streaming reply, about 60 a second.
constexpr int kFrameMs = 16;

} // namespace

// Later steps rely on earlier ones: the quick prompts and the streaming row are children of
// m_content, and applyTheme and render reach for the input field and both buttons.
AIChatView::AIChatView(AISettings* aiSettings, const QString& journalContext,
                       const Environment& environment, QWidget* parent)
    : QWidget(parent), m_aiSettings(aiSettings), m_environment(environment),
      m_session(journalContext) {
    setObjectName(QStringLiteral("aiChat"));
    setAttribute(Qt::WA_StyledBackground);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(makeNavigationBar());

    m_scrollArea = new ScrollView(this);
    m_scrollArea->setObjectName(QStringLiteral("messagesScrollArea"));
    m_content = new QWidget;
    m_content->setObjectName(QStringLiteral("messagesContent"));
    m_column = new QVBoxLayout(m_content);
    m_column->setContentsMargins(16, 16, 16, 16);
    m_column->setSpacing(12);
    m_quickPrompts = makeQuickPrompts();
    // The quick prompts hold index 0 even while hidden, and render counts on that when it places
    // rows. The stretch must be in the column before makeStreamingRow, which inserts just ahead of
    // the last item.
    m_column->addWidget(m_quickPrompts);
    m_column->addStretch(1);
    makeStreamingRow();
    m_scrollArea->setContent(m_content);
    layout->addWidget(m_scrollArea, 1);

    auto* divider = new QWidget(this);
    divider->setObjectName(QStringLiteral("divider"));
    divider->setAttribute(Qt::WA_StyledBackground);
    divider->setFixedHeight(1);
    layout->addWidget(divider);
    layout->addWidget(makeInputBar());

    m_scrollAnimation = new QVariantAnimation(this);
    m_scrollAnimation->setDuration(350);
    m_scrollAnimation->setEasingCurve(QEasingCurve::InOutQuad);
    connect(m_scrollAnimation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) {
                m_scrollArea->verticalScrollBar()->setValue(value.toInt());
            });
    // New rows and longer text alter the range once they are laid out, and this is the moment the
    // target's final position is known.
    connect(m_scrollArea->verticalScrollBar(), &QScrollBar::rangeChanged, this,
            &AIChatView::applyScroll);
    // The user scrolls: the view stops following.
    connect(m_scrollArea->verticalScrollBar(), &QScrollBar::actionTriggered, this, [this] {
        // actionTriggered comes from user actions on the bar and not from setValue, so the
        // animation's own steps do not end up here and cancel it.
        m_scrollTarget = nullptr;
        m_scrollAnimation->stop();
    });

    m_frameTimer = new QTimer(this);
    // Single shot, so nothing ticks between replies; an arriving piece schedules the next frame.
    m_frameTimer->setSingleShot(true);
    m_frameTimer->setTimerType(Qt::PreciseTimer);
    connect(m_frameTimer, &QTimer::timeout, this, &AIChatView::applyStreamingFrame);

    if (m_environment.themeManager)
        connect(m_environment.themeManager, &ThemeManager::currentChanged, this,
                &AIChatView::applyTheme);
    applyTheme();
    render();
}

// A reply nobody can see any more is not worth waiting for.
AIChatView::~AIChatView() {
    if (m_session.isStreaming())
        m_request.cancel();
}

// Without a theme manager the default theme applies.
AppTheme AIChatView::theme() const {
    return m_environment.themeManager ? m_environment.themeManager->current() : AppTheme();
}

QWidget* AIChatView::makeNavigationBar() {
    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("navigationBar"));
    bar->setAttribute(Qt::WA_StyledBackground);
    bar->setFixedHeight(52);

    auto* close = new SymbolButton(QString(), bar);
    close->setObjectName(QStringLiteral("closeButton"));
    close->setText(QStringLiteral("关闭"));
    close->setTextFont(Fonts::font(TextStyle::body));
    connect(close, &SymbolButton::clicked, this, &AIChatView::dismiss);

    auto* title = new QLabel(QStringLiteral("AI 助手"), bar);
    title->setObjectName(QStringLiteral("navigationTitle"));
    title->setTextFormat(Qt::PlainText);
    title->setAlignment(Qt::AlignCenter);
    title->setFont(Fonts::font(TextStyle::headline));

    auto* settings = new SymbolButton(QStringLiteral("gearshape"), bar);
    settings->setObjectName(QStringLiteral("settingsButton"));
    settings->setToolTip(QStringLiteral("AI 设置"));
    connect(settings, &SymbolButton::clicked, this, &AIChatView::showSettings);

    Layouts::navigationBar(bar, close, title, settings, 12, 12);
    return bar;
}

QWidget* AIChatView::makeQuickPrompts() {
    auto* block = new QWidget(m_content);
    block->setObjectName(QStringLiteral("quickPrompts"));
    auto* column = new QVBoxLayout(block);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    auto* hint = new QLabel(QStringLiteral("选择一个话题开始对话"), block);
    hint->setObjectName(QStringLiteral("quickPromptHint"));
    hint->setTextFormat(Qt::PlainText);
    hint->setFont(Fonts::font(TextStyle::subheadline));
    hint->setAlignment(Qt::AlignCenter);
    hint->setContentsMargins(0, 20, 0, 0);
    column->addWidget(hint);

    const QList<AIChatSession::QuickPrompt>& prompts = AIChatSession::quickPrompts();
    for (int i = 0; i < prompts.size(); ++i) {
        // Copied, so that the paint and click functions below hold their own prompt.
        const AIChatSession::QuickPrompt prompt = prompts[i];
        auto* button = new PaintedButton(
            QSize(10, kQuickPromptHeight),
            [this, prompt](QPainter& painter, const QRectF& area, const PaintedButton& self) {
                // Read at paint time, not captured, so after a theme change a repaint is enough.
                const AppTheme theme = this->theme();
                QPainterPath shape;
                shape.addRoundedRect(area, 10, 10);
                painter.fillPath(shape, theme.accentLight());
                // The pressed state is a faint accent layer over the normal fill.
                if (self.isDown())
                    painter.fillPath(shape, withOpacity(theme.accent(), 0.08));
                const QRectF inner = area.adjusted(12, 12, -12, -12);
                const int side =
                    SystemSymbols::pixelSizeForFont(Fonts::pixelSize(TextStyle::subheadline));
                painter.drawPixmap(QPointF(inner.right() - side, inner.center().y() - side / 2.0),
                                   SystemSymbols::pixmap(QStringLiteral("arrow.right.circle"),
                                                         withOpacity(theme.accent(), 0.6), side,
                                                         painter.device()->devicePixelRatioF()));
                painter.setFont(Fonts::font(TextStyle::subheadline));
                painter.setPen(theme.accent());
                // The title stops 8 pixels short of the symbol. In an area 300 wide with a symbol
                // side of 20, the inner area runs from 12 to 288, the symbol starts at 268 and the
                // text ends at 260.
                painter.drawText(inner.adjusted(0, 0, -side - 8, 0),
                                 Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                                 prompt.title);
            },
            block);
        button->setObjectName(QStringLiteral("quickPrompt_%1").arg(i));
        button->setProperty("title", prompt.title);
        button->setAccessibleName(prompt.title);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // Sends the longer prompt text, not the title on the button.
        connect(button, &PaintedButton::clicked, this, [this, prompt] { send(prompt.prompt); });
        column->addWidget(button);
    }
    return block;
}

QWidget* AIChatView::makeInputBar() {
    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("inputBar"));
    bar->setAttribute(Qt::WA_StyledBackground);
    auto* line = new QHBoxLayout(bar);
    line->setContentsMargins(12, 12, 12, 12);
    line->setSpacing(10);

    m_input = new GrowingTextEdit(1, 4, bar);
    m_input->setObjectName(QStringLiteral("messageInput"));
    m_input->setPlaceholderText(QStringLiteral("输入消息..."));
    m_input->setFont(Fonts::font(TextStyle::body));
    m_input->setPadding(10);
    m_input->setSubmitsOnReturn(true);
    connect(m_input, &QTextEdit::textChanged, this, [this] {
        // render writes to the field with this flag set; without the check, that write would come
        // back as an edit and call render from within render.
        if (m_applyingInput)
            return;
        m_session.setInput(m_input->toPlainText());
        render();
    });
    // The field's own submit sends even while a reply streams.
    connect(m_input, &GrowingTextEdit::submitted, this, [this] {
        if (m_session.canSend())
            send(m_session.input());
    });
    line->addWidget(m_input, 1, Qt::AlignVCenter);
    // What the user types once the chat opens goes into the message.
    setFocusProxy(m_input);

    const double captionSize = Fonts::pixelSize(TextStyle::caption);
    // The stop and send buttons share the end of the bar; render shows exactly one of them,
    // depending on whether a reply is streaming.
    m_stopButton = new SymbolButton(QStringLiteral("stop.fill"), bar);
    m_stopButton->setObjectName(QStringLiteral("stopButton"));
    m_stopButton->setToolTip(QStringLiteral("停止"));
    m_stopButton->setSymbolPointSize(captionSize);
    m_stopButton->setColor(Qt::white);
    m_stopButton->setCircle(SystemColors::red(false), kButtonSide);
    connect(m_stopButton, &SymbolButton::clicked, this, &AIChatView::stopStreaming);
    line->addWidget(m_stopButton, 0, Qt::AlignVCenter);

    m_sendButton = new SymbolButton(QStringLiteral("arrow.up"), bar);
    m_sendButton->setObjectName(QStringLiteral("sendButton"));
    m_sendButton->setToolTip(QStringLiteral("发送"));
    m_sendButton->setSymbolPointSize(captionSize);
    m_sendButton->setSymbolWeight(1.4);
    m_sendButton->setColor(Qt::white);
    // The arrow stays white when disabled; the circle behind it shows the state instead, and
    // render sets that circle because it depends on both the theme and the text.
    m_sendButton->setDisabledColor(Qt::white);
    // The session's copy of the text matches the field, since the textChanged handler updates it
    // on each edit.
    connect(m_sendButton, &SymbolButton::clicked, this, [this] { send(m_session.input()); });
    line->addWidget(m_sendButton, 0, Qt::AlignVCenter);
    return bar;
}

// Rebuilds the whole style sheet from the current theme, then updates the parts that the sheet
// does not cover: the placeholder colour, the symbols, the message rows and the painted prompts.
// The closing render refreshes the send button's circle.
void AIChatView::applyTheme() {
    const AppTheme theme = this->theme();
    const bool dark = theme.isDark();
    setStyleSheet(QStringLiteral("#aiChat, #navigationBar, #messagesScrollArea, #messagesContent,"
                                 " #inputBar { background: %1; }"
                                 "#navigationTitle { color: %2; }"
                                 "#quickPromptHint { color: %3; background: transparent; }"
                                 "#divider { background: %4; }"
                                 "#messageInput { color: %2; background: %5; border: none;"
                                 " border-radius: 12px; selection-background-color: %6; }")
                      .arg(styleSheetColor(theme.background()),
                           styleSheetColor(theme.primaryText()),
                           styleSheetColor(theme.secondaryText()),
                           styleSheetColor(SystemColors::separator(dark)),
                           styleSheetColor(AIChatPalette::composerField(theme)),
                           styleSheetColor(withOpacity(theme.accent(), 0.3))) +
                  scrollIndicatorStyleSheet(withOpacity(theme.secondaryText(), 0.5)));
    // Starts from the field's present palette so that only the placeholder role changes.
    QPalette palette = m_input->palette();
    palette.setColor(QPalette::PlaceholderText, withOpacity(theme.secondaryText(), 0.8));
    m_input->setPalette(palette);
    // Picked by name so that the stop and send buttons, which are also SymbolButtons, keep their
    // white symbols.
    for (SymbolButton* button : findChildren<SymbolButton*>()) {
        if (button->objectName() == QLatin1String("closeButton") ||
            button->objectName() == QLatin1String("settingsButton"))
            button->setColor(theme.accent());
    }
    for (ChatMessageRow* row : m_rows)
        row->setTheme(theme);
    m_streamingRow->setTheme(theme);
    m_quickPrompts->update();
    render();
}

// Brings the widgets in line with the session and can be called at any time after construction.
// Row i stands for message i: messages are only ever appended, so existing rows are left alone and
// the loop starts at the first message without one.
void AIChatView::render() {
    const AppTheme theme = this->theme();
    m_quickPrompts->setVisible(m_session.showsQuickPrompts());

    const QList<ChatRecord>& records = m_session.messages();
    for (qsizetype i = m_rows.size(); i < records.size(); ++i) {
        // A taken row already stands at the right place in the column, directly after the earlier
        // messages, so it needs no insertion.
        ChatMessageRow* row = takeStreamingRowFor(records[i]);
        if (!row) {
            row = new ChatMessageRow(records[i].role, records[i].content, theme, m_content);
            // After the quick prompts and the rows before it, ahead of the streaming row.
            m_column->insertWidget(int(1 + i), row);
        }
        row->setProperty("messageID", records[i].id.toString(QUuid::WithoutBraces));
        m_rows.append(row);
    }
    // Must follow the loop: once a reply has ended, the session's streaming text is empty, and
    // setting it earlier would wipe the text takeStreamingRowFor compares with.
    m_streamingRow->setContent(m_session.streamingContent());
    m_streamingRow->setVisible(m_session.showsStreamingRow());

    // Written only when the two differ, because setPlainText resets the cursor and the undo
    // history, which would disturb the user's typing.
    if (m_input->toPlainText() != m_session.input()) {
        m_applyingInput = true;
        m_input->setPlainText(m_session.input());
        m_applyingInput = false;
    }
    const bool streaming = m_session.isStreaming();
    const bool canSend = m_session.canSend();
    m_stopButton->setVisible(streaming);
    m_sendButton->setVisible(!streaming);
    m_sendButton->setEnabled(canSend);
    m_sendButton->setCircle(AIChatPalette::sendButton(theme, canSend), kButtonSide);
}

// The streaming row sits after the message rows, ahead of the stretch.
void AIChatView::makeStreamingRow() {
    m_streamingRow = new ChatMessageRow(QStringLiteral("assistant"), QString(), theme(), m_content);
    m_streamingRow->setObjectName(QStringLiteral("streamingRow"));
    m_streamingRow->hide();
    // The stretch is the last item, so count() - 1 is its index and the row lands just before it.
    // At first the column has the prompts and the stretch, a count of 2, and the row goes in at 1.
    m_column->insertWidget(m_column->count() - 1, m_streamingRow);
}

// A finished reply keeps the row it streamed into, laid out already (only
// what arrived since the last frame is laid out); a new streaming row takes
// its place. Nothing to take for other messages (errors, the user's).
ChatMessageRow* AIChatView::takeStreamingRowFor(const ChatRecord& record) {
    const QString shown = m_streamingRow->content();
    // If the row shows "Hel" and the finished reply is "Hello", the row is taken and given the
    // full text. An error text does not normally begin with what had streamed, so it gets a new
    // row.
    if (record.role != QLatin1String("assistant") || shown.isEmpty() ||
        !record.content.startsWith(shown))
        return nullptr;
    // Kept in a local because makeStreamingRow points m_streamingRow at the replacement. A scroll
    // aimed at this widget goes on working, now as a message row.
    ChatMessageRow* row = m_streamingRow;
    row->setContent(record.content);
    row->setObjectName(QStringLiteral("messageRow"));
    row->raise(); // listed after the messages before it, like a new row
    row->show();
    makeStreamingRow();
    return row;
}

// Spaces and line breaks alone do not count as a draft. The pointer check covers a call made
// before the input bar exists.
bool AIChatView::hasUnsavedChanges() const {
    return m_input && !m_input->toPlainText().trimmed().isEmpty();
}

// Used by the send button, the field's submit and the quick prompts. When the session refuses
// blank text, nothing is drawn and no request starts.
void AIChatView::send(const QString& text) {
    const std::optional<QList<ChatMessage>> messages = m_session.send(text);
    if (!messages)
        return;
    // Drawn before the request starts, so the user's message is visible and the composer is empty
    // while waiting.
    render();
    scrollToNewest();

    // The settings as they are now: later edits do not reach this request.
    const AISettingsSnapshot snapshot = m_aiSettings->snapshot();
    // A new handle lets go of the previous request, which the service
    // cancels as this one starts.
    m_request = AIService::shared().streamChat(
        *messages, snapshot, this,
        {[this](const QString& piece) { receivePiece(piece); }, [this] { receiveCompletion(); },
         [this](const QString& description) { receiveError(description); }});
}

// The session takes the text at once; only the drawing waits for the frame timer.
void AIChatView::receivePiece(const QString& piece) {
    if (m_session.receivePiece(piece))
        scheduleStreamingFrame();
}

// The reply shows what arrived at most once a frame, however fast pieces come.
void AIChatView::scheduleStreamingFrame() {
    // The pending frame will draw the whole buffer, including pieces that arrive before it fires.
    if (m_frameTimer->isActive())
        return;
    // If the last frame was 5 ms ago the wait is 11 ms; after 40 ms the difference is negative and
    // is raised to 0. Before the first frame the clock is not valid, and 16 is assumed, which also
    // gives no wait.
    const qint64 since = m_sinceLastFrame.isValid() ? m_sinceLastFrame.elapsed() : kFrameMs;
    m_frameTimer->start(int(std::max<qint64>(0, kFrameMs - since)));
}

void AIChatView::applyStreamingFrame() {
    // Restarted even if nothing is drawn, so the next gap is measured from this tick.
    m_sinceLastFrame.start();
    if (!m_session.showsStreamingRow())
        return; // the reply ended (or stopped) and was shown then
    // The row gets its new text and is shown before it becomes the scroll target, since
    // applyScroll gives up on a streaming row that should not be visible.
    render();
    scrollToRow(m_streamingRow);
}

// A reply that ends, with text or with an error, comes into view: also
// when nothing streamed before it.
void AIChatView::receiveCompletion() {
    // False after a stop, so a late completion neither redraws nor scrolls.
    if (!m_session.receiveCompletion())
        return;
    // Also shows pieces still waiting for a frame. It has to come before scrollToNewest, which
    // aims at the last row and would otherwise find the message before the reply.
    render();
    scrollToNewest();
}

void AIChatView::receiveError(const QString& description) {
    if (!m_session.receiveError(description))
        return;
    // Any partial reply has been replaced by the error text in the session, and this call removes
    // it from the streaming row as well.
    render();
    scrollToNewest();
}

void AIChatView::stopStreaming() {
    // Cancelled before the handle is reset, because the handle is what reaches the request.
    if (m_session.isStreaming())
        m_request.cancel();
    // What the stopped request still sends is not shown.
    m_request.reset();
    // Whatever had arrived becomes a normal message, which render then shows. Clearing the target
    // keeps the view from being pulled along by later range changes.
    m_session.stop();
    m_scrollTarget = nullptr;
    render();
}

// The content is measured asynchronously, so the scroll is redone when the
// scroll range changes.
void AIChatView::scrollToRow(QWidget* row) {
    m_scrollTarget = row;
    // A zero timer runs once control is back in the event loop, not in the middle of the current
    // change, when the row may not have its new geometry.
    QTimer::singleShot(0, this, &AIChatView::applyScroll);
}

void AIChatView::scrollToNewest() {
    if (!m_rows.isEmpty())
        scrollToRow(m_rows.last());
}

// Runs from the zero timer and again on range changes, and leaves the target set, so a row that
// grows is followed further.
void AIChatView::applyScroll() {
    QWidget* row = m_scrollTarget;
    if (!row)
        return;
    // The reply may have ended between the request to scroll and this call; the fresh, hidden
    // streaming row has no useful position.
    if (row == m_streamingRow && !m_session.showsStreamingRow()) {
        m_scrollTarget = nullptr;
        return;
    }
    QScrollBar* bar = m_scrollArea->verticalScrollBar();
    // QRect::bottom() is the last pixel inside, hence the 1. A row at 900 with height 100 gives
    // 1000, and with a viewport of 600 the target is 400, which puts its lower edge at the bottom
    // of the view. For short content the result is negative and the clamp raises it to the bar's
    // minimum.
    const int bottom = row->geometry().bottom() + 1;
    const int target =
        std::clamp(bottom - m_scrollArea->viewport()->height(), bar->minimum(), bar->maximum());
    if (m_scrollAnimation->state() == QAbstractAnimation::Running) {
        // Pieces come faster than an animation lasts: steer the running one.
        m_scrollAnimation->setEndValue(target);
        return;
    }
    // Already there, so no animation is started.
    if (target == bar->value())
        return;
    m_scrollAnimation->setStartValue(bar->value());
    m_scrollAnimation->setEndValue(target);
    m_scrollAnimation->start();
}

void AIChatView::showSettings() {
    // The sheet edits the same settings object that send takes its snapshot from, so changes take
    // effect with the next message.
    Sheet::present(this, new AISettingsView(m_aiSettings, m_environment.themeManager));
}

void AIChatView::dismiss() {
    // When the chat is not shown in a sheet there is nothing to dismiss there, and the widget
    // closes itself.
    if (!Sheet::dismiss(this))
        close();
}

/*
 * Asks the user a question or shows a notice, either as a card drawn over a window or, with no
 * window, as a small window of its own. The constructor builds the texts, then the buttons, and
 * only then measures both to size and centre the card. The panel is a plain container;
 * paintEvent() draws the backdrop, shadow and card behind it. Esc and Return are turned into a
 * click on a button, so they take the same path as the mouse: the handler set in makeButton()
 * closes the alert and then runs the action.
 */
#include "platform/ui/Alert.h"

#include <algorithm>

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>

#include "platform/Pasteboard.h"
#include "platform/style/StyleSheetColor.h"
#include "platform/style/SystemColors.h"
#include "platform/style/TextStyle.h"
#include "platform/ui/painted/WrappingLabel.h"

namespace {

constexpr int kAlertWidth = 300;      // the card on a window with room for it
constexpr int kWindowMargin = 24;     // kept free between the card and the window's edges
constexpr int kStandaloneWidth = 380; // the notice shown before any window exists
constexpr int kCornerRadius = 14;
constexpr int kButtonHeight = 44;
// On a card 300 wide each of two buttons gets (300 - 16 of margins - 8 of gap) / 2 = 138; less 20
// of padding that leaves 118, so a title of 110 fits.
constexpr int kSideBySideTitleWidth = 110; // two buttons share a row when both titles fit
constexpr double kBackdropOpacity = 0.3;
constexpr bool kDark = false; // alerts show the light system style on every theme

bool isDestructive(const Alert::Action& action) {
    return action.role == Alert::Action::Role::destructive;
}

bool isCancel(const Alert::Action& action) {
    return action.role == Alert::Action::Role::cancel;
}

WrappingLabel* makeText(const QString& text, const QFont& font, QWidget* parent) {
    auto* label = new WrappingLabel(text, parent);
    label->setFont(font);
    label->setAlignment(Qt::AlignHCenter);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, SystemColors::label(kDark));
    label->setPalette(palette);
    label->setVisible(!text.isEmpty());
    return label;
}

QString buttonStyleSheet() {
    // The first arg() call fills %1 to %4 together and leaves %5 for the number, 44 - 4 = 40. The
    // pressed rule must follow the focus rule: both match a focused button being pressed, and the
    // later of equally specific rules wins.
    return QStringLiteral("QPushButton { border: none; border-radius: 8px; background: transparent;"
                          " color: %1; padding: 0 10px; min-height: %5px; outline: none; }"
                          "QPushButton[alertRole=\"destructive\"] { color: %2; }"
                          "QPushButton:focus { background: %3; }"
                          "QPushButton:pressed { background: %4; }")
        .arg(styleSheetColor(SystemColors::blue(kDark)), styleSheetColor(SystemColors::red(kDark)),
             styleSheetColor(withOpacity(SystemColors::blue(kDark), 0.12)),
             styleSheetColor(SystemColors::pressedCell(kDark)))
        .arg(kButtonHeight - 4);
}

} // namespace

Alert::Alert(QWidget* window, const QString& title, const QString& message,
             const QList<Action>& actions)
    : WindowLayer(window), m_panel(new QWidget(this)) {
    setObjectName(QStringLiteral("alert"));
    if (!window)
        setWindowTitle(QStringLiteral("Quillmere"));
    m_panel->setObjectName(QStringLiteral("alertPanel"));
    m_panel->setAttribute(Qt::WA_NoMousePropagation);
    auto* column = new QVBoxLayout(m_panel);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // The texts scroll only when they are taller than the window allows.
    m_scroll = new QScrollArea(m_panel);
    m_scroll->setObjectName(QStringLiteral("alertTexts"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setFocusPolicy(Qt::NoFocus);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_texts = makeTexts(title, message);
    m_scroll->setWidget(m_texts);
    m_texts->setAutoFillBackground(false); // the card shows through (setWidget fills it)
    column->addWidget(m_scroll, 1);
    m_buttonArea = makeButtons(actions);
    column->addWidget(m_buttonArea);
    setStyleSheet(buttonStyleSheet());

    // With no window to fill, the content sets the size; the texts start to scroll once the whole
    // would pass four fifths of the screen's free height, 864 of 1080.
    if (!window) {
        const QScreen* screen = QGuiApplication::primaryScreen();
        const int tallest = screen ? screen->availableGeometry().height() * 4 / 5 : 600;
        setFixedSize(kStandaloneWidth, panelHeight(kStandaloneWidth, tallest));
    }
    fitToWindow();
}

QWidget* Alert::makeTexts(const QString& title, const QString& message) {
    auto* texts = new QWidget;
    auto* layout = new QVBoxLayout(texts);
    layout->setContentsMargins(16, 20, 16, 18);
    layout->setSpacing(6);
    m_title = makeText(title, Fonts::system(17, QFont::DemiBold), texts);
    m_title->setObjectName(QStringLiteral("alertTitle"));
    m_message = makeText(message, Fonts::system(13), texts);
    m_message->setObjectName(QStringLiteral("alertMessage"));
    layout->addWidget(m_title);
    layout->addWidget(m_message);
    layout->addStretch(1);
    return texts;
}

// Two buttons share a row, cancel on the left; more, or titles too long for
// half a row, stand one above the other, cancel at the foot.
QWidget* Alert::makeButtons(const QList<Action>& actions) {
    auto* area = new QWidget(m_panel);
    area->setObjectName(QStringLiteral("alertButtons"));
    const QFontMetrics metrics(Fonts::system(17, QFont::DemiBold));
    const bool sideBySide =
        actions.size() == 2 && std::all_of(actions.cbegin(), actions.cend(), [&](const Action& a) {
            return metrics.horizontalAdvance(a.title) <= kSideBySideTitleWidth;
        });
    // The stable partition moves the cancel actions and keeps the others in the caller's order:
    // cancel, A, B becomes A, B, cancel when stacked.
    QList<Action> ordered = actions;
    if (sideBySide)
        std::stable_partition(ordered.begin(), ordered.end(), isCancel);
    else
        std::stable_partition(ordered.begin(), ordered.end(),
                              [](const Action& a) { return !isCancel(a); });
    QBoxLayout* layout = sideBySide ? static_cast<QBoxLayout*>(new QHBoxLayout(area))
                                    : static_cast<QBoxLayout*>(new QVBoxLayout(area));
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(sideBySide ? 8 : 2);
    for (const Action& action : ordered)
        layout->addWidget(makeButton(action, area));

    const bool destructive = std::any_of(actions.cbegin(), actions.cend(), isDestructive);
    // m_buttons was filled by the loop above, so this finds the first normal button in display
    // order. Cancel plus a normal action makes the normal one the default; with a destructive
    // action it is the cancel button, or none if there is no cancel.
    const auto firstNormal = std::find_if(m_buttons.cbegin(), m_buttons.cend(), [](QPushButton* b) {
        return b->property("alertRole").toString() == QLatin1String("normal");
    });
    // With something to destroy the safe answer is the default; otherwise the
    // alert's own answer, and 取消 when there is no other.
    m_defaultButton =
        destructive || firstNormal == m_buttons.cend() ? m_cancelButton : *firstNormal;
    if (m_defaultButton)
        m_defaultButton->setDefault(true);
    return area;
}

QPushButton* Alert::makeButton(const Action& action, QWidget* parent) {
    auto* button = new QPushButton(action.title, parent);
    button->setObjectName(QStringLiteral("alertButton_") + action.title);
    button->setCursor(Qt::PointingHandCursor);
    button->setFont(Fonts::system(17, isCancel(action) ? QFont::DemiBold : QFont::Normal));
    button->setProperty("alertRole", isDestructive(action) ? QStringLiteral("destructive")
                                     : isCancel(action)    ? QStringLiteral("cancel")
                                                           : QStringLiteral("normal"));
    // Return and Enter never press the destructive button, even with the focus on it.
    button->setAutoDefault(!isDestructive(action));
    if (isCancel(action) && !m_cancelButton)
        m_cancelButton = button;
    m_buttons << button;
    // Copied because `action` refers to an element of a list local to makeButtons(), which is gone
    // by the time of a click.
    const Action::Role role = action.role;
    const std::function<void()> handler = action.handler;
    // The result is set before the handler runs, so a handler may present another alert. An action
    // without a handler just closes; calling an empty std::function would throw.
    connect(button, &QPushButton::clicked, this, [this, role, handler] {
        done(role == Action::Role::cancel ? Rejected : Accepted);
        if (handler)
            handler();
    });
    return button;
}

Alert* Alert::present(QWidget* presenter, const QString& title, const QString& message,
                      const QList<Action>& actions) {
    auto* alert = new Alert(presenter ? presenter->window() : nullptr, title, message, actions);
    alert->open();
    alert->raise();
    return alert;
}

Alert* Alert::presentNotice(QWidget* presenter, const QString& text) {
    return present(presenter, text, QString(),
                   {{QStringLiteral("好的"), Action::Role::cancel, {}}});
}

void Alert::runNotice(const QString& text) {
    // The window's title says whose notice it is; the text reads as a message.
    Alert alert(nullptr, QString(), text, {{QStringLiteral("好的"), Action::Role::cancel, {}}});
    // This alert lives on the stack, so closing must not delete it.
    alert.setAttribute(Qt::WA_DeleteOnClose, false);
    alert.exec();
}

QString Alert::title() const {
    return m_title->text();
}

QString Alert::message() const {
    return m_message->text();
}

QRect Alert::panelGeometry() const {
    return m_panel->geometry();
}

// A standalone alert is all card. In a window 320 wide the card gets min(300, 320 - 48) = 272, in
// one 800 wide the full 300; the floor of 1 keeps the width positive in a tiny window.
int Alert::panelWidth() const {
    if (!layerWindow())
        return width();
    return std::max(1, std::min(kAlertWidth, width() - 2 * kWindowMargin));
}

// The buttons keep their full height and the texts take what is left. With 400 available and 60 of
// buttons, texts of 500 are cut to 340 and scroll, while texts of 100 give a card of 160. If even
// the buttons do not fit, the result exceeds `available`.
int Alert::panelHeight(int width, int available) const {
    const int buttons = m_buttonArea->sizeHint().height();
    const int texts = m_texts->heightForWidth(width);
    return std::min(texts, std::max(0, available - buttons)) + buttons;
}

void Alert::fitToWindow() {
    if (QWidget* window = layerWindow(); window && geometry() != window->rect())
        setGeometry(window->rect());
    const int width = panelWidth();
    const int available = layerWindow() ? height() - 2 * kWindowMargin : height();
    const int height = panelHeight(width, available);
    // The locals hide the methods of the same name, hence `this->`. In a window of 800 by 600 a
    // card of 300 by 160 lands at (250, 220).
    m_panel->setGeometry((this->width() - width) / 2, (this->height() - height) / 2, width, height);
    update();
}

// With no default, as when a destructive action has no cancel beside it, the first button shown
// gets the focus; value(0) gives null for an empty list.
QWidget* Alert::initialFocus() const {
    return m_defaultButton ? m_defaultButton : m_buttons.value(0);
}

// Esc answers with the cancel button, or with the only button there is.
void Alert::reject() {
    // A click, unlike closing directly, also runs the button's action. With several buttons and no
    // cancel, Esc does nothing and the alert stays open.
    QPushButton* escape =
        m_cancelButton ? m_cancelButton : (m_buttons.size() == 1 ? m_buttons.first() : nullptr);
    if (escape)
        escape->click();
}

void Alert::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Copy)) {
        Pasteboard::setString(message().isEmpty() ? title()
                                                  : title() + QLatin1Char('\n') + message());
        return;
    }
    // Return or Enter that no button took (the focus is on the destructive
    // one, or on the alert itself) chooses the default answer.
    const bool plain = event->modifiers() == Qt::NoModifier ||
                       (event->modifiers() == Qt::KeypadModifier && event->key() == Qt::Key_Enter);
    // Enter on the numeric keypad carries KeypadModifier, which `plain` allows for; Return with
    // Ctrl or Shift goes to the base class. With no default button the key is still used up here.
    if (plain && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        if (m_defaultButton)
            m_defaultButton->click();
        return;
    }
    WindowLayer::keyPressEvent(event);
}

// A click beside the card does nothing: an alert is answered with a button.
void Alert::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF card = m_panel->geometry();
    painter.setPen(Qt::NoPen);
    if (layerWindow()) {
        painter.fillRect(rect(), QColor(0, 0, 0, qRound(255 * kBackdropOpacity)));
        // Ten faint shapes, largest first, add up to a soft shadow: close to the card nearly all
        // overlap, about 18% black, and at the rim one is left. The shift of 3 makes it reach 13
        // below the card and 7 above.
        for (int spread = 10; spread >= 1; --spread) {
            painter.setBrush(QColor(0, 0, 0, 5));
            painter.drawRoundedRect(card.adjusted(-spread, -spread + 3, spread, spread + 3),
                                    kCornerRadius + spread, kCornerRadius + spread);
        }
        painter.setBrush(SystemColors::groupedBackground(kDark));
        painter.drawRoundedRect(card, kCornerRadius, kCornerRadius);
    } else {
        painter.fillRect(rect(), SystemColors::groupedBackground(kDark));
    }
    // A hairline between the texts and the buttons.
    const qreal line = card.top() + m_buttonArea->y() - 0.5;
    // The half pixel centres the pen on the row just above the buttons: a card at 220 with its
    // buttons at 100 puts the line at 319.5, covering 319 to 320.
    painter.setPen(QPen(SystemColors::separator(kDark), 1.0));
    painter.drawLine(QPointF(card.left(), line), QPointF(card.right(), line));
}

/*
 * Builds a scrolling settings page whose four text fields work on the copies held by m_model,
 * while the provider cards, the summary and the Keychain message read AISettings directly. A
 * field's setter callback writes the model and then has the fields re-read it. A click on a card
 * also goes through the model, after which the page updates what depends on the provider. Signals
 * from AISettings carry later changes back. The refresh methods use the widgets without null
 * checks, so the constructor calls them last, and a show event takes fresh copies from the store.
 */
#include "ai/ui/AISettingsPageView.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QVBoxLayout>

#include "ai/AISettings.h"
#include "ai/LocalMLXService.h"
#include "ai/ui/LocalModelSection.h"
#include "ai/ui/PastableTextEditor.h"
#include "ai/ui/PastableTextField.h"
#include "platform/style/ScrollIndicatorStyle.h"
#include "platform/style/StyleSheetColor.h"
#include "platform/style/SystemColors.h"
#include "platform/style/TextStyle.h"
#include "platform/ui/Layouts.h"
#include "platform/ui/NavigationStack.h"
#include "platform/ui/PlainLabel.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/painted/OptionTile.h"
#include "platform/ui/painted/PaintedButton.h"
#include "platform/ui/painted/SymbolButton.h"
#include "platform/ui/painted/SystemSymbols.h"

namespace {

constexpr int kFieldHeight = 36;
constexpr int kPromptMinimumHeight = 200;
// The paint callback in makeProviderCard spends 29 of these 50 pixels before the name: 8 above the
// symbol, 18 for its frame and 3 below it. That leaves 21 for the name's line.
constexpr int kCardHeight = 50;

QFont fieldFont() {
    return Fonts::system(14);
}

QFont labelFont() {
    return Fonts::system(Fonts::pixelSize(TextStyle::subheadline), QFont::Medium);
}

} // namespace

// aiSettings must not be null and must outlive the page: it is connected to and read without a
// check, and m_model works on the same object.
AISettingsPageView::AISettingsPageView(AISettings* aiSettings, AppTheme theme, QWidget* parent)
    : QWidget(parent), m_aiSettings(aiSettings), m_theme(theme), m_model(aiSettings) {
    setObjectName(QStringLiteral("aiSettingsPage"));
    setAttribute(Qt::WA_StyledBackground);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(makeNavigationBar());

    m_scrollArea = new ScrollView(this);
    m_scrollArea->setObjectName(QStringLiteral("aiSettingsScrollArea"));
    // A click anywhere on the page ends the edit of a field (which then
    // writes its text) before the click acts.
    m_scrollArea->setFocusPolicy(Qt::ClickFocus);
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("aiSettingsContent"));
    m_column = new QVBoxLayout(content);
    m_column->setContentsMargins(16, 16, 16, 16);
    m_column->setSpacing(24);

    // Must stay the first item: refreshProvider inserts the local model section at index 1,
    // counting on the provider grid at index 0.
    m_column->addWidget(makeProviderSection());

    // The first callback supplies the field's text from the model, the second takes the edited
    // text back. Both capture the page, so the field must not outlive it. The setter refreshes all
    // the fields, so what shows is what the model made of the text.
    m_apiKeyField = new PastableTextField(QStringLiteral("sk-..."),
                                          {[this] { return m_model.apiKeyText(); },
                                           [this](const QString& text) {
                                               m_model.setApiKeyText(text);
                                               refreshFields();
                                           }},
                                          fieldFont(), true, content);
    m_apiKeyField->setObjectName(QStringLiteral("apiKeyField"));
    m_apiKeyField->setSecureEntry(true);
    m_apiKeyGroup =
        makeFieldGroup(QStringLiteral("apiKeyGroup"), QStringLiteral("API Key"), m_apiKeyField);
    // A key the Keychain cannot keep would be gone at the next start: say so.
    m_keychainMessage = PlainLabel::make(QString(), Fonts::system(12), m_apiKeyGroup);
    m_keychainMessage->setObjectName(QStringLiteral("keychainMessage"));
    m_keychainMessage->setWordWrap(true);
    // Appended to the group's own layout, so the message disappears with the group even when it
    // has text.
    m_apiKeyGroup->layout()->addWidget(m_keychainMessage);
    m_column->addWidget(m_apiKeyGroup);

    m_modelField = new PastableTextField(QStringLiteral("模型名称"),
                                         {[this] { return m_model.modelText(); },
                                          [this](const QString& text) {
                                              m_model.setModelText(text);
                                              refreshFields();
                                          }},
                                         fieldFont(), false, content);
    m_modelField->setObjectName(QStringLiteral("modelField"));
    m_column->addWidget(
        makeFieldGroup(QStringLiteral("modelGroup"), QStringLiteral("模型"), m_modelField));

    m_baseURLField = new PastableTextField(QStringLiteral("https://..."),
                                           {[this] { return m_model.baseURLText(); },
                                            [this](const QString& text) {
                                                m_model.setBaseURLText(text);
                                                refreshFields();
                                            }},
                                           fieldFont(), true, content);
    m_baseURLField->setObjectName(QStringLiteral("baseURLField"));
    m_column->addWidget(
        makeFieldGroup(QStringLiteral("baseURLGroup"), QStringLiteral("服务地址"), m_baseURLField));

    m_column->addWidget(makePromptGroup());
    m_column->addStretch(1);
    m_scrollArea->setContent(content);
    layout->addWidget(m_scrollArea, 1);

    // Covers a provider changed from outside as well as one picked here. selectProvider also calls
    // refreshProvider itself, so one click may run it twice; the second run finds the local
    // section already made and sets the same state again.
    connect(m_aiSettings, &AISettings::providerChanged, this, &AISettingsPageView::refreshProvider);
    connect(m_aiSettings, &AISettings::keychainMessageChanged, this,
            &AISettingsPageView::refreshKeychainMessage);
    // The stored key may arrive after the page came on screen.
    connect(m_aiSettings, &AISettings::apiKeyLoaded, this, [this] {
        m_model.setApiKeyText(m_aiSettings->apiKey());
        refreshFields();
    });
    // The connections report only later changes, so the present state is applied by hand. By now
    // the fields that applyStyle colours exist, and so does the content widget that
    // refreshProvider may need as a parent.
    refreshKeychainMessage();
    applyStyle();
    refreshProvider();
}

// Closing the page ends an edit under way, which writes its text; then the
// fields go, while the page's copies that they write through still exist.
AISettingsPageView::~AISettingsPageView() {
    // Ending an edit can run a setter callback, which refreshes all four fields. So the edits are
    // ended before the first field is deleted.
    m_apiKeyField->endEditing();
    m_modelField->endEditing();
    m_baseURLField->endEditing();
    m_promptEditor->endEditing();
    // Left to QWidget's destructor, the children would be deleted after m_model is gone. Deleting
    // the scroll area here also takes it off the page's list of children, so it is not deleted
    // twice.
    delete m_scrollArea;
}

QWidget* AISettingsPageView::makeNavigationBar() {
    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("navigationBar"));
    bar->setFixedHeight(44);
    m_backButton = new SymbolButton(QStringLiteral("chevron.left"), bar);
    m_backButton->setObjectName(QStringLiteral("backButton"));
    m_backButton->setToolTip(QStringLiteral("返回"));
    m_backButton->setSymbolPointSize(Fonts::pixelSize(TextStyle::headline));
    m_backButton->setSymbolWeight(1.3);
    m_backButton->setColor(m_theme.accent());
    m_backButton->hide();
    connect(m_backButton, &SymbolButton::clicked, this, &AISettingsPageView::goBack);

    auto* title =
        PlainLabel::make(QStringLiteral("AI 设置"), Fonts::font(TextStyle::headline), bar);
    title->setObjectName(QStringLiteral("navigationTitle"));
    title->setAlignment(Qt::AlignCenter);

    Layouts::navigationBar(bar, m_backButton, title, nullptr, 8, 8);
    return bar;
}

QWidget* AISettingsPageView::makeProviderSection() {
    auto* section = new QWidget;
    section->setObjectName(QStringLiteral("providerSection"));
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    auto* header = PlainLabel::make(QStringLiteral("AI 提供商"), labelFont(), section);
    header->setObjectName(QStringLiteral("sectionLabel"));
    column->addWidget(header);

    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(8);
    // Cards fill the grid row by row: with 4 columns, the provider at index 5 lands in row 5 / 4 =
    // 1 and column 5 % 4 = 1.
    constexpr int kColumns = 4;
    const QList<AIProvider> providers = AIProvider::allCases();
    for (int i = 0; i < providers.size(); ++i) {
        PaintedButton* card = makeProviderCard(providers[i], section);
        grid->addWidget(card, i / kColumns, i % kColumns);
        m_providerCards.append(card);
    }
    for (int c = 0; c < kColumns; ++c) {
        grid->setColumnStretch(c, 1);
        grid->setColumnMinimumWidth(c, 10);
    }
    column->addLayout(grid);

    m_summary = PlainLabel::make(QString(), Fonts::font(TextStyle::caption), section);
    m_summary->setObjectName(QStringLiteral("providerSummary"));
    m_summary->setWordWrap(true);
    column->addWidget(m_summary);
    return section;
}

// The card keeps no selected flag: its paint callback compares its provider with AISettings at
// each paint, so update() is enough to move the highlight. Provider and theme are captured by
// value because the callback runs after this method has returned.
PaintedButton* AISettingsPageView::makeProviderCard(AIProvider provider, QWidget* parent) {
    const AppTheme theme = m_theme;
    auto* card = new PaintedButton(
        QSize(10, kCardHeight),
        [this, provider, theme](QPainter& painter, const QRectF& area, const PaintedButton&) {
            const bool selected = m_aiSettings->provider() == provider;
            OptionTile::paint(painter, area, theme.accent(), selected ? 1 : 0, {1, 0.4});
            const QColor foreground = selected ? theme.accent() : theme.secondaryText();
            // Symbol in a 16 pt font inside an 18 pt frame, 3 pt above the name.
            const int side = SystemSymbols::pixelSizeForFont(16);
            const QRectF symbolFrame(area.left(), area.top() + 8, area.width(), 18);
            painter.drawPixmap(QPointF(symbolFrame.center().x() - side / 2.0,
                                       symbolFrame.center().y() - side / 2.0),
                               SystemSymbols::pixmap(provider.iconName(), foreground, side,
                                                     painter.device()->devicePixelRatioF()));
            // The name on one line, shrinking to 0.8 of its size before it is cut.
            QFont font = Fonts::system(9);
            const double room = area.width() - 4;
            const double natural = QFontMetricsF(font).horizontalAdvance(provider.displayName());
            // int() rounds down, so a name that is too wide gets 8 or 7 pixels. With room 40 and
            // natural width 44, 9 * 0.909 = 8.18 gives 8; at natural width 60 the factor stops at
            // 0.8, and 7.2 gives 7.
            if (natural > room)
                font.setPixelSize(qMax(7, int(9 * qMax(0.8, room / natural))));
            // Measured again because the font may just have shrunk. A name still too wide ends in
            // an ellipsis, and the lower bound of 1 keeps the width positive on a very narrow
            // card.
            const QFontMetricsF metrics(font);
            const QString name =
                metrics.elidedText(provider.displayName(), Qt::ElideRight, qMax(1.0, room));
            painter.setFont(font);
            painter.setPen(foreground);
            painter.drawText(
                QRectF(area.left() + 2, symbolFrame.bottom() + 3, room, metrics.height()),
                Qt::AlignHCenter | Qt::AlignTop, name);
        },
        parent);
    card->setObjectName(QStringLiteral("providerCard_") + provider.rawValue());
    card->setToolTip(provider.displayName());
    card->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    card->setMinimumWidth(10);
    connect(card, &PaintedButton::clicked, this, [this, provider] { selectProvider(provider); });
    return card;
}

// Returns the group without a parent; the column it is added to adopts it. The editor moves from
// its first parent into the group, so hiding the group hides it as well.
QWidget* AISettingsPageView::makeFieldGroup(const QString& name, const QString& label,
                                            QWidget* editor) {
    auto* group = new QWidget;
    group->setObjectName(name);
    auto* column = new QVBoxLayout(group);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    auto* title = PlainLabel::make(label, labelFont(), group);
    title->setObjectName(QStringLiteral("sectionLabel"));
    column->addWidget(title);
    editor->setParent(group);
    editor->setFixedHeight(kFieldHeight);
    column->addWidget(editor);
    return group;
}

QWidget* AISettingsPageView::makePromptGroup() {
    auto* group = new QWidget;
    group->setObjectName(QStringLiteral("promptGroup"));
    auto* column = new QVBoxLayout(group);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);

    auto* header = new QHBoxLayout;
    auto* title = PlainLabel::make(QStringLiteral("AI 人格提示词"), labelFont(), group);
    title->setObjectName(QStringLiteral("sectionLabel"));
    header->addWidget(title);
    header->addStretch(1);
    auto* restore = new QPushButton(QStringLiteral("恢复默认"), group);
    restore->setObjectName(QStringLiteral("restoreDefaultPromptButton"));
    restore->setFont(Fonts::font(TextStyle::caption));
    restore->setCursor(Qt::PointingHandCursor);
    // Taking focus on click ends an edit of the prompt first, so the reset
    // is what stays.
    restore->setFocusPolicy(Qt::StrongFocus);
    connect(restore, &QPushButton::clicked, this, &AISettingsPageView::restoreDefaultPrompt);
    header->addWidget(restore);
    column->addLayout(header);

    m_promptEditor = new PastableTextEditor({[this] { return m_model.promptText(); },
                                             [this](const QString& text) {
                                                 m_model.setPromptText(text);
                                                 refreshFields();
                                             }},
                                            fieldFont(), group);
    m_promptEditor->setObjectName(QStringLiteral("promptEditor"));
    m_promptEditor->setMinimumHeight(kPromptMinimumHeight);
    column->addWidget(m_promptEditor);
    return group;
}

// The id selectors match the object names set while building the page, and the type selectors
// match Qt class names. Renaming either drops its styling with no error.
void AISettingsPageView::applyStyle() {
    const bool dark = m_theme.isDark();
    const QString label = styleSheetColor(SystemColors::label(dark));
    const QString secondary = styleSheetColor(SystemColors::secondaryLabel(dark));
    // One arg() call fills the nine markers in order, so a colour added in the middle shifts those
    // after it. The scroll indicator rules are joined on afterwards and are not searched for
    // markers.
    setStyleSheet(
        QStringLiteral(
            "#aiSettingsPage, #aiSettingsScrollArea, #aiSettingsContent { background: %1; }"
            "#navigationBar { background: %1; }"
            "#navigationTitle { color: %2; }"
            "#sectionLabel, #providerSummary { color: %3; background: transparent; }"
            "PastableTextField { color: %2; background: %4; border: 1px solid %5;"
            " border-radius: 5px; padding: 0 7px; selection-background-color: %6; }"
            "PastableTextEditor { color: %2; background: %7; border: 1px solid %5;"
            " border-radius: 8px; selection-background-color: %6; }"
            "#restoreDefaultPromptButton { color: %8; background: transparent; border: none;"
            " padding: 2px 0; }"
            "#keychainMessage { color: %9; background: transparent; }")
            .arg(styleSheetColor(SystemColors::background(dark)), label, secondary,
                 styleSheetColor(SystemColors::secondaryGroupedBackground(dark)),
                 styleSheetColor(SystemColors::separator(dark)),
                 styleSheetColor(withOpacity(m_theme.accent(), 0.3)),
                 styleSheetColor(SystemColors::secondaryGroupedBackground(dark)),
                 styleSheetColor(m_theme.accent()), styleSheetColor(SystemColors::red(dark))) +
        scrollIndicatorStyleSheet(withOpacity(SystemColors::gray(), 0.5)));
    // The rules above set no placeholder colour, so it goes in through each palette. The casts
    // give the braced list a single element type, without which the loop does not compile.
    for (QWidget* field :
         {static_cast<QWidget*>(m_apiKeyField), static_cast<QWidget*>(m_modelField),
          static_cast<QWidget*>(m_baseURLField), static_cast<QWidget*>(m_promptEditor)}) {
        QPalette palette = field->palette();
        palette.setColor(QPalette::PlaceholderText, SystemColors::placeholder(dark));
        field->setPalette(palette);
    }
}

void AISettingsPageView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A spontaneous show comes from the window system, for example when a minimised window is
    // restored. Skipping it keeps the fields from being reloaded when the user merely returns to
    // the window.
    if (event->spontaneous())
        return;
    // Looked up at each show because the parent can change after construction. With no parent, or
    // one of another type, the cast gives null and the back button stays hidden, as it does on the
    // stack's root page.
    auto* stack = qobject_cast<NavigationStack*>(parentWidget());
    m_backButton->setVisible(stack && stack->root() != this);
    syncFromSettings();
}

void AISettingsPageView::syncFromSettings() {
    m_model.syncFromSettings();
    refreshFields();
}

// The model is told first, since the two refreshers only read: one takes the provider from
// AISettings, the other the texts from the model.
void AISettingsPageView::selectProvider(AIProvider provider) {
    m_model.selectProvider(provider);
    refreshProvider();
    refreshFields();
}

void AISettingsPageView::restoreDefaultPrompt() {
    m_model.restoreDefaultPrompt();
    refreshFields();
}

void AISettingsPageView::refreshProvider() {
    const AIProvider provider = m_aiSettings->provider();
    const bool local = provider == AIProvider::localMLX;
    for (PaintedButton* card : m_providerCards)
        card->update();
    m_summary->setText(provider.summary());
    // The section is created the first time the local provider is chosen and then kept, hidden for
    // other providers, so returning to it does not build it again. Index 1 puts it between the
    // provider grid and the API key group.
    if (local && !m_localModelSection) {
        m_localModelSection = new LocalModelSection(
            m_aiSettings, m_theme, &LocalMLXService::shared(), m_scrollArea->widget());
        m_column->insertWidget(1, m_localModelSection);
    }
    if (m_localModelSection)
        m_localModelSection->setVisible(local);
    m_apiKeyGroup->setVisible(!local);
}

void AISettingsPageView::refreshKeychainMessage() {
    const QString message = m_aiSettings->keychainMessage();
    m_keychainMessage->setText(message);
    m_keychainMessage->setVisible(!message.isEmpty());
}

// Makes each field fetch its text through its getter callback. The setter callbacks call this too,
// so updateFromBinding can run on a field in the middle of that field's own write.
void AISettingsPageView::refreshFields() {
    m_apiKeyField->updateFromBinding();
    m_modelField->updateFromBinding();
    m_baseURLField->updateFromBinding();
    m_promptEditor->updateFromBinding();
}

// Does nothing outside a navigation stack. The page is not touched after pop(), so nothing here
// depends on it still being there.
void AISettingsPageView::goBack() {
    if (auto* stack = qobject_cast<NavigationStack*>(parentWidget()))
        stack->pop();
}

/*
 * Builds a settings sheet that edits AISettings directly and keeps no copy of its values. Typing
 * and clicks call the store's setters; the store's signals then run the refresh methods, which
 * bring the widgets into line with it. Writes made by a refresh are kept from going back to the
 * store as if the user had typed them. Colours come from the ThemeManager, or from a default
 * AppTheme without one, and are applied again when the theme changes. The constructor builds the
 * widgets before its first refresh, because the refresh methods use them unchecked.
 */
#include "ai/ui/AISettingsView.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include "ai/AIProvider.h"
#include "ai/AISettings.h"
#include "platform/style/ScrollIndicatorStyle.h"
#include "platform/style/StyleSheetColor.h"
#include "platform/style/SystemColors.h"
#include "platform/style/TextStyle.h"
#include "platform/ui/GrowingTextEdit.h"
#include "platform/ui/Layouts.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/Sheet.h"
#include "platform/ui/painted/SymbolButton.h"
#include "platform/ui/painted/SystemSymbols.h"
#include "theme/ThemeManager.h"

namespace {

// Shared by rows, section headers, separators and the Keychain message, so that their left edges
// line up at 16 pixels.
constexpr int kRowPadding = 16;
constexpr int kFieldMaximumWidth = 200;

QLabel* makeLabel(const QString& text, const QFont& font, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    // Without this QLabel guesses the format, and a text that looks like markup would be rendered
    // instead of shown as written.
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    // Lets a click on a label reach the widget beneath it, so the whole of a ProviderRow acts as
    // one button.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

// A list row that is one button: the provider's name over its summary, and
// the check mark on the chosen one.
class ProviderRow : public QAbstractButton {
public:
    ProviderRow(AIProvider provider, QWidget* parent) : QAbstractButton(parent) {
        setObjectName(QStringLiteral("providerRow_") + provider.rawValue());
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::NoFocus);
        auto* line = new QHBoxLayout(this);
        line->setContentsMargins(kRowPadding, 10, kRowPadding, 10);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        name = makeLabel(provider.displayName(), Fonts::font(TextStyle::body), this);
        name->setObjectName(QStringLiteral("providerName"));
        texts->addWidget(name);
        summary = makeLabel(provider.summary(), Fonts::font(TextStyle::caption), this);
        summary->setObjectName(QStringLiteral("providerSummary"));
        summary->setWordWrap(true);
        texts->addWidget(summary);
        line->addLayout(texts, 1);
        check = makeLabel(QString(), Fonts::font(TextStyle::body), this);
        check->setObjectName(QStringLiteral("providerCheck"));
        line->addWidget(check);
    }

    QSize sizeHint() const override { return layout()->sizeHint(); }
    QSize minimumSizeHint() const override { return layout()->minimumSize(); }

    QLabel* name = nullptr;
    QLabel* summary = nullptr;
    QLabel* check = nullptr;
    // Not a valid colour until applyTheme sets it, which happens in the view's constructor, before
    // a row can be pressed.
    QColor pressedFill;

protected:
    // QAbstractButton leaves painting to its subclasses. Only the pressed background is drawn
    // here; the labels are child widgets and paint themselves on top of it.
    void paintEvent(QPaintEvent*) override {
        if (!isDown())
            return;
        QPainter painter(this);
        painter.fillRect(rect(), pressedFill);
    }
};

} // namespace

// settings must not be null, as it is connected to and read without a check. themeManager may be
// null; the sheet then keeps the default theme.
AISettingsView::AISettingsView(AISettings* settings, ThemeManager* themeManager, QWidget* parent)
    : QWidget(parent), m_settings(settings), m_themeManager(themeManager) {
    setObjectName(QStringLiteral("aiSettingsSheet"));
    setAttribute(Qt::WA_StyledBackground);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(makeNavigationBar());

    auto* scrollArea = new ScrollView(this);
    scrollArea->setObjectName(QStringLiteral("settingsScrollArea"));
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("settingsContent"));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(16, 8, 16, 24);
    column->setSpacing(24);

    QList<QWidget*> providerRows;
    for (const AIProvider provider : AIProvider::allCases())
        providerRows.append(makeProviderRow(provider));
    column->addWidget(
        makeSection(QStringLiteral("providerSection"), QStringLiteral("AI 提供商"), providerRows));

    m_apiKeyField = new QLineEdit;
    m_apiKeyField->setObjectName(QStringLiteral("apiKeyField"));
    m_apiKeyField->setFont(Fonts::font(TextStyle::body));
    m_apiKeyField->setPlaceholderText(QStringLiteral("sk-..."));
    m_apiKeyField->setEchoMode(QLineEdit::Password);
    m_apiKeyField->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData |
                                       Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
    // textEdited fires for the user's typing but not for setText(), so refreshFields can fill the
    // field without the value being sent back to the store. Each keystroke is written at once,
    // which is why done() has nothing to save.
    connect(m_apiKeyField, &QLineEdit::textEdited, m_settings, &AISettings::setApiKey);
    m_apiKeyRow =
        makeFieldRow(QStringLiteral("apiKeyRow"), QStringLiteral("API Key"), m_apiKeyField);

    m_modelField = new QLineEdit;
    m_modelField->setObjectName(QStringLiteral("modelField"));
    m_modelField->setFont(Fonts::font(TextStyle::body));
    m_modelField->setPlaceholderText(QStringLiteral("model"));
    connect(m_modelField, &QLineEdit::textEdited, m_settings, &AISettings::setModel);
    m_modelRow = makeFieldRow(QStringLiteral("modelRow"), QStringLiteral("模型"), m_modelField);

    m_baseURLField = new QLineEdit;
    m_baseURLField->setObjectName(QStringLiteral("baseURLField"));
    m_baseURLField->setPlaceholderText(QStringLiteral("URL"));
    m_baseURLField->setFont(Fonts::font(TextStyle::caption));
    connect(m_baseURLField, &QLineEdit::textEdited, m_settings, &AISettings::setBaseURL);
    QWidget* baseURLRow =
        makeFieldRow(QStringLiteral("baseURLRow"), QStringLiteral("服务地址"), m_baseURLField);
    // The order matters: with the key row first, the separator above the model row is the one
    // between key and model, which refreshKeyRow shows and hides.
    QWidget* configuration =
        makeSection(QStringLiteral("configurationSection"), QStringLiteral("配置"),
                    {m_apiKeyRow, m_modelRow, baseURLRow});
    // Under the card, as a section's footer: a key the Keychain cannot keep
    // would be gone at the next start.
    m_keychainMessage = makeLabel(QString(), Fonts::font(TextStyle::caption), configuration);
    m_keychainMessage->setObjectName(QStringLiteral("keychainMessage"));
    m_keychainMessage->setWordWrap(true);
    m_keychainMessage->setContentsMargins(kRowPadding, 0, kRowPadding, 0);
    configuration->layout()->addWidget(m_keychainMessage);
    column->addWidget(configuration);

    m_promptField = new GrowingTextEdit(3, 8);
    m_promptField->setObjectName(QStringLiteral("promptField"));
    m_promptField->setPlaceholderText(QStringLiteral("提示词..."));
    m_promptField->setFont(Fonts::font(TextStyle::caption));
    // QTextEdit has no signal for user edits alone: textChanged also fires when refreshFields sets
    // the text. The flag tells the two apart, so that only the user's changes are stored.
    connect(m_promptField, &QTextEdit::textChanged, this, [this] {
        if (!m_applyingSettings)
            m_settings->setSystemPrompt(m_promptField->toPlainText());
    });
    auto* promptRow = new QWidget;
    promptRow->setObjectName(QStringLiteral("promptRow"));
    auto* promptLayout = new QVBoxLayout(promptRow);
    // 16 - 4 = 12 pixels at the sides: a QTextEdit document has a margin of 4 by default, which
    // brings the text to the same 16 as the other rows.
    promptLayout->setContentsMargins(kRowPadding - 4, 8, kRowPadding - 4, 8);
    promptLayout->addWidget(m_promptField);
    column->addWidget(
        makeSection(QStringLiteral("promptSection"), QStringLiteral("AI 人格提示词"), {promptRow}));
    column->addStretch(1);
    scrollArea->setContent(content);
    layout->addWidget(scrollArea, 1);

    // A provider change can bring another key, model and address with it, so the fields are read
    // again along with the check marks and the key row.
    connect(m_settings, &AISettings::providerChanged, this, [this] {
        refreshProviders();
        refreshFields();
    });
    // These also fire in answer to the user's own typing. refreshFields then finds the field equal
    // to the store and leaves it alone, so the round trip ends there.
    for (auto signal : {&AISettings::apiKeyChanged, &AISettings::modelChanged,
                        &AISettings::baseURLChanged, &AISettings::systemPromptChanged})
        connect(m_settings, signal, this, &AISettingsView::refreshFields);
    connect(m_settings, &AISettings::keychainMessageChanged, this, &AISettingsView::refreshKeyRow);
    if (m_themeManager)
        connect(m_themeManager, &ThemeManager::currentChanged, this, &AISettingsView::applyTheme);
    // The signals report only later changes, so the first state is applied by hand. applyTheme
    // needs the provider rows, the fields and the done button to exist already.
    applyTheme();
    refreshProviders();
    refreshFields();
}

QWidget* AISettingsView::makeNavigationBar() {
    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("navigationBar"));
    bar->setFixedHeight(52);
    auto* title = new QLabel(QStringLiteral("AI 设置"), bar);
    title->setObjectName(QStringLiteral("navigationTitle"));
    title->setTextFormat(Qt::PlainText);
    title->setAlignment(Qt::AlignCenter);
    title->setFont(Fonts::font(TextStyle::headline));
    auto* doneButton = new SymbolButton(QString(), bar);
    doneButton->setObjectName(QStringLiteral("doneButton"));
    doneButton->setText(QStringLiteral("完成"));
    doneButton->setTextFont(Fonts::system(Fonts::pixelSize(TextStyle::body), QFont::DemiBold));
    connect(doneButton, &SymbolButton::clicked, this, &AISettingsView::done);

    Layouts::navigationBar(bar, nullptr, title, doneButton, 12, 12);
    return bar;
}

QWidget* AISettingsView::makeSection(const QString& name, const QString& title,
                                     const QList<QWidget*>& rows) {
    auto* section = new QWidget;
    section->setObjectName(name);
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    auto* header = makeLabel(title, Fonts::font(TextStyle::footnote), section);
    header->setObjectName(QStringLiteral("sectionHeader"));
    header->setContentsMargins(kRowPadding, 0, 0, 0);
    column->addWidget(header);

    auto* card = new QWidget(section);
    card->setObjectName(QStringLiteral("sectionCard"));
    card->setAttribute(Qt::WA_StyledBackground);
    auto* cardColumn = new QVBoxLayout(card);
    cardColumn->setContentsMargins(0, 0, 0, 0);
    cardColumn->setSpacing(0);
    // Separators go between rows, never above the first: the three configuration rows get two, and
    // the single prompt row gets none.
    for (int i = 0; i < rows.size(); ++i) {
        if (i > 0) {
            auto* separator = new QWidget(card);
            separator->setObjectName(QStringLiteral("rowSeparator"));
            separator->setAttribute(Qt::WA_StyledBackground);
            separator->setFixedHeight(1);
            auto* inset = new QHBoxLayout;
            inset->setContentsMargins(kRowPadding, 0, 0, 0);
            inset->addWidget(separator);
            cardColumn->addLayout(inset);
            // Lets refreshKeyRow find the line above a given row. It is stored as QObject* and
            // must be read back as the same type; the first row of a section has no such property,
            // and reading it gives null.
            rows[i]->setProperty("separatorAbove", QVariant::fromValue<QObject*>(separator));
        }
        rows[i]->setParent(card);
        cardColumn->addWidget(rows[i]);
    }
    column->addWidget(card);
    return section;
}

QWidget* AISettingsView::makeProviderRow(AIProvider provider) {
    auto* row = new ProviderRow(provider, nullptr);
    // Only tells the store. The check mark moves when providerChanged comes back, so the rows
    // cannot show a choice the store has not made.
    connect(row, &QAbstractButton::clicked, this,
            [this, provider] { m_settings->selectProvider(provider); });
    // The position in this list is the row's link to its provider: refreshProviders pairs it with
    // the same index in allCases().
    m_providerRows.append(row);
    return row;
}

QWidget* AISettingsView::makeFieldRow(const QString& name, const QString& label, QLineEdit* field) {
    auto* row = new QWidget;
    row->setObjectName(name);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(kRowPadding, 8, kRowPadding, 8);
    auto* title = makeLabel(label, Fonts::font(TextStyle::body), row);
    title->setObjectName(QStringLiteral("fieldLabel"));
    line->addWidget(title);
    line->addStretch(1);
    field->setParent(row);
    field->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    field->setMaximumWidth(kFieldMaximumWidth);
    field->setFrame(false);
    line->addWidget(field, 1);
    return row;
}

void AISettingsView::applyTheme() {
    const AppTheme theme = m_themeManager ? m_themeManager->current() : AppTheme();
    const bool dark = theme.isDark();
    setStyleSheet(
        QStringLiteral("#aiSettingsSheet, #settingsScrollArea, #settingsContent, #navigationBar"
                       " { background: %1; }"
                       "#navigationTitle, #fieldLabel { color: %2; }"
                       "#sectionHeader { color: %3; }"
                       "#sectionCard { background: %4; border-radius: 10px; }"
                       "#rowSeparator { background: %5; }"
                       "QLineEdit, GrowingTextEdit { color: %2; background: transparent;"
                       " border: none; selection-background-color: %6; }"
                       "#keychainMessage { color: %7; }")
            .arg(styleSheetColor(SystemColors::groupedBackground(dark)),
                 styleSheetColor(SystemColors::label(dark)),
                 styleSheetColor(SystemColors::secondaryLabel(dark)),
                 styleSheetColor(SystemColors::secondaryGroupedBackground(dark)),
                 styleSheetColor(SystemColors::separator(dark)),
                 styleSheetColor(withOpacity(theme.accent(), 0.3)),
                 styleSheetColor(SystemColors::red(dark))) +
        scrollIndicatorStyleSheet(withOpacity(SystemColors::gray(), 0.5)));
    for (QWidget* field :
         {static_cast<QWidget*>(m_apiKeyField), static_cast<QWidget*>(m_modelField),
          static_cast<QWidget*>(m_baseURLField), static_cast<QWidget*>(m_promptField)}) {
        QPalette palette = field->palette();
        palette.setColor(QPalette::PlaceholderText, SystemColors::placeholder(dark));
        field->setPalette(palette);
    }
    // The button is not kept as a member, so it is found by the object name given in
    // makeNavigationBar; renaming it there would leave it uncoloured.
    if (auto* doneButton = findChild<SymbolButton*>(QStringLiteral("doneButton")))
        doneButton->setColor(theme.accent());
    // The list holds QAbstractButton pointers because ProviderRow is local to this source file.
    // The unchecked cast holds as long as makeProviderRow alone fills the list.
    for (QAbstractButton* button : m_providerRows) {
        auto* row = static_cast<ProviderRow*>(button);
        row->name->setStyleSheet(
            QStringLiteral("color: %1;").arg(styleSheetColor(theme.primaryText())));
        row->summary->setStyleSheet(
            QStringLiteral("color: %1;").arg(styleSheetColor(theme.secondaryText())));
        row->pressedFill = withOpacity(SystemColors::gray(), 0.15);
    }
    // The accent colour is drawn into the check mark's pixmap, so a new theme needs a new pixmap
    // and not just a new style sheet.
    refreshProviders();
}

void AISettingsView::refreshProviders() {
    const AppTheme theme = m_themeManager ? m_themeManager->current() : AppTheme();
    const AIProvider selected = m_settings->provider();
    const QList<AIProvider> providers = AIProvider::allCases();
    const int side = SystemSymbols::pixelSizeForFont(Fonts::pixelSize(TextStyle::body));
    // Relies on allCases() giving the same order as when the rows were built. With the third
    // provider selected, only row 2 gets the check mark, and the others get an empty pixmap.
    for (int i = 0; i < m_providerRows.size(); ++i) {
        auto* row = static_cast<ProviderRow*>(m_providerRows[i]);
        const bool chosen = providers[i] == selected;
        row->check->setPixmap(chosen
                                  ? SystemSymbols::pixmap(QStringLiteral("checkmark.circle.fill"),
                                                          theme.accent(), side, devicePixelRatioF())
                                  : QPixmap());
        // A hidden label takes no room in the layout, so the texts of the rows not chosen can use
        // the full width.
        row->check->setVisible(chosen);
        row->setProperty("selected", chosen);
    }
    refreshKeyRow();
}

// The key's row, and what the Keychain has to say about it, only for
// providers that use a key.
void AISettingsView::refreshKeyRow() {
    const bool showsKey = !(m_settings->provider() == AIProvider::localMLX);
    m_apiKeyRow->setVisible(showsKey);
    // The line between the key and the model goes with the key.
    if (auto* separator = m_modelRow->property("separatorAbove").value<QObject*>())
        static_cast<QWidget*>(separator)->setVisible(showsKey);
    const QString message = m_settings->keychainMessage();
    m_keychainMessage->setText(message);
    // The message sits below the card and not inside the key row, so hiding that row does not hide
    // it. It needs its own test: with the local provider it stays hidden even when there is text.
    m_keychainMessage->setVisible(showsKey && !message.isEmpty());
}

// The fields always show the store; a field is only written when it differs,
// so typing keeps its cursor.
void AISettingsView::refreshFields() {
    const auto show = [](QLineEdit* field, const QString& value) {
        if (field->text() != value)
            field->setText(value);
    };
    show(m_apiKeyField, m_settings->apiKey());
    show(m_modelField, m_settings->model());
    show(m_baseURLField, m_settings->baseURL());
    // The comparison matters most here: setPlainText() moves the cursor to the start and clears
    // the undo history, which would happen at each keystroke as the store's signal comes back.
    if (m_promptField->toPlainText() != m_settings->systemPrompt()) {
        // textChanged is emitted during setPlainText(), so the flag need only be up for that one
        // call. Left set, it would stop later edits from being stored.
        m_applyingSettings = true;
        m_promptField->setPlainText(m_settings->systemPrompt());
        m_applyingSettings = false;
    }
}

void AISettingsView::done() {
    // When there is no sheet to dismiss, the view closes itself as an ordinary widget, so the
    // button works in both settings.
    if (!Sheet::dismiss(this))
        close();
}

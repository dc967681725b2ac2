/*
 * Lays out a page that shows a notebook's name in the header and again in the body, in the current
 * theme's colours. The constructor builds the widgets, then connects the notebook's name signal
 * and the theme signal to refresh(), which rereads both sources. Painting fetches the theme again
 * by itself, and the back button reaches the caller's callback through goBack().
 */
#include "JournalView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "models/Notebook.h"
#include "platform/Haptics.h"
#include "platform/Painting.h"
#include "platform/SymbolButton.h"
#include "platform/TextStyle.h"
#include "theme/ThemeManager.h"

JournalView::JournalView(Notebook* notebook, std::function<void()> onBack,
                         const Environment& environment, QWidget* parent)
    : QWidget(parent), m_notebook(notebook), m_onBack(std::move(onBack)),
      m_environment(environment) {
    setObjectName(QStringLiteral("journalView"));

    m_backButton = new SymbolButton(QStringLiteral("chevron.left"), this);
    m_backButton->setObjectName(QStringLiteral("backButton"));
    m_backButton->setSymbolPointSize(17);
    m_backButton->setSymbolWeight(1.1);
    m_backButton->setContentPadding(8);
    connect(m_backButton, &SymbolButton::clicked, this, &JournalView::goBack);

    m_title = new QLabel(this);
    m_title->setObjectName(QStringLiteral("journalTitle"));
    m_title->setTextFormat(Qt::PlainText);
    m_title->setFont(Fonts::font(TextStyle::headline));

    m_name = new QLabel(this);
    m_name->setObjectName(QStringLiteral("journalNotebookName"));
    m_name->setTextFormat(Qt::PlainText);
    m_name->setWordWrap(true);
    m_name->setAlignment(Qt::AlignCenter);
    m_name->setFont(Fonts::system(28, QFont::Bold));

    auto* header = new QHBoxLayout;
    header->setContentsMargins(8, 8, 16, 8);
    header->addWidget(m_backButton);
    header->addWidget(m_title, 1);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(header);
    // The spare height is shared 1 to 2: of 300 pixels, 100 go above the name and 200 below it.
    layout->addStretch(1);
    layout->addWidget(m_name);
    layout->addStretch(2);

    if (m_notebook)
        connect(m_notebook, &Notebook::nameChanged, this, &JournalView::refresh);
    if (m_environment.themeManager)
        connect(m_environment.themeManager, &ThemeManager::currentChanged, this,
                &JournalView::refresh);
    // Runs last because it dereferences the title, name and button created above.
    refresh();
}

void JournalView::goBack() {
    // An empty callback is allowed; the haptic follows either way and uses no member of this page.
    if (m_onBack)
        m_onBack();
    Haptics::impactOccurred(Haptics::ImpactStyle::light);
}

void JournalView::refresh() {
    const AppTheme theme =
        m_environment.themeManager ? m_environment.themeManager->current() : AppTheme();
    // A notebook deleted meanwhile reads as null through the QPointer, so both labels turn blank
    // at the next refresh.
    const QString name = m_notebook ? m_notebook->name() : QString();
    m_title->setText(name);
    m_name->setText(name);
    m_backButton->setColor(theme.accent());
    m_title->setStyleSheet(
        QStringLiteral("color: %1;").arg(Painting::cssColor(theme.primaryText())));
    m_name->setStyleSheet(
        QStringLiteral("color: %1;").arg(Painting::cssColor(theme.primaryText())));
    // The background is filled in paintEvent() rather than set by a style sheet, so a theme change
    // needs a repaint request.
    update();
}

void JournalView::paintEvent(QPaintEvent*) {
    const AppTheme theme =
        m_environment.themeManager ? m_environment.themeManager->current() : AppTheme();
    QPainter(this).fillRect(rect(), theme.background());
}

Notebook* JournalView::notebook() const {
    return m_notebook;
}

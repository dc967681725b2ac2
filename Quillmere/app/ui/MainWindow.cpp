#include "app/ui/MainWindow.h"

#include <QCloseEvent>
#include <QKeySequence>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include "app/ui/ContentView.h"
#include "platform/ui/Alert.h"
#include "platform/ui/Sheet.h"
#include "store/ModelContext.h"

namespace {

// Scroll bars as the platform's thin indicators, in a grey that shows on
// light and dark themes alike (not the desktop style's bright bars with
// arrows). A screen that styles its own bars keeps them.
QString scrollBarStyleSheet() {
    return QStringLiteral(
        "QScrollBar:vertical { background: transparent; width: 7px; margin: 2px 1px 2px 0; }"
        "QScrollBar:horizontal { background: transparent; height: 7px; margin: 0 2px 1px 2px; }"
        "QScrollBar::handle { background: rgba(142, 142, 147, 0.5); border-radius: 3px; }"
        "QScrollBar::handle:vertical { min-height: 30px; }"
        "QScrollBar::handle:horizontal { min-width: 30px; }"
        "QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; border: none;"
        " background: none; }"
        "QScrollBar::add-page, QScrollBar::sub-page { background: none; }");
}

} // namespace

MainWindow::MainWindow(const Environment& environment, QWidget* parent)
    : QWidget(parent), m_environment(environment),
      m_contentView(new ContentView(environment, this)) {
    setObjectName(QStringLiteral("mainWindow"));
    setWindowTitle(QStringLiteral("Quillmere"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_contentView);
    setStyleSheet(scrollBarStyleSheet());

    // Ctrl+Q quits as the window's close button does (closing saves first).
    auto* quit = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), this, this, &QWidget::close);
    quit->setObjectName(QStringLiteral("quitShortcut"));
    quit->setContext(Qt::ApplicationShortcut);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // Text typed into a sheet is thrown away only when the user says so.
    if (!m_discardConfirmed && Sheet::holdsUnsavedChanges(this)) {
        event->ignore();
        askBeforeQuitting(QStringLiteral("有尚未保存的内容"),
                          QStringLiteral("正在编辑的内容还没有保存，退出后会丢失。"),
                          QStringLiteral("继续编辑"), m_discardConfirmed);
        return;
    }
    ModelContext* context = m_environment.modelContext;
    if (m_closeConfirmed || !context || !context->hasChanges() || context->save()) {
        QWidget::closeEvent(event);
        return;
    }
    // Nothing is lost silently: the changes stay pending while the user decides.
    event->ignore();
    askBeforeQuitting(
        QStringLiteral("保存失败：") + context->lastError(),
        QStringLiteral("有尚未保存的更改。留在应用中可以稍后再试；退出会丢失这些更改。"),
        QStringLiteral("留在应用中"), m_closeConfirmed);
}

void MainWindow::askBeforeQuitting(const QString& title, const QString& message,
                                   const QString& stay, bool& confirmed) {
    if (m_closeAlert && m_closeAlert->isVisible()) // answered ones close on a later turn
        return;
    m_closeAlert = Alert::present(this, title, message,
                                  {
                                      {QStringLiteral("退出"), Alert::Action::Role::destructive,
                                       [this, &confirmed] {
                                           confirmed = true;
                                           QTimer::singleShot(0, this, &QWidget::close);
                                       }},
                                      {stay, Alert::Action::Role::cancel, {}},
                                  });
}

void MainWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (QWindow* window = windowHandle())
        window->installEventFilter(this);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (!m_drawn && event->type() == QEvent::Expose && watched == windowHandle()) {
        m_drawn = true;
        windowHandle()->removeEventFilter(this);
        // The window draws every view while it handles the expose event;
        // the signal goes out once that has ended.
        QTimer::singleShot(0, this, &MainWindow::firstFrameDrawn);
    }
    return QWidget::eventFilter(watched, event);
}

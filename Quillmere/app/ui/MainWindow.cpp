#include "app/ui/MainWindow.h"

#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include "app/ui/ContentView.h"

MainWindow::MainWindow(const Environment& environment, QWidget* parent)
    : QWidget(parent), m_contentView(new ContentView(environment, this)) {
    setObjectName(QStringLiteral("mainWindow"));
    setWindowTitle(QStringLiteral("Quillmere"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_contentView);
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

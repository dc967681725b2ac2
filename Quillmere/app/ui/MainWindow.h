#pragma once

#include <QWidget>

#include "platform/Environment.h"

class ContentView;

// The app's one window, holding the root view. It says when its first frame
// has been drawn, which is when the launch task starts.
class MainWindow : public QWidget {
    Q_OBJECT
public:
    explicit MainWindow(const Environment& environment, QWidget* parent = nullptr);

    ContentView* contentView() const { return m_contentView; }
    bool hasDrawnFirstFrame() const { return m_drawn; }

signals:
    // After the whole first frame (the window and every view in it) is drawn.
    void firstFrameDrawn();

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    ContentView* m_contentView;
    bool m_drawn = false;
};

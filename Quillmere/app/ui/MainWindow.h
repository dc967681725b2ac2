#pragma once

#include <QPointer>
#include <QWidget>

#include "platform/Environment.h"
#include "platform/ui/Alert.h"

class ContentView;

// The app's one window, holding the root view. It says when its first frame
// has been drawn, which is when the launch task starts. Closing it saves
// whatever the store still has pending; when that fails the user is told and
// may stay (the window stays open) or quit all the same.
class MainWindow : public QWidget {
    Q_OBJECT
public:
    explicit MainWindow(const Environment& environment, QWidget* parent = nullptr);

    ContentView* contentView() const { return m_contentView; }
    bool hasDrawnFirstFrame() const { return m_drawn; }
    // The "保存失败" alert of a close whose save failed, while it is open.
    Alert* closeAlert() const { return m_closeAlert; }

signals:
    // After the whole first frame (the window and every view in it) is drawn.
    void firstFrameDrawn();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    Environment m_environment;
    ContentView* m_contentView;
    bool m_drawn = false;
    bool m_closeConfirmed = false; // the user chose to quit without the pending changes
    QPointer<Alert> m_closeAlert;
};

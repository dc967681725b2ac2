#pragma once

#include <QPointer>
#include <QWidget>

#include "platform/Environment.h"
#include "platform/ui/Alert.h"

class ContentView;

// The app's one window, holding the root view. It says when its first frame
// has been drawn, which is when the launch task starts. Closing it (Ctrl+Q
// too) first asks when a sheet holds text not yet saved, then saves whatever
// the store still has pending; when that fails the user is told and may stay
// (the window stays open) or quit all the same.
class MainWindow : public QWidget {
    Q_OBJECT
public:
    explicit MainWindow(const Environment& environment, QWidget* parent = nullptr);

    ContentView* contentView() const { return m_contentView; }
    bool hasDrawnFirstFrame() const { return m_drawn; }
    // The alert of a close that waits for the user (unsaved text in a sheet,
    // or a failed save), while it is open.
    Alert* closeAlert() const { return m_closeAlert; }

signals:
    // After the whole first frame (the window and every view in it) is drawn.
    void firstFrameDrawn();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Asks before quitting; 退出 sets `confirmed` and closes again.
    void askBeforeQuitting(const QString& title, const QString& message, const QString& stay,
                           bool& confirmed);

    Environment m_environment;
    ContentView* m_contentView;
    bool m_drawn = false;
    bool m_closeConfirmed = false;   // the user chose to quit without the pending changes
    bool m_discardConfirmed = false; // the user chose to quit without the sheet's text
    QPointer<Alert> m_closeAlert;
};

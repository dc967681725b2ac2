#pragma once

#include <QSize>
#include <QWidget>

// A top-level window for the screen under test: its layout() is a column
// without margins, so a screen added to it fills the window as it fills the
// app's window.
class HostWindow : public QWidget {
public:
    explicit HostWindow(QSize size = QSize(430, 900));

    // Shows the window and waits until it is on screen; warns when it is not.
    void showExposed();
};

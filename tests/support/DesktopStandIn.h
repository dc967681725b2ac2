#pragma once

#include <QByteArray>
#include <QStringList>
#include <QTemporaryDir>

// The desktop's xdg-mime and xdg-open, stood in for while this lives: PATH
// holds only a private folder and $BROWSER is unset, so nothing on this
// machine opens. `noHandlers`: both programs are there, xdg-mime knows no
// handler and xdg-open finds none (exit status 3). `noLauncher`: neither is
// there. Every call of the programs is logged.
class DesktopStandIn {
public:
    enum class Kind { noHandlers, noLauncher };
    explicit DesktopStandIn(Kind kind);
    ~DesktopStandIn();
    DesktopStandIn(const DesktopStandIn&) = delete;
    DesktopStandIn& operator=(const DesktopStandIn&) = delete;

    // One line per call: the program's name and its arguments.
    QStringList calls() const;

private:
    struct Saved {
        const char* name;
        QByteArray value;
        bool wasSet;
    };

    QTemporaryDir m_bin;
    QList<Saved> m_saved;
};

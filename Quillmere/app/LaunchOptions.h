#pragma once

#include <optional>

#include <QSize>
#include <QString>
#include <QStringList>

#include "platform/Device.h"

// What the command line asks for: the layout (--idiom phone|pad), the window
// size (--size WxH) and an off-screen picture of the first window instead of
// a session (--screenshot FILE).
struct LaunchOptions {
    UserInterfaceIdiom idiom = UserInterfaceIdiom::pad;
    std::optional<QSize> size;
    QString screenshotPath;

    bool wantsScreenshot() const { return !screenshotPath.isEmpty(); }
    // The window's size: the one asked for, else a tablet or phone screen.
    QSize windowSize() const;

    // None, with a message, for arguments it cannot use.
    static std::optional<LaunchOptions> parse(const QStringList& arguments, QString* error);
    // Read before the application object exists (it decides the platform).
    static bool requestsScreenshot(int argc, char** argv);
};

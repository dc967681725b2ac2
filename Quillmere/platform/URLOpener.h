#pragma once

#include <functional>

#include <QUrl>

// Opens addresses with the desktop's handlers (browser, mail client, apps
// registered for a custom scheme). Tests can take the calls instead.
namespace URLOpener {

bool open(const QUrl& url);
// Whether the desktop has a handler for the address's scheme.
bool canOpen(const QUrl& url);

// While set, open() and canOpen() ask the recorder instead of the desktop.
struct Recorder {
    std::function<bool(const QUrl&)> open;
    std::function<bool(const QUrl&)> canOpen;
};
void setRecorder(Recorder recorder);

} // namespace URLOpener

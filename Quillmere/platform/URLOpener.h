#pragma once

#include <functional>

#include <QUrl>

class QObject;

// Opens addresses with the desktop's handlers (browser, mail client, apps
// registered for a custom scheme). Asking the desktop runs programs
// (xdg-mime, xdg-open) that can take seconds, so the questions are answered
// asynchronously, never on a waiting UI thread. Tests can take the calls
// instead.
namespace URLOpener {

// Called with the answer on `context`'s thread, unless `context` is gone.
using Answer = std::function<void(bool)>;

// Hands the address to the desktop and returns at once; true when a
// launcher was started (not that it found a handler).
bool open(const QUrl& url);
// Hands the address to the desktop and tells whether it was opened: false
// when no handler (browser, viewer, file manager) could be found for it.
void open(const QUrl& url, QObject* context, Answer opened);
// Whether the desktop has a handler for the address's scheme. The answer
// for each scheme is asked for once and kept.
void canOpen(const QUrl& url, QObject* context, Answer answer);

// While set, both calls ask the recorder instead of the desktop (the
// recorder runs on the caller's thread). Setting one forgets kept answers.
struct Recorder {
    std::function<bool(const QUrl&)> open;
    std::function<bool(const QUrl&)> canOpen;
};
void setRecorder(Recorder recorder);

} // namespace URLOpener

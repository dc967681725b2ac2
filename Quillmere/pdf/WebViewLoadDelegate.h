#pragma once

#include <functional>

#include <QObject>

class QWebEnginePage;

// Tells a waiting export once, and only once, that its off-screen page has
// finished loading (ok) or failed. Lives as long as the page it watches.
class WebViewLoadDelegate : public QObject {
    Q_OBJECT
public:
    WebViewLoadDelegate(QWebEnginePage* page, std::function<void(bool ok)> onFinish);

    bool hasReported() const { return m_reported; }
    // The page's end of loading; any call after the first does nothing.
    void reportFinished(bool ok);

private:
    std::function<void(bool ok)> m_onFinish;
    bool m_reported = false;
};

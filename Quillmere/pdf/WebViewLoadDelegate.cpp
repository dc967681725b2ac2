/*
 * Forwards a page's loadFinished signal to a callback through a one-shot flag.
 */
#include "pdf/WebViewLoadDelegate.h"

#include <QWebEnginePage>

WebViewLoadDelegate::WebViewLoadDelegate(QWebEnginePage* page,
                                         std::function<void(bool ok)> onFinish)
    : QObject(page), m_onFinish(std::move(onFinish)) {
    setObjectName(QStringLiteral("loadDelegate"));
    connect(page, &QWebEnginePage::loadFinished, this, &WebViewLoadDelegate::reportFinished);
}

void WebViewLoadDelegate::reportFinished(bool ok) {
    if (m_reported)
        return;
    // Set before the callback runs, so a report made from inside it is dropped.
    m_reported = true;
    if (m_onFinish)
        m_onFinish(ok);
}

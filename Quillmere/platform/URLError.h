#pragma once

#include <utility>

#include <QNetworkReply>
#include <QString>

// A failed transfer as the user is told about it: the common network failures
// get a Chinese description, anything else keeps Qt's own text.
class URLError {
public:
    enum Code {
        timedOut,
        unsupportedURL,
        cannotFindHost,
        cannotConnectToHost,
        networkConnectionLost,
        secureConnectionFailed,
        tooManyRedirects,
        other
    };

    explicit URLError(Code code, QString fallbackText = {})
        : m_code(code), m_fallbackText(std::move(fallbackText)) {}

    // `errorString` is used only for failures without a description of ours.
    static URLError fromNetworkError(QNetworkReply::NetworkError error, const QString& errorString);

    Code code() const { return m_code; }
    QString localizedDescription() const;

private:
    Code m_code;
    QString m_fallbackText;
};

/*
 * Turns the command line and one environment variable into the window's idiom, its size and an
 * optional screenshot path. parse() walks the arguments with valueOf(), which recognises an option
 * and consumes its value, and stops at the first bad value. requestsScreenshot() is separate and
 * works on the raw argv, so it needs no Qt objects.
 */
#include "app/LaunchOptions.h"

#include <cstring>

#include <QRegularExpression>

namespace {

const QSize kPadWindow(1180, 820);
const QSize kPhoneWindow(390, 844);

std::optional<QSize> parseSize(const QString& text) {
    // At most five digits per side keep toInt() from overflowing; the check below then narrows the
    // range to 1 to 10000. So 390x844 passes, while 0x844 and 20000x844 do not.
    static const QRegularExpression pattern(QStringLiteral("^(\\d{1,5})[xX](\\d{1,5})$"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    const QSize size(match.captured(1).toInt(), match.captured(2).toInt());
    if (size.width() < 1 || size.height() < 1 || size.width() > 10000 || size.height() > 10000)
        return std::nullopt;
    return size;
}

// "--name value" or "--name=value"; moves `i` past what it read.
std::optional<QString> valueOf(const QStringList& arguments, qsizetype& i, const QString& name) {
    const QString& argument = arguments[i];
    if (argument == name) {
        // A name at the end of the line gives an empty string, not nullopt: the option was
        // recognised but has no value, and parse() reports that as an error.
        if (i + 1 >= arguments.size())
            return QString();
        return arguments[++i];
    }
    // For --size=390x844 the name has 6 characters, so the value starts at index 7.
    if (argument.startsWith(name + QLatin1Char('=')))
        return argument.mid(name.size() + 1);
    return std::nullopt;
}

std::optional<UserInterfaceIdiom> parseIdiom(const QString& text) {
    if (text == QLatin1String("phone"))
        return UserInterfaceIdiom::phone;
    if (text == QLatin1String("pad"))
        return UserInterfaceIdiom::pad;
    return std::nullopt;
}

} // namespace

// An explicit size wins over the idiom's default.
QSize LaunchOptions::windowSize() const {
    if (size)
        return *size;
    return idiom == UserInterfaceIdiom::phone ? kPhoneWindow : kPadWindow;
}

std::optional<LaunchOptions> LaunchOptions::parse(const QStringList& arguments, QString* error) {
    LaunchOptions options;
    // The environment gives the default; --idiom overrides it.
    options.idiom =
        parseIdiom(qEnvironmentVariable("QUILLMERE_IDIOM")).value_or(UserInterfaceIdiom::pad);
    const auto fail = [&](const QString& message) -> std::optional<LaunchOptions> {
        if (error)
            *error = message;
        return std::nullopt;
    };
    // Starts at 1 to skip the program name. Arguments that match no option are passed over, and a
    // repeated option takes its last value.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        if (const auto path = valueOf(arguments, i, QStringLiteral("--screenshot"))) {
            if (path->isEmpty())
                return fail(QStringLiteral("--screenshot needs a file name"));
            options.screenshotPath = *path;
        } else if (const auto size = valueOf(arguments, i, QStringLiteral("--size"))) {
            options.size = parseSize(*size);
            if (!options.size)
                return fail(QStringLiteral("--size expects WIDTHxHEIGHT, e.g. 390x844"));
        } else if (const auto idiom = valueOf(arguments, i, QStringLiteral("--idiom"))) {
            const std::optional<UserInterfaceIdiom> parsed = parseIdiom(*idiom);
            if (!parsed)
                return fail(QStringLiteral("--idiom expects phone or pad"));
            options.idiom = *parsed;
        }
    }
    return options;
}

bool LaunchOptions::requestsScreenshot(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        // The 13 is the length of "--screenshot=" with its equals sign, so a longer name such as
        // --screenshots does not match.
        if (std::strcmp(argv[i], "--screenshot") == 0 ||
            std::strncmp(argv[i], "--screenshot=", 13) == 0)
            return true;
    }
    return false;
}

#pragma once

#include <functional>
#include <optional>

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QUrl>

#include "export/EntrySnapshot.h"

// Taking one entry out of the app: its own Markdown file, its own one-page
// HTML document for the PDF, and the text handed to the outside chat app.
// Pure functions of the entry's values (EntrySnapshot), so they are tested as
// tables.
namespace EntryExport {

enum class Format { markdown, pdf };
// "markdown" and "pdf"; anything else is no format.
std::optional<Format> formatFromName(const QString& name);

// "日志_" + createdAt as "yyyy-MM-dd_HHmm" in the device's time zone + "." + extension.
QString fileName(const QDateTime& createdAt, const QString& extension);
QString fileName(const QDateTime& createdAt, Format format);

QString markdown(const EntrySnapshot& entry);

// Whether a stored photo can be read; the page refers to the readable ones,
// which the PDF helper serves from the photo folder.
using PhotoCheck = std::function<bool(const QString& fileName)>;
// Checks through the photo store, restoring a missing file from its record
// first, as the whole-journal export does.
PhotoCheck storedPhotoCheck();

// One line of the entry's text as the page writes it (trimmed, then the
// heading, quote or list forms, else a paragraph), escaped as the
// whole-journal export escapes.
QString htmlLine(const QString& line);
QString html(const EntrySnapshot& entry, const PhotoCheck& photoIsReadable);

// The text copied for the outside chat app; it ends with the persona prompt.
QString handOffText(const EntrySnapshot& entry, const QString& systemPrompt);
// The chat app itself, and its web site's new-chat page when the app is missing.
QUrl claudeAppURL();
QUrl claudeWebURL();
QUrl handOffURL(bool appCanOpen);

} // namespace EntryExport

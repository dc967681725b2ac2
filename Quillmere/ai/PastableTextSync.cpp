/*
 * Decides when bound text replaces a control's text, and what is stored back.
 */
#include "ai/PastableTextSync.h"

namespace PastableTextSync {

std::optional<QString> textToShow(bool isEditing, const std::optional<QString>& controlText,
                                  const QString& boundText) {
    if (isEditing)
        return std::nullopt;
    // Skips needless writes; an absent text never matches, even against an empty boundText.
    if (controlText && *controlText == boundText)
        return std::nullopt;
    return boundText;
}

QString textToStore(const std::optional<QString>& controlText) {
    return controlText.value_or(QString());
}

} // namespace PastableTextSync

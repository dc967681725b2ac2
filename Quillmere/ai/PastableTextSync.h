#pragma once

#include <optional>

#include <QString>

// How the pastable text controls and the text they are bound to follow each
// other. The control's text may be absent (a control that reports none).
namespace PastableTextSync {

// The text to put into the control when its owner redraws, or nothing to
// leave it as it is: a control being edited keeps what the user typed.
std::optional<QString> textToShow(bool isEditing, const std::optional<QString>& controlText,
                                  const QString& boundText);
// What the control's text writes into the binding (an absent text writes "").
QString textToStore(const std::optional<QString>& controlText);

} // namespace PastableTextSync

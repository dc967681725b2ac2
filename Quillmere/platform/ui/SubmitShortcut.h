#pragma once

#include <functional>

class QWidget;

// Ctrl+Enter (either Enter key) runs `action` while the keyboard focus is
// inside `scope`: it sends a composer and saves an editor, as desktop apps do.
class SubmitShortcut {
public:
    static void install(QWidget* scope, const std::function<void()>& action);
};

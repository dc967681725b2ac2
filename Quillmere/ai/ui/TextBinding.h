#pragma once

#include <functional>

#include <QString>

// A two-way binding to a String owned elsewhere: how a control reads the
// text and writes it back.
struct TextBinding {
    std::function<QString()> get;
    std::function<void(const QString&)> set;
};

#pragma once

#include <QString>

// Points HOME and the XDG folders at a fresh temporary folder, so a test never
// reads or writes the user's settings, store or photos. Call it from the test
// class's static initMain(), before the application object exists.
namespace TestSandbox {

void install();
QString root();

} // namespace TestSandbox

#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>

// Runs one test function of this test program in a process of its own, with
// the given environment added: for what must happen before a process first
// reaches its D-Bus session (which it then keeps), such as a keyring that is
// missing or never answers. In that process isChild() is true.
namespace ChildTest {

struct Result {
    bool passed = false;
    QByteArray output; // standard output and error, merged
};

Result run(const QString& function, const QProcessEnvironment& added);
// The same with the session bus at `busAddress`.
Result runOnBus(const QString& function, const QString& busAddress);
bool isChild();

} // namespace ChildTest

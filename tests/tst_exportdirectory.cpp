// The export folder: private, and kept when the app quits.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QtTest>

#include "TestSandbox.h"
#include "platform/files/ExportDirectory.h"

namespace {
// Set only for the child process. Its presence tells the two roles apart and its value is the file
// name to write.
constexpr char kChildVariable[] = "QUILLMERE_EXPORT_CHILD";
}

// The program starts itself a second time to get a process that really ends. Both roles share
// these slots, so each slot that belongs to one role skips in the other.
class ExportDirectoryTest : public QObject {
    Q_OBJECT
public:
    static void initMain() {
        // The child keeps the parent's sandbox folders, which it inherits.
        if (!qEnvironmentVariableIsSet(kChildVariable)) {
            TestSandbox::install();
            return;
        }
        // Qt builds the standard cache path from these names, so the child, which skips install(),
        // has to set them itself.
        QCoreApplication::setApplicationName(QStringLiteral("Quillmere"));
        QCoreApplication::setOrganizationName(QStringLiteral("Quillmere"));
    }

private slots:
    void writeAndQuit();
    void exportsOutliveTheProcess();
    void folderIsPrivate();
};

// Run in a child process only: exports a file, then the process ends.
void ExportDirectoryTest::writeAndQuit() {
    if (!qEnvironmentVariableIsSet(kChildVariable))
        QSKIP("the child process's part");
    QFile file(ExportDirectory::filePath(qEnvironmentVariable(kChildVariable)));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("# 导出\n");
}

void ExportDirectoryTest::exportsOutliveTheProcess() {
    if (qEnvironmentVariableIsSet(kChildVariable))
        QSKIP("the parent's part");
    const QString name = QStringLiteral("日志_2024-03-05_0907.md");
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kChildVariable), name);
    QProcess child;
    child.setProcessEnvironment(environment); // the same sandboxed cache folder
    // A function name as argument makes QtTest run that slot alone, so the child never starts a
    // child of its own.
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("writeAndQuit")});
    QVERIFY(child.waitForFinished(30000));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    // The exit code means something only after a normal exit. A skipped slot also gives 0, so the
    // proof is the file read back below.
    QCOMPARE(child.exitCode(), 0);

    QFile file(ExportDirectory::filePath(name));
    QVERIFY2(file.open(QIODevice::ReadOnly), "the export went with the process");
    QCOMPARE(file.readAll(), QByteArray("# 导出\n"));
}

void ExportDirectoryTest::folderIsPrivate() {
    const QFileInfo folder(ExportDirectory::path());
    QVERIFY(folder.isDir());
    QVERIFY(folder.absoluteFilePath().startsWith(TestSandbox::root() + QStringLiteral("/cache/")));
    // Qt may also report the current user's rights in the User bits. They are masked out, and what
    // remains must be exactly the owner's three, with nothing for group or others.
    QCOMPARE(folder.permissions() &
                 ~(QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser),
             QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // A name that leads out of the folder gets an empty path.
    QVERIFY(ExportDirectory::filePath(QStringLiteral("../escape.md")).isEmpty());
}

QTEST_GUILESS_MAIN(ExportDirectoryTest)
#include "tst_exportdirectory.moc"

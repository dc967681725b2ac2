#pragma once

#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>

// Where a file dialog must start, set up: the user's standard folder of one
// kind is there or missing, and the process runs from a folder elsewhere
// (until this is destroyed), where no dialog may start.
class FileDialogStart {
public:
    FileDialogStart(QStandardPaths::StandardLocation location, bool folderExists);
    ~FileDialogStart();

    bool isValid() const { return m_valid; }
    // The folder, or the user's home when it is missing.
    QString expectedFolder() const;

private:
    QString m_folder;
    bool m_folderExists;
    QString m_before;
    QTemporaryDir m_elsewhere;
    bool m_valid = false;
};

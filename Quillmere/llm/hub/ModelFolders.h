#pragma once

#include <QString>
#include <QStringList>

// Where downloaded models live: a folder per hub repository,
// <cache>/models/<owner>/<name>/, under the cache folder it is given, and the
// rules that keep every name from the hub inside it: repository ids and
// listed file names are checked so that nothing is ever written or deleted
// outside that folder.
class ModelFolders {
public:
    // `cacheDirectory`: the app's cache folder. Without one (empty) there
    // are no model folders, rather than folders at the file system's root.
    explicit ModelFolders(const QString& cacheDirectory);

    QString modelsDirectory() const { return m_modelsDirectory; } // <cache>/models
    QString modelDirectory(const QString& repositoryId) const;    // empty for an invalid id
    // The repositories with a folder under modelsDirectory(), whole or not.
    QStringList modelsOnDisk() const;
    // Bytes of the files in a repository's folder (0 when it has none).
    qint64 sizeOnDisk(const QString& repositoryId) const;

    // "owner/name", each part letters, digits, '.', '_', '-', starting with a
    // letter or digit, no "..".
    static bool isValidRepositoryId(const QString& id);
    // A relative path of safe components ("config.json", "sub/a.json"): none
    // empty, ".", "..", hidden or ending in ".part"; no backslash, colon or
    // control character.
    static bool isSafeFilePath(const QString& path);
    // Whether a model needs the file: weights, JSON files, tokenizer files.
    static bool isModelFile(const QString& path);

private:
    QString m_modelsDirectory;
};

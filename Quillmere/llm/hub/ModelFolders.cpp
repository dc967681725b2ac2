/*
 * Maps repository ids to folders under one models directory, then lists or measures those folders.
 * An id becomes a path only after isValidRepositoryId accepts it, so modelDirectory, and
 * sizeOnDisk through it, answer empty or 0 for a bad id, and modelsOnDisk skips folders whose
 * names fail the same test. The file path checks look only at the text and never touch the disk.
 */
#include "llm/hub/ModelFolders.h"

#include <algorithm>

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QRegularExpression>

namespace {

bool isSafeComponent(QStringView component) {
    // The leading-dot test rejects "." and ".." along with hidden names.
    if (component.isEmpty() || component.size() > 255 || component.startsWith(QLatin1Char('.')) ||
        component.endsWith(QLatin1String(".part")))
        return false;
    for (const QChar c : component) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F || c == QLatin1Char('\\') ||
            c == QLatin1Char(':'))
            return false;
    }
    return true;
}

} // namespace

ModelFolders::ModelFolders(const QString& cacheDirectory)
    : m_modelsDirectory(cacheDirectory.isEmpty() ? QString()
                                                 : cacheDirectory + QStringLiteral("/models")) {}

bool ModelFolders::isValidRepositoryId(const QString& id) {
    static const QRegularExpression pattern(
        QStringLiteral(R"(^[A-Za-z0-9][A-Za-z0-9._-]{0,95}/[A-Za-z0-9][A-Za-z0-9._-]{0,95}$)"));
    // The pattern alone would accept "a..b/c", because dots are allowed after the first character.
    return pattern.match(id).hasMatch() && !id.contains(QLatin1String(".."));
}

bool ModelFolders::isSafeFilePath(const QString& path) {
    if (path.isEmpty() || path.size() > 1024)
        return false;
    // split keeps empty parts, so "/a", "a//b" and "a/" each yield an empty component, which
    // isSafeComponent rejects.
    const QList<QStringView> components = QStringView(path).split(QLatin1Char('/'));
    if (components.size() > 8)
        return false;
    return std::all_of(components.begin(), components.end(), isSafeComponent);
}

bool ModelFolders::isModelFile(const QString& path) {
    const QString name = path.section(QLatin1Char('/'), -1);
    return name.endsWith(QLatin1String(".safetensors")) || name.endsWith(QLatin1String(".json")) ||
           name == QLatin1String("tokenizer.model") || name.endsWith(QLatin1String(".tiktoken"));
}

QString ModelFolders::modelDirectory(const QString& repositoryId) const {
    if (!isValidRepositoryId(repositoryId) || m_modelsDirectory.isEmpty())
        return {};
    return m_modelsDirectory + QLatin1Char('/') + repositoryId;
}

QStringList ModelFolders::modelsOnDisk() const {
    if (m_modelsDirectory.isEmpty())
        return {};
    QStringList ids;
    const QDir models(m_modelsDirectory);
    for (const QString& owner : models.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        for (const QString& name : QDir(models.filePath(owner))
                                       .entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
            const QString id = owner + QLatin1Char('/') + name;
            if (isValidRepositoryId(id))
                ids << id;
        }
    }
    return ids;
}

qint64 ModelFolders::sizeOnDisk(const QString& repositoryId) const {
    const QString directory = modelDirectory(repositoryId);
    // The iterator's NoSymLinks filter covers entries inside the folder, not the folder it starts
    // from, so a linked repository folder is caught here and counts as 0.
    if (directory.isEmpty() || QFileInfo(directory).isSymLink())
        return 0;
    qint64 bytes = 0;
    QDirIterator it(directory, QDir::Files | QDir::Hidden | QDir::NoSymLinks,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        bytes += it.fileInfo().size();
    }
    return bytes;
}

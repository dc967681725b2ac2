/*
 * Sets up a disposable journal: clears the app's documents directory, opens a store in a temporary
 * folder, hands its context to PhotoStorage and saves one notebook. Entries and photos added later
 * rely on that setup. PhotoStorage holds one context for the process, so fixtures should not
 * overlap: destroying one clears the context for the other.
 */
#include "JournalFixture.h"

#include <QDir>
#include <QWidget>

#include "PhotoFixtures.h"
#include "models/JournalEntry.h"
#include "models/Notebook.h"
#include "models/PhotoStorage.h"
#include "models/QuillmereSchema.h"
#include "photos/PhotoCompression.h"
#include "platform/files/Paths.h"
#include "store/ModelContext.h"
#include "theme/ThemeManager.h"

JournalFixture::JournalFixture() {
    // This path comes from Paths, not from m_dir: whatever the process has as its documents
    // directory is erased.
    QDir(Paths::documentsDirectory()).removeRecursively();
    QString error;
    m_container = QuillmereSchema::openContainer(m_dir.path() + "/default.store", &error);
    if (!m_container) {
        // The theme manager, notebook and context() stay null after this, so a test has to check
        // isValid() before using them.
        qWarning("store: %s", qPrintable(error));
        return;
    }
    PhotoStorage::setModelContext(context());
    m_themeManager = std::make_unique<ThemeManager>();
    m_notebook = context()->insert(std::make_unique<Notebook>(
        QStringLiteral("日常"), QStringLiteral("FF8C00"), QStringLiteral("book.fill"), 0));
    context()->save();
}

JournalFixture::~JournalFixture() {
    // The destructor's body runs before the members are destroyed, so PhotoStorage lets go of the
    // context while the container still exists.
    PhotoStorage::setModelContext(nullptr);
}

ModelContext* JournalFixture::context() const {
    return m_container ? m_container->mainContext() : nullptr;
}

QString JournalFixture::storePath() const {
    return m_dir.path() + "/default.store";
}

JournalEntry* JournalFixture::addEntry(const QString& text, const QStringList& photoFileNames,
                                       const QStringList& tags, const QStringList& comments,
                                       const QDateTime& createdAt, const QDateTime& updatedAt) {
    // An invalid `updatedAt`, the default, falls back to `createdAt`, so the entry looks never
    // edited.
    auto* entry = context()->insert(
        std::make_unique<JournalEntry>(text, photoFileNames, tags, m_notebook, createdAt,
                                       updatedAt.isValid() ? updatedAt : createdAt));
    entry->setComments(comments);
    context()->save();
    return entry;
}

QString JournalFixture::addPhoto(int width, int height) {
    const auto bytes =
        PhotoCompression::compressForStorage(PhotoFixtures::twoColourImage(width, height));
    // A failed save comes back as an empty name.
    return PhotoStorage::savePhoto(bytes.value(), QStringLiteral("jpg")).value_or(QString());
}

void JournalFixture::screenshot(QWidget* widget, const QString& name) {
    const QByteArray folder = qgetenv("QUILLMERE_SCREENSHOT_DIR");
    if (folder.isEmpty())
        return;
    QDir().mkpath(QString::fromLocal8Bit(folder));
    widget->grab().save(QString::fromLocal8Bit(folder) + '/' + name + ".png");
}

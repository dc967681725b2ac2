#pragma once

#include <memory>

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include "store/ModelContainer.h"

class JournalEntry;
class ModelContext;
class Notebook;
class QWidget;
class ThemeManager;

// A real store in a temporary folder, the photo store pointed at it, one
// notebook, and a theme holder: what the entry screens need around them.
class JournalFixture {
public:
    JournalFixture();
    ~JournalFixture();

    bool isValid() const { return m_container != nullptr; }
    ModelContext* context() const;
    ThemeManager* themeManager() const { return m_themeManager.get(); }
    Notebook* notebook() const { return m_notebook; }
    QString storePath() const;

    // A saved entry, created and (unless given) last changed at `createdAt`.
    JournalEntry* addEntry(const QString& text, const QStringList& photoFileNames = {},
                           const QStringList& tags = {}, const QStringList& comments = {},
                           const QDateTime& createdAt = QDateTime::currentDateTimeUtc(),
                           const QDateTime& updatedAt = {});
    // A photo stored through the photo store (file and record).
    QString addPhoto(int width = 120, int height = 80);

    // Saves a widget as PNG under $QUILLMERE_SCREENSHOT_DIR when it is set.
    static void screenshot(QWidget* widget, const QString& name);

private:
    QTemporaryDir m_dir;
    std::unique_ptr<ModelContainer> m_container;
    std::unique_ptr<ThemeManager> m_themeManager;
    Notebook* m_notebook = nullptr;
};

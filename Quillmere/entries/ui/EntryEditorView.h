#pragma once

#include <QPointer>
#include <QStringList>
#include <QWidget>

class FlowLayout;
class JournalEntry;
class MarkdownTextEditor;
class ModelContext;
class PhotoImporter;
class ProgressView;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class ThemeManager;

// The sheet that edits an existing entry: its Markdown text with a row of
// formatting buttons, its photos (picked or taken) and its tags. It works on
// copies loaded once when it opens, so nothing the user has typed is ever
// overwritten while it is open; only 保存 writes text, tags and photo names
// back (with a new updatedAt) and saves. Photos are stored the moment they
// are added; 取消 leaves the entry as it was.
class EntryEditorView : public QWidget {
    Q_OBJECT
    // Read by the sheet: a click beside it does not throw typed text away.
    Q_PROPERTY(bool hasUnsavedChanges READ hasUnsavedChanges)
public:
    EntryEditorView(JournalEntry* editingEntry, ThemeManager* themeManager,
                    ModelContext* modelContext, QWidget* parent = nullptr);
    ~EntryEditorView() override;

    JournalEntry* editingEntry() const;
    QString text() const { return m_text; }
    QStringList tags() const { return m_tags; }
    QStringList photoFileNames() const { return m_photoFileNames; }
    bool isLoadingPhotos() const;
    bool canSave() const;
    // The text, tags or photos differ from the entry's.
    bool hasUnsavedChanges() const;

    void saveEntry();
    void cancel();
    void addTag();
    void removeTag(const QString& tag);
    void removePhoto(const QString& fileName);
    void appendPhotoFileName(const QString& fileName);
    // The photo picker's result (at most nine are imported).
    void importPhotoFiles(const QStringList& paths);
    // The camera's photo, JPEG bytes.
    void handleCapturedPhoto(const QByteArray& jpeg);

signals:
    void dismissed();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void checkCamera();
    void loadFromEntry();
    void buildNavigationBar(class QVBoxLayout* layout);
    QWidget* buildForm();
    QWidget* buildMarkdownToolbar();
    QWidget* buildPhotosSection();
    QWidget* buildTagsSection();
    void rebuildPhotos();
    void rebuildTags();
    void updateSaveButton();
    void applyTheme();
    void showPhotoPicker();
    void showCamera();
    void dismiss();

    QPointer<JournalEntry> m_entry;
    ThemeManager* m_themeManager;
    QPointer<ModelContext> m_modelContext;
    PhotoImporter* m_importer;

    QString m_text;
    QStringList m_tags;
    QStringList m_photoFileNames;

    QPushButton* m_saveButton = nullptr;
    QPushButton* m_cancelButton = nullptr;
    QLabel* m_title = nullptr;
    QScrollArea* m_scrollArea = nullptr;
    QWidget* m_editorFrame = nullptr;
    MarkdownTextEditor* m_editor = nullptr;
    QWidget* m_toolbar = nullptr;
    QScrollArea* m_photoStrip = nullptr;
    QHBoxLayout* m_photoRow = nullptr;
    QPushButton* m_pickButton = nullptr;
    QPushButton* m_cameraButton = nullptr;
    ProgressView* m_photoProgress = nullptr;
    QWidget* m_tagChips = nullptr;
    FlowLayout* m_tagFlow = nullptr;
    QLineEdit* m_tagInput = nullptr;
    QPushButton* m_addTagButton = nullptr;
    bool m_cameraChecked = false;
    bool m_dismissed = false;
    bool m_saveWhenImported = false;
};

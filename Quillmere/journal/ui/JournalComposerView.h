#pragma once

#include <QWidget>

#include "platform/PlainTextMirror.h"
#include "theme/AppTheme.h"

class JournalViewState;
class ProgressView;
class QHBoxLayout;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QTextEdit;
class SymbolButton;

// The strip at the foot of the journal where a new entry is written. Folded
// it is a one-line invitation; unfolded it shows the photos already stored
// for the entry, its tags, the tag field when asked for, and the input bar
// (photo picker, camera, tag button, text and send). It reads and writes the
// composer fields of the journal's state; sending and picking are the
// screen's to do. Sizes are fixed.
class JournalComposerView : public QWidget {
    Q_OBJECT
public:
    JournalComposerView(JournalViewState* state, QWidget* parent = nullptr);

    void setTheme(const AppTheme& theme);
    void setCameraAvailable(bool available);
    QTextEdit* textField() const { return m_textField; }

signals:
    void sendClicked();
    void photoPickerClicked();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void syncForm();
    void syncText();
    void syncPhotos();
    void syncTags();
    void syncTagInput();
    void syncSendButton();
    void applyTheme();
    void updateTextFieldHeight();

    JournalViewState* m_state;
    AppTheme m_theme;

    QWidget* m_collapsedBar;
    QWidget* m_expanded;
    QScrollArea* m_photoScroll;
    QHBoxLayout* m_photoRow;
    QScrollArea* m_tagScroll;
    QHBoxLayout* m_tagRow;
    QWidget* m_tagInputRow;
    QLineEdit* m_tagField;
    QPushButton* m_addTagButton;
    SymbolButton* m_closeTagInputButton;
    SymbolButton* m_photoButton;
    SymbolButton* m_cameraButton;
    SymbolButton* m_tagButton;
    QTextEdit* m_textField;
    PlainTextMirror m_mirror; // the exact text behind m_textField
    qsizetype m_editStart = -1;
    SymbolButton* m_sendButton;
    ProgressView* m_progress;
    QStringList m_shownPhotos;
    QStringList m_shownTags;
    bool m_syncingText = false;
};

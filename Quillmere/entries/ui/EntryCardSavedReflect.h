#pragma once

#include <QColor>
#include <QWidget>

#include "theme/AppTheme.h"
#include "theme/FontSizeLevel.h"

class CapsuleButton;
class MarkdownBlockText;
class QLabel;
class QPlainTextEdit;

// The stored AI reflection inside an entry card: its first 300 characters in
// at most six lines, with a pencil that edits it in place (取消 / 保存) and a
// trash button. It shows; the card decides and stores.
class EntryCardSavedReflect : public QWidget {
    Q_OBJECT
public:
    explicit EntryCardSavedReflect(QWidget* parent = nullptr);

    void applyStyle(AppTheme theme, FontSizeLevel fontSize, const QColor& accentColor);
    void setReflection(const QString& text);

    bool isEditing() const { return m_editing; }
    // Opens the editor with `text`, or closes it.
    void beginEditing(const QString& text);
    void endEditing();
    QString editText() const;

signals:
    void editClicked();
    void deleteClicked();
    void saveClicked();
    void cancelClicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void fitText();

    AppTheme m_theme;
    QColor m_accentColor;
    bool m_editing = false;

    QLabel* m_titleSymbol = nullptr;
    QLabel* m_title = nullptr;
    CapsuleButton* m_edit = nullptr;
    CapsuleButton* m_delete = nullptr;
    MarkdownBlockText* m_text = nullptr;
    QWidget* m_editor = nullptr;
    QPlainTextEdit* m_field = nullptr;
    CapsuleButton* m_cancel = nullptr;
    CapsuleButton* m_save = nullptr;
};

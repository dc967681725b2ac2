/*
 * Draws a laid-out Markdown text as one widget and turns mouse, keyboard and menu input into a
 * selection or an opened link. Painting and hit testing both ask the engine for the layout at the
 * current width, so they work on the same geometry. The selection is just two text positions,
 * m_anchor and m_cursor, numbered across all blocks; equal values mean nothing is selected. A left
 * press sets both and remembers the link under it, a drag moves m_cursor, and a release without a
 * drag may open the remembered link.
 */
#include "markdown/ui/MarkdownBlockText.h"

#include <algorithm>

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "platform/URLOpener.h"
#include "platform/style/TextStyle.h"

MarkdownBlockText::MarkdownBlockText(const QString& text, const QColor& foregroundColor,
                                     const QColor& accentColor, QWidget* parent)
    : QWidget(parent), m_foregroundColor(foregroundColor), m_accentColor(accentColor),
      m_baseFont(Fonts::font(TextStyle::body)) {
    setObjectName(QStringLiteral("markdownBlockText"));
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Makes a parent layout ask heightForWidth(), since the height depends on how the text wraps.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // Without tracking, move events arrive only while a button is held, and the pointer would not
    // change over links.
    setMouseTracking(true);
    setFocusPolicy(Qt::ClickFocus);
    // Called on its own because setText() returns early when the text equals the engine's initial
    // empty one, and the style has to be set even then.
    restyle();
    setText(text);
}

MarkdownBlockText::~MarkdownBlockText() = default;

void MarkdownBlockText::setText(const QString& text) {
    if (!m_layout.setText(text))
        return;
    // The old positions count characters of the old text and could lie beyond the end of the new
    // one.
    m_anchor = m_cursor = 0;
    updateGeometry();
    update();
}

void MarkdownBlockText::setForegroundColor(const QColor& color) {
    m_foregroundColor = color;
    restyle();
}

void MarkdownBlockText::setAccentColor(const QColor& color) {
    m_accentColor = color;
    restyle();
}

void MarkdownBlockText::setBaseFont(const QFont& font) {
    m_baseFont = font;
    restyle();
}

// Needs both calls at the end: a new font can change the height, which the parent layout must ask
// for again, and a mere colour change still needs a repaint.
void MarkdownBlockText::restyle() {
    // Code takes the text colour around it: the one this text is drawn in,
    // so it reads on a dark theme's background too.
    const QColor code =
        m_foregroundColor.isValid() ? m_foregroundColor : palette().color(QPalette::WindowText);
    m_layout.setStyle({m_baseFont, m_foregroundColor, m_accentColor, code});
    updateGeometry();
    update();
}

// The reference points into the engine's cache. A new text, a new style or requests for other
// widths can drop that layout, so use it at once and don't store it.
const MarkdownLayout& MarkdownBlockText::currentLayout() const {
    return m_layout.layoutAt(width());
}

int MarkdownBlockText::naturalWidth(int width) const {
    return m_layout.naturalWidth(width);
}

QList<QRectF> MarkdownBlockText::blockRects() const {
    return currentLayout().blockRects;
}

int MarkdownBlockText::heightForWidth(int width) const {
    return m_layout.heightForWidth(width);
}

int MarkdownBlockText::heightOfLines(int width, int maxLines) const {
    return m_layout.heightOfLines(width, maxLines);
}

QSize MarkdownBlockText::sizeHint() const {
    // A width of 0 or 1 would wrap the text into an extremely tall column, so the hint is worked
    // out for 320 instead.
    const int w = width() > 1 ? width() : 320;
    return QSize(w, heightForWidth(w));
}

QSize MarkdownBlockText::minimumSizeHint() const {
    return QSize(0, 0);
}

void MarkdownBlockText::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // restyle() may take the code colour from the palette, so the layout's colours go stale when
    // the palette changes.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        restyle();
}

// Paints from back to front: boxes, tables, rules and bullets first, text last, so that fills
// never cover letters or the selection. Boxes, tables and pieces outside the area to repaint are
// skipped.
void MarkdownBlockText::paintEvent(QPaintEvent* event) {
    const MarkdownLayout& layout = currentLayout();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF dirty = event->rect();

    for (const MarkdownLayout::Box& box : layout.boxes) {
        if (!box.rect.intersects(dirty))
            continue;
        painter.setPen(box.stroke.isValid() ? QPen(box.stroke, 1) : Qt::NoPen);
        painter.setBrush(box.fill);
        painter.drawRoundedRect(box.rect, box.radius, box.radius);
    }
    for (const MarkdownLayout::Table& table : layout.tables) {
        if (!table.frame.intersects(dirty))
            continue;
        QPainterPath outline;
        // A pen 1 wide is centred on its path, so the half-pixel inset keeps the border on whole
        // pixels inside the frame: edges at 0 and 100 move to 0.5 and 99.5, and the strokes cover
        // 0 to 1 and 99 to 100.
        const QRectF frame = table.frame.adjusted(0.5, 0.5, -0.5, -0.5);
        outline.addRoundedRect(frame, 6, 6);
        painter.save();
        // Cuts the rectangular fills off at the rounded corners. The clip has to be gone before
        // the border is drawn, or it would cut away the outer half of the stroke.
        painter.setClipPath(outline);
        for (const auto& fill : table.fills)
            painter.fillRect(fill.first, fill.second);
        painter.restore();
        painter.setPen(QPen(table.border, 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(outline);
    }
    for (const auto& rule : layout.rules) {
        painter.setPen(QPen(rule.second, 1));
        painter.drawLine(rule.first);
    }
    painter.setPen(Qt::NoPen);
    for (const MarkdownLayout::Bullet& bullet : layout.bullets) {
        painter.setBrush(bullet.color);
        painter.drawEllipse(bullet.centre, bullet.radius, bullet.radius);
    }

    const int selectionStart = std::min(m_anchor, m_cursor);
    const int selectionEnd = std::max(m_anchor, m_cursor);
    QTextCharFormat selectedFormat;
    selectedFormat.setBackground(palette().color(QPalette::Highlight));
    selectedFormat.setForeground(palette().color(QPalette::HighlightedText));
    for (const MarkdownLayout::Piece& piece : layout.pieces) {
        if (!piece.rect.intersects(dirty))
            continue;
        QList<QTextLayout::FormatRange> selections;
        // Moves the selection into the piece's own positions and cuts it to its text. For a
        // selection from 1 to 4 and a piece of 3 characters starting at 3, this gives 0 to 1; a
        // piece outside the selection ends up with end <= start and gets no highlight.
        const int start = std::max(selectionStart - piece.documentStart, 0);
        const int end = std::min(selectionEnd - piece.documentStart, int(piece.copyText.size()));
        if (end > start)
            selections.append({start, end - start, selectedFormat});
        // The layout draws text that has no colour of its own in its formats with the painter's
        // pen.
        painter.setPen(piece.color);
        piece.layout->draw(&painter, piece.origin, selections);
    }
}

int MarkdownBlockText::positionAt(const QPointF& point) const {
    return currentLayout().positionAt(point);
}

QString MarkdownBlockText::linkAt(const QPointF& point) const {
    return currentLayout().linkAt(point);
}

QString MarkdownBlockText::selectedText() const {
    return currentLayout().textBetween(std::min(m_anchor, m_cursor), std::max(m_anchor, m_cursor));
}

QString MarkdownBlockText::plainText() const {
    return currentLayout().plainText();
}

void MarkdownBlockText::selectAll() {
    m_anchor = 0;
    m_cursor = currentLayout().documentLength;
    update();
}

void MarkdownBlockText::clearSelection() {
    m_anchor = m_cursor = 0;
    update();
}

// With nothing selected the clipboard keeps what it holds instead of being overwritten with an
// empty string.
void MarkdownBlockText::copySelection() const {
    if (hasSelection())
        QGuiApplication::clipboard()->setText(selectedText());
}

void MarkdownBlockText::activateLink(const QString& destination) {
    // Only web and mail links open; anything else (file:, javascript:, app
    // schemes, relative paths) does nothing.
    if (!MarkdownInline::isOpenableLink(destination))
        return;
    const QUrl url(destination.trimmed());
    emit linkActivated(url);
    URLOpener::open(url);
}

// Only the left button touches the selection, so a right click leaves it in place for the context
// menu to copy.
void MarkdownBlockText::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    m_pressPosition = event->position().toPoint();
    m_pressedLink = linkAt(event->position());
    m_selecting = false;
    m_anchor = m_cursor = positionAt(event->position());
    update();
}

void MarkdownBlockText::mouseMoveEvent(QMouseEvent* event) {
    if (event->buttons() & Qt::LeftButton) {
        // Small movements don't start a selection, so a slightly shaky click still opens a link.
        // With a drag distance of 10, moving by (6, 3) does nothing and (7, 3) starts selecting;
        // from then on every move counts, even back near the press.
        if (!m_selecting && (event->position().toPoint() - m_pressPosition).manhattanLength() >=
                                QApplication::startDragDistance())
            m_selecting = true;
        if (m_selecting) {
            m_cursor = positionAt(event->position());
            update();
        }
        return;
    }
    const QString link = linkAt(event->position());
    setCursor(!link.isEmpty() && MarkdownInline::isOpenableLink(link) ? Qt::PointingHandCursor
                                                                      : Qt::IBeamCursor);
}

void MarkdownBlockText::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    // Opens the link only if press and release lie on the same destination with no drag between
    // them.
    if (!m_selecting && !m_pressedLink.isEmpty() && linkAt(event->position()) == m_pressedLink)
        activateLink(m_pressedLink);
    m_selecting = false;
    // A double click sends a second release without another mousePressEvent(). With the link
    // cleared here, that release opens nothing, so the link opens once.
    m_pressedLink.clear();
}

void MarkdownBlockText::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return;
    // Selects the word under the pointer.
    const auto [start, end] = currentLayout().wordAt(positionAt(event->position()));
    // No word here, for example on an empty piece: the selection stays as it is.
    if (start < 0)
        return;
    m_anchor = start;
    m_cursor = end;
    update();
}

void MarkdownBlockText::keyPressEvent(QKeyEvent* event) {
    if (event == QKeySequence::Copy) {
        copySelection();
        return;
    }
    if (event == QKeySequence::SelectAll) {
        selectAll();
        return;
    }
    // Other keys go to the base class, which ignores those it doesn't handle so that the parent
    // widget can have them.
    QWidget::keyPressEvent(event);
}

void MarkdownBlockText::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    QAction* copy = menu.addAction(QStringLiteral("拷贝"), this, [this] { copySelection(); });
    copy->setEnabled(hasSelection());
    menu.addAction(QStringLiteral("全选"), this, [this] { selectAll(); });
    // exec() blocks until the menu closes, so the menu on the stack outlives its actions' use.
    menu.exec(event->globalPos());
}

/*
 * Provides colour helpers, blurred shadows and line-limited text for code that paints by hand. A
 * shadow is rendered once into a pixmap, kept in Qt's global pixmap cache and then only drawn with
 * the wanted opacity. Measuring and drawing text share one line breaker, so a height measured
 * beforehand matches what is drawn with the same font, width and line limit.
 */
#include "platform/ui/painted/Painting.h"

#include <cmath>
#include <vector>

#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QPixmapCache>
#include <QTextLayout>

namespace Painting {

QColor grey(double white) {
    const int level = int(std::lround(std::clamp(white, 0.0, 1.0) * 255));
    return QColor(level, level, level);
}

QColor withOpacity(QColor color, double opacity) {
    // Scales the opacity the colour already has instead of replacing it: 0.5 applied to a
    // half-transparent colour gives 0.25.
    color.setAlphaF(float(std::clamp(color.alphaF() * opacity, 0.0, 1.0)));
    return color;
}

QString cssColor(const QColor& color) {
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(color.alpha());
}

namespace {

// One horizontal and one vertical box pass over the alpha channel; three
// rounds approximate a Gaussian.
void boxBlurAlpha(QImage& image, int box) {
    if (box < 1)
        return;
    const int width = image.width();
    const int height = image.height();
    const qsizetype stride = image.bytesPerLine();
    uchar* const bits = image.bits();
    // The pass writes its results over its input, so it reads from this copy; one buffer is long
    // enough for rows and columns alike.
    std::vector<int> line(std::max(width, height));
    const int span = 2 * box + 1;
    // One pass over `count` pixels `step` bytes apart, starting at `first`.
    const auto pass = [&](uchar* first, int count, qsizetype step) {
        for (int i = 0; i < count; ++i)
            line[i] = first[i * step];
        // A running sum makes the cost per pixel independent of the box size. With a box of 1 the
        // values 0 0 255 0 0 become 0 85 85 85 0.
        int sum = 0;
        for (int i = 0; i <= box && i < count; ++i)
            sum += line[i];
        for (int i = 0; i < count; ++i) {
            // Dividing by the full span even at the ends counts pixels beyond the image as
            // transparent.
            first[i * step] = uchar(sum / span);
            const int leaving = i - box;
            const int entering = i + box + 1;
            if (leaving >= 0)
                sum -= line[leaving];
            if (entering < count)
                sum += line[entering];
        }
    };
    for (int round = 0; round < 3; ++round) {
        for (int y = 0; y < height; ++y)
            pass(bits + y * stride, width, 1);
        // Columns step by the stride, not the width, because image rows can be padded.
        for (int x = 0; x < width; ++x)
            pass(bits + x, height, stride);
    }
}

} // namespace

void drawShadow(QPainter& painter, const QPainterPath& shape, const QColor& color, double radius,
                QPointF offset) {
    if (color.alpha() == 0)
        return;
    // Blurs are kept per shape, whole-pixel radius and opaque colour; the
    // colour's own opacity is applied when drawing, so an animated shadow
    // reuses a handful of blurs.
    const int blurRadius = std::max(0, int(std::lround(radius)));
    const QColor opaque(color.red(), color.green(), color.blue());
    const QRectF bounds = shape.boundingRect();
    // Leaves room for the blur to run out. A radius of 8 gives 14 pixels on each side, while three
    // rounds with a box of 1 at half resolution reach 6.
    const int margin = int(std::ceil(blurRadius * 1.5)) + 2;
    // The hash is taken from the outline in its own coordinates, rounded to whole pixels, so
    // shapes of equal size but different corners are told apart. Drawing the same outline at other
    // coordinates normally makes a new entry; changing only `offset` does not.
    const QString key = QStringLiteral("shadow:%1x%2:%3:%4:%5")
                            .arg(bounds.width())
                            .arg(bounds.height())
                            .arg(blurRadius)
                            .arg(opaque.rgb(), 0, 16)
                            .arg(qHash(shape.toFillPolygon().toPolygon()));
    QPixmap shadow;
    if (!QPixmapCache::find(key, &shadow)) {
        // Shadows are soft: the blur runs at half resolution and is scaled up.
        const double scale = blurRadius >= 4 ? 0.5 : 1.0;
        QImage alpha(int(std::ceil((bounds.width() + 2 * margin) * scale)),
                     int(std::ceil((bounds.height() + 2 * margin) * scale)), QImage::Format_Alpha8);
        alpha.fill(0);
        {
            // The inner block ends this painter before the blur works on the image's bytes
            // directly.
            QPainter p(&alpha);
            p.setRenderHint(QPainter::Antialiasing);
            p.scale(scale, scale);
            // Moves the shape's top left corner to the margin, wherever the shape lies; the scale
            // set before applies to this shift too.
            p.translate(margin - bounds.left(), margin - bounds.top());
            p.fillPath(shape, Qt::black);
        }
        // A box of about a third of the radius, three rounds, spreads like
        // a Gaussian of half the radius.
        boxBlurAlpha(alpha, int(std::lround(blurRadius * scale / 3.0)));
        QImage tinted(alpha.size(), QImage::Format_ARGB32_Premultiplied);
        tinted.fill(Qt::transparent);
        {
            QPainter p(&tinted);
            p.drawImage(0, 0, alpha);
            // SourceIn keeps the blurred alpha already there and replaces only the colour.
            p.setCompositionMode(QPainter::CompositionMode_SourceIn);
            p.fillRect(tinted.rect(), opaque);
        }
        if (scale != 1.0)
            tinted = tinted.scaled(int(std::ceil(bounds.width())) + 2 * margin,
                                   int(std::ceil(bounds.height())) + 2 * margin,
                                   Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        shadow = QPixmap::fromImage(tinted);
        QPixmapCache::insert(key, shadow);
    }
    painter.save();
    // Multiplied with the painter's own opacity, so a shadow inside a faded drawing fades along
    // with it.
    painter.setOpacity(painter.opacity() * color.alphaF());
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawPixmap(bounds.topLeft() + offset - QPointF(margin, margin), shadow);
    painter.restore();
}

namespace {

struct LaidOutLine {
    QString text;
    double y;
};

std::vector<LaidOutLine> layoutLines(const QString& text, const QFont& font, double width,
                                     int maxLines) {
    std::vector<LaidOutLine> lines;
    const QFontMetricsF metrics(font);
    QString flat = text;
    // QTextLayout breaks lines at the line separator character, not at a newline.
    flat.replace(QLatin1Char('\n'), QChar::LineSeparator);
    QTextLayout layout(flat, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    double y = 0;
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        // With a limit of 2 this holds once one line is stored; with 0 it never holds and the text
        // runs to its end.
        const bool isLastAllowed = maxLines > 0 && int(lines.size()) == maxLines - 1;
        QString part = flat.mid(line.textStart(), line.textLength());
        if (isLastAllowed && line.textStart() + line.textLength() < flat.size()) {
            // The rest of the text goes into this last line, cut with an ellipsis.
            part = metrics.elidedText(
                flat.mid(line.textStart()).replace(QChar::LineSeparator, QLatin1Char(' ')),
                Qt::ElideRight, width);
            lines.push_back({part, y});
            break;
        }
        // A line's length includes the separator that ended it, which is not to be drawn.
        part.remove(QChar::LineSeparator);
        lines.push_back({part, y});
        y += metrics.lineSpacing();
        if (isLastAllowed)
            break;
    }
    layout.endLayout();
    return lines;
}

} // namespace

double textHeight(const QString& text, const QFont& font, double width, int maxLines) {
    const auto lines = layoutLines(text, font, width, maxLines);
    return double(lines.size()) * QFontMetricsF(font).lineSpacing();
}

double drawText(QPainter& painter, const QRectF& rect, const QString& text, const QFont& font,
                const QColor& color, int maxLines, Qt::Alignment alignment) {
    const auto lines = layoutLines(text, font, rect.width(), maxLines);
    const QFontMetricsF metrics(font);
    painter.save();
    painter.setFont(font);
    painter.setPen(color);
    for (const LaidOutLine& line : lines) {
        // Only the top, left and width of `rect` count: its height does not limit the text,
        // `maxLines` does.
        const QRectF box(rect.left(), rect.top() + line.y, rect.width(), metrics.lineSpacing());
        painter.drawText(box, int(alignment | Qt::AlignTop) | Qt::TextSingleLine, line.text);
    }
    painter.restore();
    return double(lines.size()) * metrics.lineSpacing();
}

} // namespace Painting

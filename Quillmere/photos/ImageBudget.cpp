#include "photos/ImageBudget.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include <QImageReader>

namespace ImageBudget {

namespace {

// Qt's reader has an allocation limit of its own (128 MB in this Qt), below
// a photo the budget lets through: it is raised to the budget, which is
// checked here before any reader allocates.
void allowTheBudget() {
    static std::once_flag once;
    std::call_once(once, [] {
        constexpr int megabytes = int(kMaxDecodedPixels * 4 / (1024 * 1024));
        if (QImageReader::allocationLimit() < megabytes)
            QImageReader::setAllocationLimit(megabytes);
    });
}

QSize scaledBy(const QSize& size, double factor) {
    return QSize(std::max(1, int(size.width() * factor)), std::max(1, int(size.height() * factor)));
}

// Whether the reader decodes straight to a fraction of the picture, never
// holding it whole: JPEG, by halves (other readers that take a size decode
// the whole picture first and scale it after).
bool decodesAtAFraction(const QImageReader& reader) {
    return reader.format() == "jpeg";
}

} // namespace

qint64 pixels(const QSize& size) {
    return qint64(std::max(0, size.width())) * std::max(0, size.height());
}

QImage read(QImageReader& reader, QSize scaledSize) {
    allowTheBudget();
    const QSize stored = reader.size(); // the header only
    if (!stored.isValid() || stored.isEmpty())
        return {};
    const qint64 declared = pixels(stored);
    if (declared > (decodesAtAFraction(reader) ? kMaxScaledSourcePixels : kMaxDecodedPixels))
        return {};
    QSize target = scaledSize.isEmpty() ? stored : scaledSize;
    if (pixels(target) > kMaxDecodedPixels)
        target = scaledBy(target, std::sqrt(double(kMaxDecodedPixels) / double(pixels(target))));
    // The reader decodes at a whole fraction of the stored size (at least
    // the size asked for) and scales from there: asked for half the sides or
    // less, what it decodes fits the budget.
    if (declared > kMaxDecodedPixels)
        target = target.boundedTo(QSize(stored.width() / 2, stored.height() / 2));
    if (target != stored)
        reader.setScaledSize(target);
    return reader.read();
}

} // namespace ImageBudget

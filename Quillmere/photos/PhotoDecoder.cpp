#include "photos/PhotoDecoder.h"

#include <cstring>
#include <memory>

#include <QBuffer>
#include <QImageReader>

#include <libheif/heif.h>

#include "photos/HeifPreflight.h"
#include "photos/ImageBudget.h"

namespace PhotoDecoder {

namespace {

struct HeifContextFree {
    void operator()(heif_context* context) const { heif_context_free(context); }
};
struct HeifHandleRelease {
    void operator()(heif_image_handle* handle) const { heif_image_handle_release(handle); }
};
struct HeifImageRelease {
    void operator()(heif_image* image) const { heif_image_release(image); }
};

bool fitsTheBudget(int width, int height) {
    return width > 0 && height > 0 &&
           ImageBudget::pixels(QSize(width, height)) <= ImageBudget::kMaxDecodedPixels;
}

// No side of a picture may be longer: libheif refuses it before decoding.
// Panoramas stay within; the pixels are bounded by the budget.
constexpr int kMaxHeifSide = 16384;

} // namespace

bool isHeif(const QByteArray& data) {
    if (data.size() < 12)
        return false;
    const heif_filetype_result type =
        heif_check_filetype(reinterpret_cast<const uint8_t*>(data.constData()), int(data.size()));
    return type == heif_filetype_yes_supported;
}

std::optional<QImage> decodeHeif(const QByteArray& data) {
    // The boxes tell what decoding will take; libheif never sees a file
    // that would take more than the budget.
    if (!HeifPreflight::fitsTheBudget(data))
        return std::nullopt;
    std::unique_ptr<heif_context, HeifContextFree> context(heif_context_alloc());
    if (!context)
        return std::nullopt;
    heif_context_set_maximum_image_size_limit(context.get(), kMaxHeifSide);
    if (heif_context_read_from_memory_without_copy(context.get(), data.constData(),
                                                   size_t(data.size()), nullptr)
            .code != heif_error_Ok)
        return std::nullopt;
    heif_image_handle* rawHandle = nullptr;
    if (heif_context_get_primary_image_handle(context.get(), &rawHandle).code != heif_error_Ok)
        return std::nullopt;
    std::unique_ptr<heif_image_handle, HeifHandleRelease> handle(rawHandle);
    if (!fitsTheBudget(heif_image_handle_get_width(handle.get()),
                       heif_image_handle_get_height(handle.get())))
        return std::nullopt;
    const bool alpha = heif_image_handle_has_alpha_channel(handle.get());
    heif_image* rawImage = nullptr;
    // The default options apply the file's rotation and mirroring.
    if (heif_decode_image(handle.get(), &rawImage, heif_colorspace_RGB,
                          alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB,
                          nullptr)
            .code != heif_error_Ok)
        return std::nullopt;
    std::unique_ptr<heif_image, HeifImageRelease> image(rawImage);
    const int width = heif_image_get_width(image.get(), heif_channel_interleaved);
    const int height = heif_image_get_height(image.get(), heif_channel_interleaved);
    int stride = 0;
    const uint8_t* plane =
        heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    // What was decoded holds to the budget, too.
    if (!plane || !fitsTheBudget(width, height))
        return std::nullopt;
    QImage result(width, height, alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
    if (result.isNull())
        return std::nullopt;
    const int rowBytes = width * (alpha ? 4 : 3);
    for (int y = 0; y < height; ++y)
        std::memcpy(result.scanLine(y), plane + qsizetype(y) * stride, size_t(rowBytes));
    return result;
}

std::optional<QImage> decode(const QByteArray& data) {
    if (data.isEmpty())
        return std::nullopt;
    if (isHeif(data))
        return decodeHeif(data);
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    // Whole, or a picture too large for the budget at a fraction of its size.
    QImage image = ImageBudget::read(reader);
    if (image.isNull())
        return std::nullopt;
    return image;
}

} // namespace PhotoDecoder

#include "vornax_music/platform/errors.h"
#include "vornax_music/platform/image.h"
#include "vornax_music/platform/image_vips.h"

// JPEG writing: libvips encodes the pixels, and the header segments (JFIF, the ICC profile) are
// put in by hand so the file carries exactly those and nothing of the encoder's own.

namespace vornax {

using namespace image_detail;

namespace {

// JFIF header of version 1.01 with square pixels and no thumbnail.
const QByteArray JFIF_SEGMENT = QByteArray::fromHex("ffe000104a46494600010100000100010000");

// Splits an ICC profile into APP2 "ICC_PROFILE" segments (at most 65,519 profile bytes each).
QByteArray _icc_segments(const QByteArray& profile) {
    constexpr qsizetype CHUNK = 65519;
    const qsizetype count = (profile.size() + CHUNK - 1) / CHUNK;
    QByteArray out;
    for (qsizetype i = 0; i < count; ++i) {
        const QByteArray part = profile.mid(i * CHUNK, CHUNK);
        const int length = 2 + 12 + 2 + int(part.size());
        out.append(char(0xFF)).append(char(0xE2));
        out.append(char(length >> 8)).append(char(length & 0xFF));
        out.append("ICC_PROFILE", 12);  // with its terminating zero
        out.append(char(i + 1)).append(char(count));
        out.append(part);
    }
    return out;
}

}  // namespace

QByteArray Image::jpeg(int quality, const QByteArray& icc_profile) const {
    QByteArray encoded = _vips(impl_->source, [&] {
        const VImage rgb =
            _copy_with_interpretation(_as_rgb8(impl_->image), VIPS_INTERPRETATION_sRGB);
        // Stripped: libvips would otherwise add an EXIF block of its own. The JFIF header and
        // the profile are put back below.
        VipsBlob* blob = rgb.jpegsave_buffer(VImage::option()
                                                 ->set("Q", quality)
                                                 ->set("optimize_coding", true)
                                                 ->set("interlace", false)
                                                 ->set("subsample_mode", VIPS_FOREIGN_SUBSAMPLE_ON)
                                                 ->set("strip", true));
        size_t length = 0;
        const void* data = vips_blob_get(blob, &length);
        QByteArray bytes(static_cast<const char*>(data), qsizetype(length));
        vips_area_unref(reinterpret_cast<VipsArea*>(blob));
        return bytes;
    });
    if (encoded.size() < 4 || uchar(encoded[0]) != 0xFF || uchar(encoded[1]) != 0xD8) {
        throw LibraryError(
            QStringLiteral("Ошибка библиотеки изображений: кодировщик JPEG вернул "
                           "повреждённые данные."));
    }
    QByteArray header = JFIF_SEGMENT;
    if (!icc_profile.isEmpty()) header += _icc_segments(icc_profile);
    encoded.insert(2, header);
    return encoded;
}

}  // namespace vornax

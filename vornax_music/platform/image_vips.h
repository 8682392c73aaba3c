#pragma once

// Private to the image module (image.cpp, image_facts.cpp, image_resample.cpp, image_jpeg.cpp)
// and to picture_reading.cpp, which hands the pixels to the code and text readers:
// what an Image holds, and the libvips glue those files share. Nothing else includes this.

#include <QByteArray>
#include <QString>
#include <vips/vips8>

#include "vornax_music/platform/image.h"

namespace vornax {

struct Image::Impl {
    vips::VImage image;
    int source_width = 0;  // the picture's size in the file, turned, before any shrinking
    int source_height = 0;
    QString source;     // the file it came from, as the user sees it; may be empty
    QString file_mode;  // the file's own layout name while the pixels are unchanged
    bool transparency_key = false;
};

namespace image_detail {

using vips::VError;
using vips::VImage;

// ---- the library and its failures (image_facts.cpp) ----

void _ensure_vips();
QString _shown(const QString& path);
// The text of a libvips failure, one line; the library's error buffer is emptied.
QString _vips_reason(const VError& error);
[[noreturn]] void _raise_vips(const VError& error, const QString& source);

// Runs libvips work, turning its failures into LibraryError that names `source`.
template <typename F>
auto _vips(const QString& source, F&& work) -> decltype(work()) {
    try {
        return work();
    } catch (const VError& error) {
        _raise_vips(error, source);
    }
}

// ---- header facts and the decompression-bomb guard (image_facts.cpp) ----

// Refuses a picture of more than MAX_IMAGE_PIXELS pixels; `path` names the file in the message
// when there is one.
void _check_pixel_limit(int width, int height, const QString& path);
QString _layout_mode(const VImage& image);
QByteArray _icc_of(const VImage& image);

struct Opened {
    VImage image;
    ImageFacts facts;
    bool streams = false;  // decoding can go row by row (see FileStructure)
};
// Checks the file, reads its facts from the header and opens it for decoding. A JPEG with
// `jpeg_shrink` 2, 4 or 8 is decoded at that fraction of its size by the decoder itself (its
// facts then give the smaller size).
Opened _open_file(const QString& path, VipsAccess access, int jpeg_shrink = 1);

// ---- the pixel pipeline (image.cpp, image_resample.cpp) ----

VImage _copy_with_interpretation(const VImage& image, VipsInterpretation interpretation);
// The picture as 8-bit RGB without its alpha channel, without colour management.
VImage _as_rgb8(const VImage& image);
// Resamples 8-bit pixels to exactly `width` × `height` with the Lanczos filter (three lobes).
VImage _lanczos_resize(const VImage& in, int width, int height);

}  // namespace image_detail
}  // namespace vornax

/*
 * Opens image files into lazily evaluated libvips images and derives new Image values from them.
 * Each operation builds a fresh shared Impl around a VImage that stays unevaluated until pixels
 * are pulled by jpeg(), pixel() or materialized(). Opening goes through _open_file and then picks
 * one of three routes by decoded size and format: full decode, box-shrunk streaming, or JPEG
 * shrink-on-load. Conversions funnel through _as_rgb8, which reduces any layout to 8-bit sRGB
 * bands. converted_pixels plugs a per-row callback into the libvips pipeline through _mapped and
 * _generate_mapped.
 */
#include "vornax_music/platform/image.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "vornax_music/platform/errors.h"
#include "vornax_music/platform/image_vips.h"

// The pixel pipeline: an Image and its operations (mode conversions, flattening, resizing,
// pasting, per-pixel conversion through a libvips generate callback). Header facts are in
// image_facts.cpp, the Lanczos resampler in image_resample.cpp, JPEG writing in image_jpeg.cpp.

namespace vornax {

namespace image_detail {

// copy() with only an interpretation changes the header label, not the pixel values, so this
// relabels rather than converts.
VImage _copy_with_interpretation(const VImage& image, VipsInterpretation interpretation) {
    return image.copy(VImage::option()->set("interpretation", interpretation));
}

namespace {

// The colour bands (without alpha) as 8-bit RGB, without colour management.
VImage _colour_to_rgb8(VImage colour, bool cmyk) {
    // 16-bit samples keep their high byte through shift, so 0xABCD becomes 0xAB. Other formats
    // such as float or int32 are brought to sRGB first when needed and are then clipped by the
    // cast.
    switch (colour.format()) {
        case VIPS_FORMAT_UCHAR:
            break;
        case VIPS_FORMAT_USHORT:
            colour = colour.cast(VIPS_FORMAT_UCHAR, VImage::option()->set("shift", true));
            break;
        default: {
            const VipsInterpretation interpretation = colour.interpretation();
            // Interpretations already holding device bands are only cast. Anything else, such as
            // Lab or scRGB, goes through colourspace() to sRGB first.
            if (interpretation != VIPS_INTERPRETATION_sRGB &&
                interpretation != VIPS_INTERPRETATION_B_W &&
                interpretation != VIPS_INTERPRETATION_CMYK &&
                interpretation != VIPS_INTERPRETATION_MULTIBAND) {
                colour = colour.colourspace(VIPS_INTERPRETATION_sRGB);
            }
            colour = colour.cast(VIPS_FORMAT_UCHAR);  // clips to 0-255
        }
    }
    const int bands = colour.bands();
    // Only an exactly 4-band CMYK image takes this path. For example, C = 100 and K = 50 gives 155
    // × 205 ÷ 255 ≈ 124.6, which is stored as 125.
    if (cmyk && bands == 4) {
        // R = (255 − C) × (255 − K) ÷ 255, rounded; likewise G from M and B from Y.
        const VImage cmy = colour.extract_band(0, VImage::option()->set("n", 3));
        const VImage k = colour[3];
        colour = ((255.0 - cmy) * (255.0 - k) / 255.0 + 0.5).cast(VIPS_FORMAT_UCHAR);
    } else if (bands == 1) {
        // Grey is repeated into three equal bands; any band count other than 1, 3 or CMYK's 4
        // throws below.
        colour = colour.bandjoin(colour).bandjoin(colour);
    } else if (bands != 3) {
        throw VError(QStringLiteral("неподдерживаемое устройство пикселей (%1 цветовых каналов).")
                         .arg(bands)
                         .toStdString());
    }
    // The result is relabelled because after the cast it may still be tagged CMYK, B_W or
    // multiband.
    return _copy_with_interpretation(colour, VIPS_INTERPRETATION_sRGB);
}

// A copy in sRGB without the embedded profile (the original keeps its own).
VImage _without_profile(const VImage& image) {
    // The copy is taken first so that removing the ICC field touches only the new header, not the
    // image that other Image values share.
    VImage copy = _copy_with_interpretation(image, VIPS_INTERPRETATION_sRGB);
    vips_image_remove(copy.get_image(), VIPS_META_ICC_NAME);
    return copy;
}

// Alpha follows the same rules as colour, so a 16-bit alpha of 65535 becomes 255.
VImage _alpha8(const VImage& alpha) {
    if (alpha.format() == VIPS_FORMAT_UCHAR) return alpha;
    if (alpha.format() == VIPS_FORMAT_USHORT) {
        return alpha.cast(VIPS_FORMAT_UCHAR, VImage::option()->set("shift", true));
    }
    return alpha.cast(VIPS_FORMAT_UCHAR);
}

// What a mapped image needs while it lives: its input and the converter.
struct Mapping {
    // Holds a reference taken in _mapped, so the input outlives the caller's VImage for as long as
    // the output exists.
    VipsImage* in;
    // Held by value, so the callable stays valid after the caller's converter is gone.
    PixelConverter convert;
};

// libvips calls this for each output region, possibly on several threads. seq is that thread's
// input region, from vips_start_one. Input and output have the same size, so the same rect is
// prepared on the input and each row is converted with the rect's width as the pixel count.
// Returning -1 makes libvips abort the computation.
int _generate_mapped(VipsRegion* out, void* seq, void*, void* b, gboolean*) {
    auto* in = static_cast<VipsRegion*>(seq);
    const auto* mapping = static_cast<const Mapping*>(b);
    const VipsRect* rect = &out->valid;
    if (vips_region_prepare(in, rect)) return -1;
    for (int y = rect->top; y < VIPS_RECT_BOTTOM(rect); ++y) {
        mapping->convert(VIPS_REGION_ADDR(in, rect->left, y),
                         reinterpret_cast<std::uint8_t*>(VIPS_REGION_ADDR(out, rect->left, y)),
                         std::size_t(rect->width));
    }
    return 0;
}

// An image computed from `in` pixel by pixel through `convert`, on demand: it streams with the
// rest of the pipeline on libvips' worker threads instead of holding a whole copy in memory.
VImage _mapped(const VImage& in, int out_bands, const PixelConverter& convert) {
    // The Mapping lives on the heap because it must last as long as `out`, well beyond this call.
    auto* mapping = new Mapping{in.get_image(), convert};
    g_object_ref(mapping->in);
    VipsImage* out = vips_image_new();
    // The postclose signal fires once `out` is finally closed, which drops the input reference and
    // deletes the Mapping. The unary + turns the captureless lambda into the plain function
    // pointer that G_CALLBACK needs.
    g_signal_connect(out, "postclose", G_CALLBACK(+[](VipsImage*, gpointer data) {
                         auto* m = static_cast<Mapping*>(data);
                         g_object_unref(m->in);
                         delete m;
                     }),
                     mapping);
    // The signal is connected before this wrapper takes ownership, so if either call below throws,
    // destroying `result` still frees the Mapping.
    VImage result(out);  // owns `out` from here on, so the mapping is freed with it
    // This copies the input's header (size, metadata) onto `out` and sets row-strip demand to suit
    // streaming. The band count, format and label are overridden just after.
    if (vips_image_pipelinev(out, VIPS_DEMAND_STYLE_THINSTRIP, mapping->in, nullptr)) {
        throw VError();
    }
    // The overrides come after pipelinev because it copied the input's values. For example,
    // flattened reads 4-band RGBA and declares a 3-band output here.
    out->Bands = out_bands;
    out->BandFmt = VIPS_FORMAT_UCHAR;
    out->Type = VIPS_INTERPRETATION_sRGB;
    // The ICC profile copied from the input is removed, so the converted image carries none.
    vips_image_remove(out, VIPS_META_ICC_NAME);
    if (vips_image_generate(out, vips_start_one, _generate_mapped, vips_stop_one, mapping->in,
                            mapping)) {
        throw VError();
    }
    return result;
}

}  // namespace

// The fast path returns a 3-band 8-bit image untouched, without relabelling. Otherwise the last
// band is dropped as alpha, and the CMYK choice comes from the whole image's interpretation.
VImage _as_rgb8(const VImage& image) {
    if (image.bands() == 3 && image.format() == VIPS_FORMAT_UCHAR) return image;
    const bool alpha = image.has_alpha();
    const VImage colour =
        alpha ? image.extract_band(0, VImage::option()->set("n", image.bands() - 1)) : image;
    return _colour_to_rgb8(colour, image.interpretation() == VIPS_INTERPRETATION_CMYK);
}

}  // namespace image_detail

using namespace image_detail;

namespace {

// Memory the whole picture takes once decoded.
std::int64_t _decoded_bytes(const VImage& image) {
    // The product is 64-bit because 20000 × 20000 × 4 bands × 2 bytes is 3.2 billion, beyond a
    // 32-bit int.
    return std::int64_t(image.width()) * image.height() * image.bands() *
           std::int64_t(vips_format_sizeof(image.format()));
}

}  // namespace

QByteArray thumbnail_jpeg(const QString& path, int box, int quality) {
    const Image image = Image::open_for_thumbnail(path, box);
    // Both branches yield 3-band 8-bit RGB: pictures with alpha are laid on white first.
    Image rgb = image.has_alpha() ? image.flattened({255, 255, 255}) : image.to_rgb();
    // Pictures already within the box are encoded at their own size, never enlarged.
    if (rgb.width() > box || rgb.height() > box) {
        // The proportions are those of the picture in the file, also when it was opened shrunk.
        const int from_width = image.source_width();
        const int from_height = image.source_height();
        // For a 6000 × 4000 source and a 240 box, scale = min(0.04, 0.06) = 0.04, giving 240 ×
        // 160. The clamp keeps each side at least 1 pixel, so 10000 × 10 gives 240 × 1.
        const double scale = std::min(double(box) / from_width, double(box) / from_height);
        const int width = std::clamp(int(std::lround(from_width * scale)), 1, box);
        const int height = std::clamp(int(std::lround(from_height * scale)), 1, box);
        rgb = rgb.resized(width, height);
    }
    return rgb.jpeg(quality);
}

Image::Image(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}

// Only Access::random maps to random reading; single_pass opens sequentially.
Image Image::open(const QString& path, Access access) {
    Opened opened =
        _open_file(path, access == Access::random ? VIPS_ACCESS_RANDOM : VIPS_ACCESS_SEQUENTIAL);
    // A sequential open cannot be autorotated, so a turned file is opened again with random
    // access.
    if (access == Access::single_pass && opened.facts.orientation != 1) {
        // Turning reads rows out of order.
        opened = _open_file(path, VIPS_ACCESS_RANDOM);
    }
    auto impl = std::make_shared<Impl>();
    impl->source = path;
    impl->transparency_key = opened.facts.has_transparency_key;
    impl->file_mode = opened.facts.mode;
    // autorot() applies the EXIF turn and drops the tag. Orientation 1 keeps the decoded image as
    // it is.
    impl->image = opened.facts.orientation == 1
                      ? opened.image
                      : _vips(path, [&] { return opened.image.autorot(); });
    // After the turn, the source size equals the image size.
    impl->source_width = impl->image.width();
    impl->source_height = impl->image.height();
    return Image(std::move(impl));
}

Image Image::open_to_fit(const QString& path, int box, Access access) {
    // This first open only reads the header, because libvips decodes lazily. It gives the size and
    // format used in the decision below.
    Opened opened = _open_file(path, VIPS_ACCESS_SEQUENTIAL);
    const VImage& file_image = opened.image;
    const std::int64_t decoded = _decoded_bytes(file_image);
    // A picture within the budget is handed to open(), which opens the file again with the
    // requested access.
    if (decoded <= MAX_DECODED_BYTES) return open(path, access);
    const QString& format = opened.facts.format;
    // streams is set only from PNG and JPEG structure; every other format leaves it false and is
    // refused here.
    if (!opened.streams || (format != QLatin1String("PNG") && format != QLatin1String("JPEG"))) {
        throw LibraryError(
            QStringLiteral("Изображение «%1» слишком велико для обработки: %2 × %3 пикселей, "
                           "%4 МБ в памяти; файлы %5 такого размера принимаются только "
                           "%6. Уменьшите изображение или сохраните его как обычный PNG или "
                           "JPEG.")
                .arg(_shown(path))
                .arg(file_image.width())
                .arg(file_image.height())
                .arg(decoded / (1024 * 1024))
                .arg(format)
                .arg(format == QLatin1String("PNG") ? QStringLiteral("без чересстрочности")
                     : format == QLatin1String("JPEG") ? QStringLiteral("не прогрессивные")
                                                       : QStringLiteral("в форматах PNG и JPEG")));
    }
    const bool turned = opened.facts.orientation != 1;
    // EXIF orientations 5 to 8 include a transpose, so the stored width and height are swapped in
    // the source size.
    const bool swapped = opened.facts.orientation >= 5;
    // Integer division keeps longer ÷ factor at least box: 20000 × 15000 with a 1000 box gives
    // factor 20 and a 1000 × 750 result. The minimum of 2 can leave the longer side below box.
    const int factor = std::max(2, std::max(file_image.width(), file_image.height()) / box);
    auto impl = std::make_shared<Impl>();
    impl->source = path;
    impl->transparency_key = opened.facts.has_transparency_key;
    impl->file_mode = opened.facts.mode;
    impl->source_width = swapped ? file_image.height() : file_image.width();
    impl->source_height = swapped ? file_image.width() : file_image.height();
    // The lambda runs immediately inside _vips, so capturing file_image by reference is fine.
    // shrink() averages whole blocks as rows arrive sequentially, and only the small result is
    // copied to memory for autorot.
    impl->image = _vips(path, [&] {
        // A box average over whole blocks, computed while the rows stream in.
        VImage shrunk = file_image.shrink(factor, factor);
        // Turning reads rows out of order: it works on the small picture, held in memory.
        if (turned) shrunk = shrunk.copy_memory().autorot();
        return shrunk;
    });
    return Image(std::move(impl));
}

Image Image::open_for_thumbnail(const QString& path, int box) {
    const Opened opened = _open_file(path, VIPS_ACCESS_SEQUENTIAL);
    const VImage& file_image = opened.image;
    const int longer = std::max(file_image.width(), file_image.height());
    int shrink = 1;
    // This picks the largest factor with longer ÷ factor ≥ 2 × box. For a 240 box, a 6000-pixel
    // side gives 8 (750 ≥ 480), and a 1500-pixel side gives 2 (750 ≥ 480, while 375 is not).
    for (const int factor : {8, 4, 2}) {
        if (longer / factor >= 2 * box) {
            shrink = factor;
            break;
        }
    }
    // The decoder skips the detail a thumbnail drops anyway: a 6000 × 4000 cover decodes in a
    // fifth of the time.
    if (opened.facts.format != QLatin1String("JPEG") ||
        _decoded_bytes(file_image) > MAX_DECODED_BYTES || shrink == 1) {
        return open_to_fit(path, box, Access::single_pass);
    }
    const bool turned = opened.facts.orientation != 1;
    const bool swapped = opened.facts.orientation >= 5;
    // This second open lets the JPEG decoder itself decode at 1/shrink of the size.
    const Opened small = _open_file(path, VIPS_ACCESS_SEQUENTIAL, shrink);
    // transparency_key stays false here because _jpeg_structure never sets one.
    auto impl = std::make_shared<Impl>();
    impl->source = path;
    impl->file_mode = opened.facts.mode;
    impl->source_width = swapped ? file_image.height() : file_image.width();
    impl->source_height = swapped ? file_image.width() : file_image.height();
    impl->image =
        turned ? _vips(path, [&] { return small.image.copy_memory().autorot(); }) : small.image;
    return Image(std::move(impl));
}

Image Image::solid(int width, int height, Rgb colour) {
    _ensure_vips();
    // The pixel limit is checked before any image is built, so oversized requests fail early.
    _check_pixel_limit(width, height, QString());
    auto impl = std::make_shared<Impl>();
    // new_from_image makes a constant image with black's size and format, with one band per listed
    // value.
    impl->image = _vips(QString(), [&] {
        return _copy_with_interpretation(
            VImage::black(width, height)
                .new_from_image(
                    std::vector<double>{double(colour[0]), double(colour[1]), double(colour[2])}),
            VIPS_INTERPRETATION_sRGB);
    });
    return Image(std::move(impl));
}

int Image::width() const { return impl_->image.width(); }
int Image::height() const { return impl_->image.height(); }
// A zero source size means the Impl came from an operation, not a file, so the current size is
// used.
int Image::source_width() const { return impl_->source_width > 0 ? impl_->source_width : width(); }
int Image::source_height() const {
    return impl_->source_height > 0 ? impl_->source_height : height();
}
int Image::bands() const { return impl_->image.bands(); }

QString Image::mode() const {
    // Only opened images carry file_mode; derived images report a mode computed from their current
    // layout.
    return impl_->file_mode.isEmpty() ? _layout_mode(impl_->image) : impl_->file_mode;
}

// Float and other formats give 0, which converted_pixels refuses.
int Image::sample_bytes() const {
    switch (impl_->image.format()) {
        case VIPS_FORMAT_UCHAR:
            return 1;
        case VIPS_FORMAT_USHORT:
            return 2;
        default:
            return 0;
    }
}

bool Image::has_alpha() const { return impl_->image.has_alpha(); }
bool Image::has_transparency_key() const { return impl_->transparency_key; }
QByteArray Image::icc_profile() const { return _icc_of(impl_->image); }

std::vector<double> Image::pixel(int x, int y) const {
    // Evaluates the pipeline, so on a single-pass image this uses up its one computation.
    return _vips(impl_->source, [&] { return impl_->image.getpoint(x, y); });
}

Image Image::to_rgb() const {
    // The new Impl keeps only the source path, so mode and source size are derived from the new
    // pixels afterwards.
    auto impl = std::make_shared<Impl>();
    impl->source = impl_->source;
    impl->image = _vips(impl_->source, [&] { return _without_profile(_as_rgb8(impl_->image)); });
    return Image(std::move(impl));
}

Image Image::to_rgba() const {
    auto impl = std::make_shared<Impl>();
    impl->source = impl_->source;
    impl->image = _vips(impl_->source, [&] {
        const VImage& in = impl_->image;
        // Even on this fast path, the profile is dropped and the image is relabelled sRGB.
        if (in.bands() == 4 && in.format() == VIPS_FORMAT_UCHAR && in.has_alpha()) {
            return _without_profile(in);  // already 8-bit RGBA
        }
        const VImage rgb = _as_rgb8(in);
        const VImage alpha =
            in.has_alpha()
                ? _alpha8(in[in.bands() - 1])
                : VImage::black(in.width(), in.height()).new_from_image(std::vector<double>{255.0});
        return _without_profile(rgb.bandjoin(alpha));
    });
    return Image(std::move(impl));
}

Image Image::flattened(Rgb background) const {
    const Image rgba = to_rgba();
    // One pass in integers: alpha × colour + (255 − alpha) × background, divided by 255 and
    // rounded half up, so a fully transparent pixel is exactly the background.
    return rgba.converted_pixels(
        3, [background](const void* in, std::uint8_t* out, std::size_t count) {
            const auto* p = static_cast<const std::uint8_t*>(in);
            for (std::size_t i = 0; i < count; ++i, p += 4, out += 3) {
                const std::uint32_t alpha = p[3];
                for (int b = 0; b < 3; ++b) {
                    const std::uint32_t mixed = p[b] * alpha + background[b] * (255 - alpha);
                    // (2m + 255) ÷ 510 equals m ÷ 255 rounded half up; m is at most 65025, which
                    // fits easily. With alpha 128, colour 200 and background 255, m = 57985, which
                    // gives 227. Alpha 0 gives the background exactly, and alpha 255 gives the
                    // colour.
                    out[b] = std::uint8_t((2 * mixed + 255) / 510);
                }
            }
        });
}

Image Image::resized(int width, int height) const {
    if (width < 1 || height < 1) {
        throw LibraryError(
            QStringLiteral("Недопустимый размер изображения: %1 × %2.").arg(width).arg(height));
    }
    _check_pixel_limit(width, height, QString());
    // An unchanged size returns an Image sharing this one's Impl.
    if (width == this->width() && height == this->height()) return *this;
    auto impl = std::make_shared<Impl>();
    impl->source = impl_->source;
    impl->image = _vips(impl_->source, [&] {
        VImage in = impl_->image;
        // 8-bit images keep their bands, alpha included; only other formats are reduced to RGB.
        if (in.format() != VIPS_FORMAT_UCHAR) in = _as_rgb8(in);
        const double hshrink = double(in.width()) / width;
        const double vshrink = double(in.height()) / height;
        // reduce() is used only when neither axis grows. Its output size can round differently
        // from the request, for example 1000 → 333 with a shrink of 3.003, and any mismatch falls
        // back below.
        if (hshrink >= 1.0 && vshrink >= 1.0) {
            // Shrinking streams through libvips' own Lanczos reduction, which keeps memory low.
            VImage out =
                in.reduce(hshrink, vshrink,
                          VImage::option()->set("kernel", VIPS_KERNEL_LANCZOS3)->set("gap", 0.0));
            if (out.width() == width && out.height() == height) return out;
        }
        // This covers enlarging on either axis and any size mismatch left by reduce().
        return _lanczos_resize(in, width, height);
    });
    return Image(std::move(impl));
}

Image Image::pasted(const Image& picture, int x, int y) const {
    auto impl = std::make_shared<Impl>();
    // The source path is the pasted picture's, so errors name its file. Both images become 8-bit
    // RGB, and insert keeps the base's size, cropping any overhang.
    impl->source = picture.impl_->source;
    impl->image = _vips(impl->source, [&] {
        return _copy_with_interpretation(
            _as_rgb8(impl_->image).insert(_as_rgb8(picture.impl_->image), x, y),
            VIPS_INTERPRETATION_sRGB);
    });
    return Image(std::move(impl));
}

Image Image::converted_pixels(int out_bands, const PixelConverter& convert) const {
    // The converter receives 1- or 2-byte samples in the source's band count and must write 3 or 4
    // bytes per pixel.
    if (sample_bytes() == 0 || (out_bands != 3 && out_bands != 4)) {
        throw LibraryError(
            QStringLiteral("Ошибка библиотеки изображений: этот вид пикселей не преобразуется."));
    }
    auto impl = std::make_shared<Impl>();
    impl->source = impl_->source;
    impl->image = _vips(impl_->source, [&] { return _mapped(impl_->image, out_bands, convert); });
    return Image(std::move(impl));
}

Image Image::materialized() const {
    // Unlike the other operations, this copies every Impl field, so source size, mode and the key
    // flag survive. copy_memory() computes all pixels at this point.
    auto impl = std::make_shared<Impl>(*impl_);
    impl->image = _vips(impl_->source, [&] { return impl_->image.copy_memory(); });
    return Image(std::move(impl));
}

}  // namespace vornax

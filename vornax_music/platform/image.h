#pragma once

#include <QByteArray>
#include <QString>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace vornax {

// Pictures with more pixels than this are refused from their header, before any pixel is
// decoded, so a small file claiming 50,000 × 50,000 pixels cannot exhaust memory.
inline constexpr std::int64_t MAX_IMAGE_PIXELS = 178'956'970;

// Pictures whose decoded pixels take more than this are shrunk while they are decoded when they
// only need to fit a box (Image::open_to_fit), or refused when their file cannot be decoded
// row by row.
inline constexpr std::int64_t MAX_DECODED_BYTES = 96LL * 1024 * 1024;

// An 8-bit colour: red, green, blue.
using Rgb = std::array<std::uint8_t, 3>;

// Facts about an image file read from its header; no pixel is decoded and the EXIF orientation
// is not applied, so width and height are the stored ones.
struct ImageFacts {
    QString format;  // "JPEG", "PNG", "TIFF", "WEBP", "GIF", "HEIF", "AVIF", "JPEG2000", "JXL"
    int width = 0;
    int height = 0;
    // Short name of the pixel layout: "1", "L", "LA", "P", "RGB", "RGBA", "CMYK", "I;16", "I",
    // "F".
    QString mode;
    bool has_alpha = false;             // an alpha channel or a transparency key
    bool has_transparency_key = false;  // a transparent palette index or colour
    QByteArray icc_profile;             // empty when the file carries none
    int orientation = 1;                // EXIF orientation 1-8

    bool operator==(const ImageFacts&) const = default;
};

// Reads the header of the image file at `path` and checks that the file is complete (a PNG
// reaches its end chunk, a JPEG its end marker). A missing or unreadable file throws
// FileSystemError; anything that is not a supported, complete image of at most
// MAX_IMAGE_PIXELS pixels throws LibraryError. Messages are Russian and name the file.
ImageFacts read_image_facts(const QString& path);

// Format name and size of an image held in memory.
struct ImageDetails {
    QString format;
    int width = 0;
    int height = 0;

    bool operator==(const ImageDetails&) const = default;
};

// From the header only. Throws LibraryError.
ImageDetails read_image_details(const QByteArray& bytes);
// Decodes every pixel, so damaged data fails. Throws LibraryError.
ImageDetails decode_image_details(const QByteArray& bytes);

// Whether picture bytes are clearly cut short, from their structure alone (nothing is decoded):
// a PNG that ends before its end chunk, a JPEG that ends before its end-of-image marker (see
// jpeg_end). False for any other bytes, and for a JPEG whose structure breaks before its scan.
bool image_cut_short(const QByteArray& bytes);

// A JPEG of the picture at `path`, oriented by its EXIF tag, scaled down (never up) with its
// proportions kept to fit within `box` × `box`, transparency laid on white, in RGB. Throws like
// read_image_facts, or LibraryError when the pixels cannot be decoded.
QByteArray thumbnail_jpeg(const QString& path, int box = 240, int quality = 82);

// Converts `count` pixels from `in` (the source image's layout) to `count` pixels of the target
// layout at `out`. Must not throw; may be called from several threads at once on separate runs.
using PixelConverter = std::function<void(const void* in, std::uint8_t* out, std::size_t count)>;

// A picture as the image library holds it. Pixels are decoded when first needed and shared
// between copies; every operation returns a new image and leaves this one as it is.
// Failures throw LibraryError (FileSystemError for a missing file).
class Image {
  public:
    // How the pixels of a file are read. Random access decodes the whole file once (into memory,
    // or a temporary file for very large pictures) and allows any number of computations.
    // A single pass streams the file front to back while the result is computed, which costs
    // about half the time and little memory, but the pixels can be computed only once: a second
    // computation (a second materialized(), jpeg() or pixel() on anything derived from the same
    // opened image) fails. A file that must be turned by its orientation is read with random
    // access either way.
    enum class Access { random, single_pass };

    // Opens the image file at `path` like read_image_facts, then turns and mirrors its pixels as
    // its EXIF orientation says and drops the tag. A file that cannot be decoded fails when its
    // pixels are first needed, at the latest in materialized() or jpeg().
    static Image open(const QString& path, Access access = Access::random);
    // Opens a picture that is going to be scaled down to fit `box` × `box`. One whose decoded
    // pixels fit MAX_DECODED_BYTES opens exactly as with open(). A larger one is shrunk while it
    // is decoded, by a whole factor of at least 2 that keeps its longer side at least `box` where
    // possible, and only then turned as its orientation says, so it never is in memory at full
    // size; source_width() and source_height() still give its size in the file. A larger one
    // whose file cannot be decoded row by row (interlaced PNG, progressive JPEG, other formats)
    // is refused before decoding with LibraryError naming its size.
    static Image open_to_fit(const QString& path, int box, Access access = Access::random);
    // Opens a picture for a thumbnail that fits `box` × `box`, for a single pass: as
    // open_to_fit(), except that a JPEG which open_to_fit() would decode whole is decoded at 1/2,
    // 1/4 or 1/8 of its size by the JPEG decoder itself (the largest of these shrinks that
    // leaves its longer side at least twice `box`), then turned as its orientation says;
    // source_width() and source_height() still give its size in the file.
    static Image open_for_thumbnail(const QString& path, int box);
    // A `width` × `height` RGB picture of one colour.
    static Image solid(int width, int height, Rgb colour);

    int width() const;
    int height() const;
    // The size of the picture in its file, turned by its orientation: the same as width() and
    // height() unless open_to_fit() shrank it.
    int source_width() const;
    int source_height() const;
    // The layout's short name, as in ImageFacts.
    QString mode() const;
    int bands() const;
    // Bytes per sample: 1 or 2; 0 for layouts held in other sample formats.
    int sample_bytes() const;
    // An alpha channel; a transparency key of the file is held as one, so this includes it.
    bool has_alpha() const;
    // The file carried a transparent palette index or colour (held in the alpha channel).
    bool has_transparency_key() const;
    QByteArray icc_profile() const;
    // The samples of one pixel, one value per band (this decodes the pixels when needed).
    std::vector<double> pixel(int x, int y) const;

    // Plain mode conversions without colour management, to 8-bit RGB or RGBA: grey is repeated,
    // CMYK becomes (255 − C) × (255 − K) ÷ 255 and so on, 16-bit samples keep their high byte, a
    // missing alpha channel is opaque. The embedded profile is dropped.
    Image to_rgb() const;
    Image to_rgba() const;
    // Lays the picture over `background` using its alpha channel as the mask; RGB result.
    Image flattened(Rgb background) const;
    // Resampled to exactly `width` × `height` with the Lanczos filter (three lobes).
    Image resized(int width, int height) const;
    // This RGB picture with the RGB `picture` laid over it, its top left corner at (x, y).
    Image pasted(const Image& picture, int x, int y) const;
    // Hands every pixel through `convert` into a new 8-bit image of `out_bands` bands (3: RGB,
    // 4: RGBA) without an embedded profile. Only for images with sample_bytes() 1 or 2.
    Image converted_pixels(int out_bands, const PixelConverter& convert) const;
    // Computes every pixel now and keeps them in memory, so later steps do not decode again.
    Image materialized() const;

    // Encodes this RGB picture as a baseline JPEG with optimised Huffman tables, 4:2:0 chroma
    // subsampling, a JFIF header, no EXIF or XMP block and `icc_profile` embedded when not empty.
    QByteArray jpeg(int quality, const QByteArray& icc_profile = QByteArray()) const;

  private:
    struct Impl;
    explicit Image(std::shared_ptr<const Impl> impl);
    std::shared_ptr<const Impl> impl_;
};

}  // namespace vornax

#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <optional>

#include "vornax_music/platform/image.h"

namespace vornax {

// The warm off-white behind non-square and transparent covers.
inline constexpr Rgb DEFAULT_COVER_BACKGROUND{245, 239, 226};

// The one square cover written to disk and embedded into every delivered file.
struct NormalizedCover {
    QString path;           // the destination, exactly as passed in
    QByteArray data;        // the complete JPEG file, identical to what was written
    int width = 0;          // always the target size
    int height = 0;         // always the target size
    int source_width = 0;   // after EXIF orientation
    int source_height = 0;  // after EXIF orientation
    QStringList warnings;   // what had to be changed, in a fixed order; empty when nothing was

    bool operator==(const NormalizedCover&) const = default;
};

// Turns any cover image into a square sRGB baseline JPEG with the picture fitted inside without
// distortion on a fixed background, at most `max_bytes` long.
class CoverNormalizer {
  public:
    static constexpr int DEFAULT_TARGET_SIZE = 3000;
    static constexpr int DEFAULT_QUALITY = 92;
    static constexpr qint64 DEFAULT_MAX_BYTES = 10 * 1048576;
    // The encoding loop lowers the quality in these steps down to this floor.
    static constexpr int MIN_QUALITY = 76;
    static constexpr int QUALITY_STEP = 4;

    // Throws InvalidInputError for a size below 1, a quality outside 76-100 or a byte limit
    // below 1.
    explicit CoverNormalizer(int target_size = DEFAULT_TARGET_SIZE,
                             Rgb background = DEFAULT_COVER_BACKGROUND,
                             int quality = DEFAULT_QUALITY, qint64 max_bytes = DEFAULT_MAX_BYTES);

    int target_size() const { return target_size_; }
    Rgb background() const { return background_; }
    int quality() const { return quality_; }
    qint64 max_bytes() const { return max_bytes_; }

    // Reads the image at `source_path` (never writing to it), writes the JPEG to `destination`
    // (creating missing parent folders) and returns the record. Errors of the image library
    // (LibraryError, FileSystemError) reach the caller; a cover still larger than `max_bytes` at
    // the lowest quality throws InvalidInputError. Nothing is written when it fails.
    NormalizedCover normalize(const QString& source_path, const QString& destination) const;

    // normalize in two steps, for a caller that prepares the cover before it knows where (or
    // whether) it goes: the JPEG made and kept in memory (the record's path is empty), with the
    // same errors except the writing ones; then written to `destination` exactly as normalize
    // writes it, the record returned with its path.
    NormalizedCover encode(const QString& source_path) const;
    static NormalizedCover save(NormalizedCover cover, const QString& destination);

  private:
    friend struct CoverNormalizerProbe;  // lets the tests look at the steps before encoding

    // Into RGB, or RGBA when the image has an alpha channel: through the embedded ICC profile
    // to sRGB when it has a usable one, else by the plain mode conversion.
    static Image _to_srgb(const Image& image);
    // An opaque RGB image with every transparent part laid on the background.
    Image _flatten(const Image& image) const;
    // The square canvas: the picture in sRGB, flattened, fitted and centred on the background.
    Image _square_canvas(const Image& source) const;

    int target_size_;
    Rgb background_;
    int quality_;
    qint64 max_bytes_;
};

// The normalised cover's warnings about its source that the page taking a cover shows as well,
// in the same words: a picture smaller than `target_size` on its shorter edge (with its size,
// after the EXIF orientation) and a transparent one.
std::optional<QString> small_cover_warning(int width, int height, int target_size);
inline const QString TRANSPARENT_COVER_WARNING =
    QStringLiteral("Прозрачность сведена на нейтральный фон.");
// Both of them for a source known by its header facts, in the normalised cover's order.
QStringList small_or_transparent_cover_warnings(
    const ImageFacts& facts, int target_size = CoverNormalizer::DEFAULT_TARGET_SIZE);

}  // namespace vornax

#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <vector>

#include "vornax_music/domain/models.h"
#include "vornax_music/platform/image.h"
#include "vornax_music/services/cover_normalizer.h"

namespace vornax {

// Facts about one cover file from its header: the EXIF orientation is not applied, so width and
// height are the stored ones.
struct CoverInfo {
    int width = 0;
    int height = 0;
    QString mode;     // the image library's short name of the pixel layout: "RGB", "RGBA", "P"...
    qint64 size = 0;  // bytes on disk
    bool has_alpha = false;  // an alpha channel or a transparency key
    bool is_cmyk = false;    // mode is "CMYK"

    bool operator==(const CoverInfo&) const = default;
};

// Throws FileSystemError for a missing or unreadable file and LibraryError for anything that is
// not a complete image in one of the cover formats (COVER_IMAGE_FORMATS).
CoverInfo inspect_cover(const QString& path);

// The cover's findings in a fixed order. An unreadable file gives one error finding and never
// throws. `allow_cmyk` changes no finding: a CMYK cover is always converted to an sRGB copy and
// always reported.
std::vector<Issue> validate_cover(const QString& path, ValidationProfile profile,
                                  bool allow_cmyk = false);

// Normalises the image at `path` into `destination` with the given background and the
// normaliser's defaults otherwise; returns the JPEG bytes. Fails where normalize fails.
QByteArray make_cover_jpeg(const QString& path, const QString& destination,
                           Rgb background = DEFAULT_COVER_BACKGROUND);

}  // namespace vornax

#pragma once

// Reading what is printed on a picture: the bar codes and QR codes zbar decodes, and the words
// tesseract recognises (Russian and English). A thin layer over both libraries and libvips,
// which gives them the picture as 8-bit grey.

#include <QString>
#include <QStringList>
#include <vector>

namespace vornax {

// One word the recogniser read, with its confidence in percent.
struct ReadWord {
    QString text;
    double confidence = 0.0;

    bool operator==(const ReadWord&) const = default;
};

struct PictureReading {
    QStringList codes;            // each decoded symbol as "{type}: {data}"
    std::vector<ReadWord> words;  // in reading order
    double grey_deviation = 0.0;  // standard deviation of the grey levels, 0–255
    // Sides (of four) along which a band of at least 3 % of the side is flat and near white,
    // brighter than the picture inside: a white frame or empty margins.
    int flat_sides = 0;

    bool operator==(const PictureReading&) const = default;
};

// The longer side the picture is read at: the codes and the lettering of a cover stay legible,
// and recognition takes a fraction of the time of a 3000-pixel original.
inline constexpr int READING_SIDE = 1600;

// Decodes the picture at `path` (scaled down to READING_SIDE when larger) and reads its codes and
// words. Throws LibraryError when the picture cannot be decoded or the recogniser's language data
// is missing.
PictureReading read_picture(const QString& path);

}  // namespace vornax

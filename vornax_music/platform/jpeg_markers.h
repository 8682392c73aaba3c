#pragma once

// The one walker over the marker segments of JPEG data, for every reader of JPEG structure.

#include <QByteArray>
#include <QtGlobal>
#include <cstdint>
#include <optional>

namespace vornax {

// One marker segment.
struct JpegSegment {
    std::uint8_t marker = 0;
    qsizetype offset = 0;  // of the first byte after the marker: its length field, if it has one
    int length = 0;        // the length field, counting its own two bytes; 0 for a lone marker
};

// Walks the marker segments of JPEG data from the one after the start-of-image marker. Fill
// bytes before a marker are skipped; TEM (01), the restart markers (D0-D7), a start of image
// (D8) and the end of image (D9) stand alone, every other marker carries a length. A segment's
// body is not checked against the end of the data: a caller reading it checks that itself.
class JpegMarkers {
  public:
    // `data` must outlive the walker.
    JpegMarkers(const uchar* data, qsizetype size);
    explicit JpegMarkers(const QByteArray& data);

    // The next segment. A start of scan is the last one handed out: the entropy-coded data after
    // it are not walked. Absent after that, and when the data do not start with a start-of-image
    // marker, end, or break: a byte other than FF where a marker is due, or a length below 2.
    std::optional<JpegSegment> next();
    // Whether the walk has stopped because the data ended where a marker or a length was due
    // (a segment whose length runs past the end stops the walk this way at the next call).
    bool ran_out() const { return ran_out_; }

  private:
    const uchar* data_;
    qsizetype size_;
    qsizetype pos_ = 2;
    bool ended_ = false;
    bool ran_out_ = false;
};

// How JPEG data end, by their markers (nothing decoded).
enum class JpegEnd {
    whole,  // an end-of-image marker follows the first scan; bytes after it are tolerated
    cut,    // the data end before it: inside the marker segments, or after the first start of
            // scan with no end-of-image marker anywhere after it
    none,   // no JPEG, or one that cannot be told: an end of image before any scan, or the
            // markers break before a scan (a byte other than FF where a marker is due, a length
            // below 2)
};

// Inside entropy-coded data an FF is always followed by 00 or a restart marker, and further
// scans of a progressive picture come as marker segments, so an FF D9 after the first scan can
// only be the end of the picture.
JpegEnd jpeg_end(const uchar* data, qsizetype size);

struct JpegSize {
    int width = 0;
    int height = 0;
};

// Width and height from the start-of-frame segment, without decoding the image. Absent when the
// data are no JPEG, or the frame header is missing (an end of image or a scan comes first),
// cut short, or gives a zero size.
std::optional<JpegSize> jpeg_frame_size(const QByteArray& data);

}  // namespace vornax

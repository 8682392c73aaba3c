/*
 * Tests the JPEG marker walker and the two header helpers built on it: jpeg_frame_size and
 * jpeg_end. One encoded picture from Image::solid(...).jpeg(90) shows the walk on real encoder
 * output. Hand-built byte strings made from the SOI, APP0, SOS and frame() pieces drive each edge
 * case, such as fill bytes, lone markers, bad lengths and cuts at every stage.
 */
#include "vornax_music/platform/jpeg_markers.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <algorithm>
#include <vector>

#include "vornax_music/platform/image.h"

namespace vornax {
namespace {

QByteArray hex(const char* text) { return QByteArray::fromHex(text); }

// A start of frame (baseline or progressive) of the given size with one component.
QByteArray frame(const char* marker, int width, int height) {
    // A frame segment is laid out as the marker, a two-byte length that counts itself, the sample
    // precision, then height and width, each big-endian.
    QByteArray out = hex(marker);
    out += hex("000b08");  // length 11, 8-bit samples
    out += char(height >> 8);
    out += char(height & 0xFF);
    out += char(width >> 8);
    out += char(width & 0xFF);
    // One component follows: count 1, id 1, sampling factors 1×1 and quantisation table 0. With it
    // the segment is 11 bytes long, as the length says.
    out += hex("01011100");
    return out;
}

const QByteArray SOI = hex("ffd8");
// The length 4 includes its own two bytes, so only two payload bytes follow.
const QByteArray APP0 = hex("ffe000044a46");  // a 4-byte segment
// A scan header of length 12 naming three components, each with its table byte, then a spectral
// range of 0 to 63.
const QByteArray SOS = hex("ffda000c03010002110311003f00");

TEST(JpegMarkers, WalksAnEncodedFileUpToItsScan) {
    const QByteArray jpeg = Image::solid(48, 32, {10, 20, 30}).jpeg(90);
    JpegMarkers markers(jpeg);
    std::vector<int> seen;
    // next() returns segments one by one until it yields nothing, which happens once the start of
    // scan has been returned.
    while (const auto segment = markers.next()) {
        ASSERT_GE(segment->length, 2);
        seen.push_back(segment->marker);
    }
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front(), 0xE0);  // the JFIF header
    EXPECT_EQ(seen.back(), 0xDA);   // nothing after the start of scan
    // The frame of a baseline encode appears somewhere between the first segment and the scan.
    EXPECT_NE(std::find(seen.begin(), seen.end(), 0xC0), seen.end());
    ASSERT_TRUE(jpeg_frame_size(jpeg));
    EXPECT_EQ(jpeg_frame_size(jpeg)->width, 48);
    EXPECT_EQ(jpeg_frame_size(jpeg)->height, 32);
}

TEST(JpegMarkers, FrameSizeFromTheHeaderOnly) {
    struct Case {
        const char* what;
        QByteArray data;
        int width;  // 0: no size
        int height;
    };
    const QByteArray progressive = frame("ffc2", 9, 7);
    // Fill bytes (FF FF) and markers without a length, such as FF D0 and FF 01, are skipped. A
    // Huffman table segment (C4) is passed over even though its code lies among the frame codes.
    const Case cases[] = {
        {"progressive after fill bytes and lone markers",
         SOI + hex("ffff") + APP0 + hex("ffd0ff01") + progressive + SOS, 9, 7},
        {"a table segment is no frame", SOI + hex("ffc4000400ff") + frame("ffc0", 300, 2) + SOS,
         300, 2},
        {"no start of image", APP0 + progressive, 0, 0},
        {"a scan before any frame", SOI + SOS + progressive, 0, 0},
        {"the end of image before any frame", SOI + hex("ffd9") + progressive, 0, 0},
        {"a length below 2", SOI + hex("ffe00001") + progressive, 0, 0},
        {"a byte other than FF where a marker is due", SOI + hex("00") + progressive, 0, 0},
        {"a frame header cut short", SOI + progressive.left(8), 0, 0},
        {"a zero width", SOI + frame("ffc0", 0, 5), 0, 0},
        {"nothing after the start of image", SOI, 0, 0},
        {"not an image", QByteArray("not an image"), 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::optional<JpegSize> size = jpeg_frame_size(c.data);
        // A width of 0 in a case means no size is expected.
        ASSERT_EQ(size.has_value(), c.width != 0);
        if (!size) continue;
        EXPECT_EQ(size->width, c.width);
        EXPECT_EQ(size->height, c.height);
    }
}

// jpeg_end has three outcomes. It gives whole when an end marker follows the first scan, cut when
// the bytes stop before one is found, and none when the data is not a well-formed JPEG header.
TEST(JpegMarkers, EndOfImageIsLookedForAfterTheFirstScan) {
    const QByteArray head = SOI + APP0 + frame("ffc0", 8, 8) + SOS;
    // Entropy-coded data with a stuffed FF and a restart marker.
    const QByteArray scan = hex("12ff0034ffd056");
    const QByteArray end = hex("ffd9");
    const QByteArray encoded = Image::solid(48, 32, {10, 20, 30}).jpeg(90);
    struct Case {
        const char* what;
        QByteArray data;
        JpegEnd expected;
    };
    const Case cases[] = {
        {"an encoded picture", encoded, JpegEnd::whole},
        {"an encoded picture cut in its scan", encoded.left(encoded.size() - 20), JpegEnd::cut},
        {"the end right after the scan", head + scan + end, JpegEnd::whole},
        {"junk after the end", head + scan + end + hex("ff00ffd8") + "junk", JpegEnd::whole},
        {"a second scan of a progressive picture",
         head + scan + hex("ffc4000400ff") + SOS + scan + end, JpegEnd::whole},
        {"no end after the scan", head + scan, JpegEnd::cut},
        {"the end cut in half", head + scan + hex("ff"), JpegEnd::cut},
        // An end marker inside a segment before the scan (a thumbnail, say) is not the end.
        {"an end marker only in a header segment",
         SOI + hex("ffe10006ffd9ffd9") + frame("ffc0", 8, 8) + SOS + scan, JpegEnd::cut},
        {"cut inside the scan header", head.chopped(3), JpegEnd::cut},
        {"cut inside a header segment", (SOI + APP0 + frame("ffc0", 8, 8)).chopped(4),
         JpegEnd::cut},
        {"cut inside a length", SOI + hex("ffe000"), JpegEnd::cut},
        {"cut after fill bytes", SOI + APP0 + hex("ffff"), JpegEnd::cut},
        {"nothing after the start of image", SOI, JpegEnd::cut},
        {"the end of image before any scan", SOI + end + frame("ffc0", 8, 8) + SOS + scan,
         JpegEnd::none},
        {"a byte other than FF where a marker is due", SOI + APP0 + hex("00") + SOS + scan,
         JpegEnd::none},
        {"a length below 2", SOI + hex("ffe00001") + SOS + scan, JpegEnd::none},
        {"not a JPEG", QByteArray("\x89PNG and more"), JpegEnd::none},
        {"empty", QByteArray(), JpegEnd::none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // jpeg_end works on a raw byte pointer and a length, so the QByteArray's chars are passed
        // as uchar.
        EXPECT_EQ(jpeg_end(reinterpret_cast<const uchar*>(c.data.constData()), c.data.size()),
                  c.expected);
    }
}

}  // namespace
}  // namespace vornax

#include "vornax_music/platform/image.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <cmath>
#include <functional>
#include <vips/vips8>

#include "support/fixtures.h"
#include "vornax_music/platform/errors.h"

namespace vornax {
namespace {

using test::TempDir;
using vips::VImage;

// An image of one colour made with libvips; `values` gives one value per band.
VImage flat(int width, int height, const std::vector<double>& values,
            VipsInterpretation interpretation = VIPS_INTERPRETATION_sRGB) {
    return VImage::black(width, height)
        .new_from_image(values)
        .cast(VIPS_FORMAT_UCHAR)
        .copy(VImage::option()->set("interpretation", interpretation));
}

// Opaque colour with the four 10 × 10 corners fully transparent.
VImage with_transparent_corners(int width, int height, const std::vector<double>& colour) {
    VImage alpha = flat(width, height, {255.0}, VIPS_INTERPRETATION_B_W).copy_memory();
    for (int x : {0, width - 10}) {
        for (int y : {0, height - 10}) {
            alpha.draw_rect({0.0}, x, y, 10, 10, VImage::option()->set("fill", true));
        }
    }
    return flat(width, height, colour).bandjoin(alpha);
}

using vornax::test::read_all;

// Gives `image` an EXIF block and tag saying orientation 6: the stored top left corner is shown
// top right.
void tag_turned(VImage& image) {
    static const unsigned char exif[] = {'E', 'x', 'i', 'f', 0, 0,    'M',  'M', 0, 42, 0,
                                         0,   0,   8,   0,   1, 0x01, 0x12, 0,   3, 0,  0,
                                         0,   1,   0,   6,   0, 0,    0,    0,   0, 0};
    vips_image_set_blob_copy(image.get_image(), VIPS_META_EXIF_NAME, exif, sizeof(exif));
    image.set(VIPS_META_ORIENTATION, 6);
}

class ImageTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { ASSERT_EQ(VIPS_INIT("krt-test"), 0); }
    QString path(const char* name) const { return dir.file(QString::fromLatin1(name)); }
    std::string path8(const char* name) const { return path(name).toStdString(); }
    TempDir dir;
};

// ---- header facts ---------------------------------------------------------------------------

struct FactsCase {
    const char* file;
    std::function<void(const std::string& path)> make;
    const char* format;
    const char* mode;
    bool alpha;
    bool key;
};

TEST_F(ImageTest, HeaderFactsNameFormatModeAndTransparency) {
    const std::vector<FactsCase> cases = {
        {"rgb.jpg",
         [](auto& p) {
             flat(40, 30, {200, 30, 40}).jpegsave(p.c_str());
         },
         "JPEG", "RGB", false, false},
        {"grey.png",
         [](auto& p) { flat(40, 30, {90}, VIPS_INTERPRETATION_B_W).pngsave(p.c_str()); }, "PNG",
         "L", false, false},
        {"grey-alpha.png",
         [](auto& p) {
             flat(40, 30, {90, 128}, VIPS_INTERPRETATION_B_W).pngsave(p.c_str());
         },
         "PNG", "LA", true, false},
        {"grey16.png",
         [](auto& p) {
             flat(40, 30, {90}, VIPS_INTERPRETATION_B_W)
                 .cast(VIPS_FORMAT_USHORT)
                 .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_GREY16))
                 .pngsave(p.c_str());
         },
         "PNG", "I;16", false, false},
        {"rgba.png",
         [](auto& p) {
             flat(40, 30, {1, 2, 3, 128}).pngsave(p.c_str());
         },
         "PNG", "RGBA", true, false},
        {"palette.png",
         [](auto& p) {
             flat(40, 30, {200, 30, 40}).pngsave(p.c_str(), VImage::option()->set("palette", true));
         },
         "PNG", "P", false, false},
        {"palette-key.png",
         [](auto& p) {
             with_transparent_corners(40, 30, {200, 30, 40})
                 .pngsave(p.c_str(), VImage::option()->set("palette", true));
         },
         "PNG", "P", true, true},
        {"cmyk.tif",
         [](auto& p) {
             flat(40, 30, {10, 200, 100, 30}, VIPS_INTERPRETATION_CMYK).tiffsave(p.c_str());
         },
         "TIFF", "CMYK", false, false},
        {"rgb.webp",
         [](auto& p) {
             flat(40, 30, {200, 30, 40})
                 .webpsave(p.c_str(), VImage::option()->set("lossless", true));
         },
         "WEBP", "RGB", false, false},
        {"rgb.avif",
         [](auto& p) {
             flat(40, 30, {200, 30, 40})
                 .heifsave(p.c_str(),
                           VImage::option()->set("compression", VIPS_FOREIGN_HEIF_COMPRESSION_AV1));
         },
         "AVIF", "RGB", false, false},
        {"opaque.gif",
         [](auto& p) {
             // libvips keeps a transparent index even for an opaque picture; clear the flag of
             // the graphic control block to get a truly opaque GIF.
             flat(40, 30, {200, 30, 40}).gifsave(p.c_str());
             QByteArray bytes = read_all(QString::fromStdString(p));
             const qsizetype control = bytes.indexOf(QByteArray::fromHex("21f904"));
             ASSERT_GT(control, 0);
             bytes[control + 3] = char(bytes[control + 3] & ~1);
             test::write_bytes(QString::fromStdString(p), bytes);
         },
         "GIF", "P", false, false},
        {"key.gif",
         [](auto& p) {
             with_transparent_corners(40, 30, {200, 30, 40}).gifsave(p.c_str());
         },
         "GIF", "P", true, true},
    };
    for (const FactsCase& c : cases) {
        SCOPED_TRACE(c.file);
        c.make(path8(c.file));
        const ImageFacts facts = read_image_facts(path(c.file));
        EXPECT_EQ(facts.format, QLatin1String(c.format));
        EXPECT_EQ(facts.width, 40);
        EXPECT_EQ(facts.height, 30);
        EXPECT_EQ(facts.mode, QLatin1String(c.mode));
        EXPECT_EQ(facts.has_alpha, c.alpha);
        EXPECT_EQ(facts.has_transparency_key, c.key);
        EXPECT_TRUE(facts.icc_profile.isEmpty());

        const Image image = Image::open(path(c.file));
        EXPECT_EQ(image.mode(), QLatin1String(c.mode));
        EXPECT_EQ(image.has_alpha(), c.alpha);
    }
}

TEST_F(ImageTest, OrientationIsReportedRawAndAppliedOnOpen) {
    // Red block in the stored top left corner; orientation 6 turns the picture a quarter
    // clockwise, which puts the block in the top right corner.
    VImage stored = flat(40, 30, {0, 0, 255}).copy_memory();
    stored.draw_rect({255.0, 0.0, 0.0}, 0, 0, 8, 8, VImage::option()->set("fill", true));
    stored.set(VIPS_META_ORIENTATION, 6);
    stored.jpegsave(path8("turned.jpg").c_str(), VImage::option()->set("Q", 95));

    const ImageFacts facts = read_image_facts(path("turned.jpg"));
    EXPECT_EQ(facts.width, 40);
    EXPECT_EQ(facts.height, 30);
    EXPECT_EQ(facts.orientation, 6);

    const Image image = Image::open(path("turned.jpg"));
    ASSERT_EQ(image.width(), 30);
    ASSERT_EQ(image.height(), 40);
    const std::vector<double> top_right = image.pixel(27, 2);
    const std::vector<double> top_left = image.pixel(2, 2);
    EXPECT_GT(top_right[0], 200);
    EXPECT_LT(top_right[2], 60);
    EXPECT_LT(top_left[0], 60);
    EXPECT_GT(top_left[2], 200);
}

// A picture whose decoded pixels exceed MAX_DECODED_BYTES is shrunk while it is decoded and
// turned afterwards; one whose file cannot be decoded row by row is refused from its header.
TEST_F(ImageTest, LargePicturesAreShrunkWhileDecodedOrRefused) {
    // 6000 × 4000 16-bit RGBA: 183 MB decoded. A red block in the stored top left corner ends up
    // in the top right corner once orientation 6 is applied.
    VImage stored = flat(6000, 4000, {0, 0, 65535, 65535}, VIPS_INTERPRETATION_RGB16)
                        .cast(VIPS_FORMAT_USHORT)
                        .copy_memory();
    stored.draw_rect({65535.0, 0.0, 0.0, 65535.0}, 0, 0, 600, 600,
                     VImage::option()->set("fill", true));
    tag_turned(stored);
    stored.pngsave(path8("large.png").c_str(), VImage::option()->set("compression", 1));
    ASSERT_EQ(read_image_facts(path("large.png")).orientation, 6);

    const Image fitted = Image::open_to_fit(path("large.png"), 1000);
    EXPECT_EQ(fitted.source_width(), 4000);
    EXPECT_EQ(fitted.source_height(), 6000);
    EXPECT_EQ(fitted.width(), 667);  // shrunk by 6000 / 1000, then turned
    EXPECT_EQ(fitted.height(), 1000);
    EXPECT_GT(fitted.pixel(660, 10)[0], 60000);
    EXPECT_LT(fitted.pixel(10, 10)[0], 1000);
    // The thumbnail takes the same way.
    EXPECT_EQ(read_image_details(thumbnail_jpeg(path("large.png"), 240)),
              (ImageDetails{QStringLiteral("JPEG"), 160, 240}));

    // A picture that needs the whole file in memory to decode is refused, naming its size.
    stored.pngsave(path8("interlaced.png").c_str(),
                   VImage::option()->set("compression", 1)->set("interlace", true));
    try {
        (void)Image::open_to_fit(path("interlaced.png"), 1000);
        ADD_FAILURE() << "an interlaced 183 MB picture was opened";
    } catch (const LibraryError& error) {
        EXPECT_TRUE(error.message().contains(QStringLiteral("6000 × 4000 пикселей, 183 МБ")))
            << error.message().toStdString();
    }
    // Small pictures open as with open(): not shrunk, however small the box.
    stored.extract_area(0, 0, 300, 200).pngsave(path8("small.png").c_str());
    const Image small = Image::open_to_fit(path("small.png"), 10);
    EXPECT_EQ(small.width(), 200);
    EXPECT_EQ(small.source_width(), 200);
}

TEST_F(ImageTest, EmbeddedProfileIsReadFromTheHeader) {
    // A real profile: libvips' own sRGB, attached by a colour transform.
    VImage tagged =
        flat(20, 20, {120, 80, 40}).icc_export(VImage::option()->set("output_profile", "srgb"));
    tagged.pngsave(path8("tagged.png").c_str());
    const ImageFacts facts = read_image_facts(path("tagged.png"));
    ASSERT_FALSE(facts.icc_profile.isEmpty());
    EXPECT_EQ(facts.icc_profile.mid(36, 4), QByteArray("acsp"));  // ICC file signature
    EXPECT_EQ(Image::open(path("tagged.png")).icc_profile(), facts.icc_profile);
}

// ---- refusals -------------------------------------------------------------------------------

// A CRC-32 as PNG chunks need it, so a patched header is still well formed.
quint32 crc32(const QByteArray& bytes) {
    quint32 crc = 0xFFFFFFFFu;
    for (char ch : bytes) {
        crc ^= quint8(ch);
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

void put_be32(QByteArray& bytes, qsizetype at, quint32 value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = char((value >> (24 - 8 * i)) & 0xFF);
}

// A small PNG whose header claims 50,000 × 50,000 pixels.
QByteArray png_bomb(const QString& small_png) {
    QByteArray bytes = read_all(small_png);
    put_be32(bytes, 16, 50000);
    put_be32(bytes, 20, 50000);
    put_be32(bytes, 29, crc32(bytes.mid(12, 17)));  // over "IHDR" and its 13 data bytes
    return bytes;
}

// A small JPEG whose frame header claims 50,000 × 50,000 pixels.
QByteArray jpeg_bomb(const QString& small_jpeg) {
    QByteArray bytes = read_all(small_jpeg);
    const qsizetype sof = bytes.indexOf(QByteArray::fromHex("ffc0"));
    EXPECT_GT(sof, 0);
    bytes[sof + 5] = char(0xC3);  // height 0xC350 = 50000
    bytes[sof + 6] = char(0x50);
    bytes[sof + 7] = char(0xC3);
    bytes[sof + 8] = char(0x50);
    return bytes;
}

TEST_F(ImageTest, RefusesFilesThatAreNotCompleteSupportedImages) {
    flat(64, 48, {200, 30, 40}).pngsave(path8("good.png").c_str());
    flat(64, 48, {200, 30, 40}).jpegsave(path8("good.jpg").c_str());
    const QByteArray png = read_all(path("good.png"));
    const QByteArray jpeg = read_all(path("good.jpg"));
    test::write_bytes(path("cover.jpg"), "This is a text file, not a picture.\n");
    test::write_bytes(path("empty.png"), QByteArray());
    test::write_bytes(path("cut.png"), png.left(png.size() / 2));
    test::write_bytes(path("cut.jpg"), jpeg.left(jpeg.size() * 3 / 4));
    // Cut inside the header segments, before the scan starts.
    test::write_bytes(path("cut_header.jpg"), jpeg.left(jpeg.indexOf("\xFF\xDA") - 3));
    test::write_bytes(path("bomb.png"), png_bomb(path("good.png")));
    test::write_bytes(path("bomb.jpg"), jpeg_bomb(path("good.jpg")));
    QDir(dir.path()).mkdir(QStringLiteral("folder.png"));

    struct Case {
        const char* file;
        const char* kind;
        const char* says;  // a piece of the message
    };
    const Case cases[] = {
        {"missing.png", "FileSystemError", "не найден"},
        {"folder.png", "FileSystemError", "не файл"},
        {"cover.jpg", "LibraryError", "не изображение"},
        {"empty.png", "LibraryError", "пуст"},
        {"cut.png", "LibraryError", "обрезан"},
        {"cut.jpg", "LibraryError", "обрезан"},
        {"cut_header.jpg", "LibraryError", "обрезан"},
        {"bomb.png", "LibraryError", "178956970"},
        {"bomb.jpg", "LibraryError", "50000 × 50000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        for (int way = 0; way < 2; ++way) {
            try {
                if (way == 0) {
                    read_image_facts(path(c.file));
                } else {
                    Image::open(path(c.file));
                }
                ADD_FAILURE() << "no error";
            } catch (const KrtError& error) {
                EXPECT_EQ(error.kind(), QLatin1String(c.kind));
                EXPECT_TRUE(error.message().contains(QString::fromUtf8(c.says)))
                    << error.message().toStdString();
                EXPECT_TRUE(error.message().contains(QString::fromLatin1(c.file)))
                    << error.message().toStdString();
            }
        }
    }
}

TEST_F(ImageTest, DetailsOfBytesFromHeaderOrFullDecode) {
    flat(64, 48, {200, 30, 40}).jpegsave(path8("a.jpg").c_str());
    flat(33, 21, {200, 30, 40}).pngsave(path8("a.png").c_str());
    const QByteArray jpeg = read_all(path("a.jpg"));
    const QByteArray png = read_all(path("a.png"));
    EXPECT_EQ(read_image_details(jpeg), (ImageDetails{QStringLiteral("JPEG"), 64, 48}));
    EXPECT_EQ(decode_image_details(jpeg), (ImageDetails{QStringLiteral("JPEG"), 64, 48}));
    EXPECT_EQ(decode_image_details(png), (ImageDetails{QStringLiteral("PNG"), 33, 21}));

    // The header of a cut JPEG still reads; decoding it does not.
    const QByteArray cut = jpeg.left(jpeg.size() - 40);
    EXPECT_EQ(read_image_details(cut).width, 64);
    EXPECT_THROW(decode_image_details(cut), LibraryError);
    EXPECT_THROW(read_image_details(QByteArray("plain text")), LibraryError);
    EXPECT_THROW(read_image_details(QByteArray()), LibraryError);
    EXPECT_THROW(read_image_details(jpeg_bomb(path("a.jpg"))), LibraryError);
}

TEST_F(ImageTest, CutShortFromThePictureStructureAlone) {
    flat(64, 48, {200, 30, 40}).jpegsave(path8("a.jpg").c_str());
    flat(33, 21, {200, 30, 40}).pngsave(path8("a.png").c_str());
    const QByteArray jpeg = read_all(path("a.jpg"));
    const QByteArray png = read_all(path("a.png"));
    ASSERT_TRUE(png.endsWith(QByteArray::fromHex("0000000049454e44ae426082")));
    struct Case {
        const char* what;
        QByteArray bytes;
        bool cut;
    };
    const Case cases[] = {
        {"whole JPEG", jpeg, false},
        {"JPEG with trailing junk", jpeg + "junk after the end", false},
        {"JPEG without its end marker", jpeg.chopped(2), true},
        {"JPEG cut in its scan", jpeg.left(jpeg.size() - 40), true},
        {"whole PNG", png, false},
        {"PNG without its end chunk", png.chopped(12), true},
        {"PNG cut in half", png.left(png.size() / 2), true},
        {"PNG signature alone", png.left(8), true},
        // Formats whose ends are not looked for, and no picture at all.
        {"GIF cut short", QByteArray("GIF89a\x21\xf9\x04"), false},
        {"text", QByteArray("plain text"), false},
        {"empty", QByteArray(), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(image_cut_short(c.bytes), c.cut) << c.what;
    }
}

// ---- pixel work -----------------------------------------------------------------------------

TEST_F(ImageTest, PlainConversionsToRgb) {
    struct Case {
        const char* file;
        std::function<void(const std::string&)> make;
        std::vector<double> rgb;
    };
    const Case cases[] = {
        // (255 − C) × (255 − K) ÷ 255: 245 × 225 ÷ 255 = 216.2, 55 × 225 ÷ 255 = 48.5, ...
        {"cmyk.tif",
         [](auto& p) {
             flat(8, 8, {10, 200, 100, 30}, VIPS_INTERPRETATION_CMYK).tiffsave(p.c_str());
         },
         {216, 49, 137}},
        {"grey.png",
         [](auto& p) { flat(8, 8, {77}, VIPS_INTERPRETATION_B_W).pngsave(p.c_str()); },
         {77, 77, 77}},
        {"rgb16.png",
         [](auto& p) {
             (VImage::black(8, 8) + std::vector<double>{51403, 5140, 65535})
                 .cast(VIPS_FORMAT_USHORT)
                 .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_RGB16))
                 .pngsave(p.c_str());
         },
         {200, 20, 255}},  // the high byte of each sample
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        c.make(path8(c.file));
        const Image rgb = Image::open(path(c.file)).to_rgb();
        EXPECT_EQ(rgb.bands(), 3);
        EXPECT_EQ(rgb.mode(), QStringLiteral("RGB"));
        EXPECT_EQ(rgb.pixel(4, 4), c.rgb);
    }
    // A CMYK JPEG comes back with its ink values, not inverted ones.
    flat(16, 16, {10, 200, 100, 30}, VIPS_INTERPRETATION_CMYK)
        .jpegsave(path8("cmyk.jpg").c_str(), VImage::option()->set("Q", 100));
    const std::vector<double> rgb = Image::open(path("cmyk.jpg")).to_rgb().pixel(8, 8);
    EXPECT_NEAR(rgb[0], 216, 3);
    EXPECT_NEAR(rgb[1], 49, 3);
    EXPECT_NEAR(rgb[2], 137, 3);
}

TEST_F(ImageTest, FlattenMixesColourAndBackgroundByAlpha) {
    // Three columns: alpha 0, 255 and 128 over the colour (10, 20, 30).
    VImage alpha = flat(3, 1, {0.0}, VIPS_INTERPRETATION_B_W).copy_memory();
    alpha.draw_rect({255.0}, 1, 0, 1, 1, VImage::option()->set("fill", true));
    alpha.draw_rect({128.0}, 2, 0, 1, 1, VImage::option()->set("fill", true));
    flat(3, 1, {10, 20, 30}).bandjoin(alpha).pngsave(path8("mix.png").c_str());

    const Image out = Image::open(path("mix.png")).flattened({245, 239, 226});
    EXPECT_EQ(out.bands(), 3);
    EXPECT_EQ(out.pixel(0, 0), (std::vector<double>{245, 239, 226}));
    EXPECT_EQ(out.pixel(1, 0), (std::vector<double>{10, 20, 30}));
    // (10 × 128 + 245 × 127) ÷ 255 = 127.04, (20 × 128 + 239 × 127) ÷ 255 = 129.07,
    // (30 × 128 + 226 × 127) ÷ 255 = 127.62
    EXPECT_EQ(out.pixel(2, 0), (std::vector<double>{127, 129, 128}));
}

TEST_F(ImageTest, LanczosResizeHitsTheSizeKeepsFlatsAndFollowsRamps) {
    struct Case {
        int from_width, from_height, to_width, to_height;
        bool follow_ramp;
    };
    // Enlarging and shrinking take different roads; both must agree with the geometry. A steep
    // ramp shows a misplaced sampling grid: half an output pixel off is several levels here.
    const Case cases[] = {{12, 4, 30, 10, true},
                          {1000, 10, 400, 10, true},
                          {4096, 10, 3000, 10, false},
                          {7, 3, 3000, 1286, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.from_width) + " -> " + std::to_string(c.to_width));
        // Every row the same ramp 0..250, so only the horizontal mapping shapes a row.
        const double step = 250.0 / c.from_width;
        const VImage ramp =
            (VImage::xyz(c.from_width, c.from_height)[0] * step)
                .cast(VIPS_FORMAT_UCHAR)
                .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_B_W));
        ramp.bandjoin(ramp)
            .bandjoin(ramp)
            .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB))
            .pngsave(path8("ramp.png").c_str());
        flat(c.from_width, c.from_height, {245, 239, 226}).pngsave(path8("flat.png").c_str());

        const Image even = Image::open(path("flat.png")).resized(c.to_width, c.to_height);
        ASSERT_EQ(even.width(), c.to_width);
        ASSERT_EQ(even.height(), c.to_height);
        for (int x : {0, c.to_width / 2, c.to_width - 1}) {
            for (int y : {0, c.to_height - 1}) {
                EXPECT_EQ(even.pixel(x, y), (std::vector<double>{245, 239, 226})) << x << ", " << y;
            }
        }

        if (!c.follow_ramp) continue;
        const Image source = Image::open(path("ramp.png"));
        const Image out = source.resized(c.to_width, c.to_height).materialized();
        // Away from the ends, where the filter has no neighbours to lean on.
        for (int x : {c.to_width * 2 / 5, c.to_width / 2, c.to_width * 3 / 5}) {
            // Pixel centres map onto pixel centres; between two source pixels a smooth ramp is
            // close to the straight line through them.
            const double at = (x + 0.5) * double(c.from_width) / c.to_width - 0.5;
            const int left = int(std::floor(at));
            const double a = source.pixel(left, 0)[0];
            const double b = source.pixel(left + 1, 0)[0];
            EXPECT_NEAR(out.pixel(x, c.to_height / 2)[0], a + (b - a) * (at - left), 1.5)
                << "at x = " << x;
        }
    }
}

// A JPEG cover is decoded at an eighth of its size for the report's thumbnail, and the
// thumbnail still shows the picture as the full decode does, turned by its orientation.
TEST_F(ImageTest, JpegThumbnailIsDecodedSmallAndShowsThePicture) {
    // 4000 × 3000: a horizontal ramp, a red block in the stored top left corner, orientation 6
    // (the block ends up in the top right corner).
    VImage ramp = VImage::xyz(4000, 3000).extract_band(0).linear(255.0 / 4000, 0.0);
    VImage stored = ramp.bandjoin(ramp).bandjoin(ramp).cast(VIPS_FORMAT_UCHAR).copy_memory();
    stored = stored.copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    stored.draw_rect({255.0, 0.0, 0.0}, 0, 0, 600, 600, VImage::option()->set("fill", true));
    // The tag goes on a copy of its own: a save reuses what an earlier save of the same image
    // prepared, tags included.
    VImage tagged = stored.copy();
    tag_turned(tagged);
    tagged.jpegsave(path8("turned.jpg").c_str(), VImage::option()->set("Q", 95));
    stored.jpegsave(path8("plain.jpg").c_str(), VImage::option()->set("Q", 95));
    ASSERT_EQ(read_image_facts(path("turned.jpg")).orientation, 6);
    ASSERT_EQ(read_image_facts(path("plain.jpg")).orientation, 1);

    const Image opened = Image::open_for_thumbnail(path("turned.jpg"), 240);
    EXPECT_EQ(opened.width(), 375);  // 3000 / 8, turned
    EXPECT_EQ(opened.height(), 500);
    EXPECT_EQ(opened.source_width(), 3000);
    EXPECT_EQ(opened.source_height(), 4000);

    for (const char* name : {"plain.jpg", "turned.jpg"}) {
        SCOPED_TRACE(name);
        const QByteArray thumbnail = thumbnail_jpeg(path(name));
        const VImage small =
            VImage::new_from_buffer(thumbnail.constData(), size_t(thumbnail.size()), "");
        // The same picture decoded whole, turned and scaled down.
        VImage whole = VImage::new_from_file(path8(name).c_str()).autorot();
        whole = whole.resize(double(small.width()) / whole.width(),
                             VImage::option()->set("vscale",
                                                   double(small.height()) / whole.height()));
        const bool turned = QByteArray(name) == "turned.jpg";
        EXPECT_EQ(small.width(), turned ? 180 : 240);
        EXPECT_EQ(small.height(), turned ? 240 : 180);
        EXPECT_LT((small - whole).abs().avg(), 2.0);
        // The red block, in the corner the orientation puts it.
        const std::vector<double> block = small.getpoint(turned ? small.width() - 10 : 10, 10);
        EXPECT_GT(block[0], 200);
        EXPECT_LT(block[1], 60);
    }
}

TEST_F(ImageTest, ThumbnailShrinksButNeverEnlarges) {
    flat(1000, 500, {10, 120, 200}).pngsave(path8("wide.png").c_str());
    flat(100, 50, {10, 120, 200}).pngsave(path8("small.png").c_str());
    with_transparent_corners(60, 60, {0, 0, 0}).pngsave(path8("corners.png").c_str());

    EXPECT_EQ(decode_image_details(thumbnail_jpeg(path("wide.png"))),
              (ImageDetails{QStringLiteral("JPEG"), 240, 120}));
    EXPECT_EQ(decode_image_details(thumbnail_jpeg(path("small.png"))),
              (ImageDetails{QStringLiteral("JPEG"), 100, 50}));

    const QByteArray corners = thumbnail_jpeg(path("corners.png"));
    const VImage decoded = VImage::new_from_buffer(corners.constData(), size_t(corners.size()), "");
    EXPECT_EQ(decoded.bands(), 3);
    EXPECT_GT(decoded.getpoint(1, 1)[0], 240);  // transparency laid on white
    EXPECT_LT(decoded.getpoint(30, 30)[0], 15);
    EXPECT_THROW(thumbnail_jpeg(path("missing.png")), FileSystemError);
}

}  // namespace
}  // namespace vornax

/*
 * Tests CoverNormalizer on pictures made with libvips: each source is fitted into a 3000 × 3000
 * square and centred on a background colour, turned by its orientation tag, flattened from
 * transparency and converted from CMYK, then written as a baseline 4:2:0 JPEG with an sRGB
 * profile, with quality stepped down until a size limit is met. CoverNormalizerProbe reaches the
 * square canvas and the sRGB step before encoding, so edges and colours can be compared exactly,
 * while parse_jpeg reads the encoded file's markers. Failures are checked to leave the destination
 * untouched, and the header-only warnings used elsewhere are checked to agree with normalize's
 * own.
 */
#include "vornax_music/services/cover_normalizer.h"

#include <gtest/gtest.h>
#include <lcms2.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <vips/vips8>

#include "support/fixtures.h"
#include "vornax_music/platform/errors.h"

namespace vornax {

// Reaches the steps before encoding, where colours are still exact.
struct CoverNormalizerProbe {
    // Returns the fitted canvas before JPEG encoding; the geometry test materializes it to read
    // exact pixels.
    static Image square(const CoverNormalizer& normalizer, const Image& source) {
        return normalizer._square_canvas(source);
    }
    // The sRGB conversion alone, without fitting or encoding.
    static Image to_srgb(const Image& image) { return CoverNormalizer::_to_srgb(image); }
};

namespace {

using test::TempDir;
using vips::VImage;
using Pixel = std::vector<double>;

// The colour the bars and the transparent areas are expected to take, checked exactly on the
// canvas.
const Pixel BACKGROUND{245, 239, 226};

// A constant picture: new_from_image turns the black image into one band per given value, cast to
// 8-bit and tagged with the interpretation, so libvips treats the bands as that colour space.
VImage flat(int width, int height, const std::vector<double>& values,
            VipsInterpretation interpretation = VIPS_INTERPRETATION_sRGB) {
    return VImage::black(width, height)
        .new_from_image(values)
        .cast(VIPS_FORMAT_UCHAR)
        .copy(VImage::option()->set("interpretation", interpretation));
}

// Opaque colour with four `corner` × `corner` squares fully transparent.
VImage with_transparent_corners(int size, int corner, const std::vector<double>& colour) {
    // copy_memory is needed because draw_rect paints in place, which libvips allows only on an
    // image held in memory.
    VImage alpha = flat(size, size, {255.0}, VIPS_INTERPRETATION_B_W).copy_memory();
    // Corners start at 0 and size − corner, so 1000 and 300 give squares over 0..299 and 700..999
    // on each axis.
    for (int x : {0, size - corner}) {
        for (int y : {0, size - corner}) {
            alpha.draw_rect({0.0}, x, y, corner, corner, VImage::option()->set("fill", true));
        }
    }
    // Joining the mask gives four bands, RGB plus alpha, with alpha 0 only in the corners.
    return flat(size, size, colour).bandjoin(alpha);
}

using vornax::test::read_all;

// The markers of a JPEG up to its first scan.
struct JpegLayout {
    bool starts_with_soi = false;
    bool jfif = false;
    int exif_blocks = 0;        // APP1 "Exif"
    int other_app1 = 0;         // APP1 of any other kind (XMP)
    QByteArray icc;             // the APP2 "ICC_PROFILE" payloads joined
    std::vector<int> frames;    // SOFn markers seen
    // So 0x22 means two by two and 0x11 one by one.
    std::vector<int> sampling;  // per component: horizontal × 16 + vertical
    int luma_dc_step = -1;      // first entry of quantisation table 0
    int luma_ac_symbols = -1;   // symbols of the AC Huffman table 0
};

// Walks segments from just after the start-of-image marker; each starts with 0xFF, a marker byte
// and a big-endian length that counts its own two bytes, hence size = length − 2. The walk ends at
// the start of scan (0xDA), where entropy-coded data follows, or at the first position that is not
// 0xFF.
JpegLayout parse_jpeg(const QByteArray& bytes) {
    JpegLayout out;
    const auto* p = reinterpret_cast<const uchar*>(bytes.constData());
    const qsizetype n = bytes.size();
    out.starts_with_soi = n > 2 && p[0] == 0xFF && p[1] == 0xD8;
    qsizetype pos = 2;
    while (pos + 4 <= n && p[pos] == 0xFF) {
        const int marker = p[pos + 1];
        const int length = (p[pos + 2] << 8) | p[pos + 3];
        const uchar* body = p + pos + 4;
        const int size = length - 2;
        if (marker == 0xE0 && size >= 5 && std::memcmp(body, "JFIF\0", 5) == 0) out.jfif = true;
        if (marker == 0xE1) {
            if (size >= 6 && std::memcmp(body, "Exif\0\0", 6) == 0) {
                ++out.exif_blocks;
            } else {
                ++out.other_app1;
            }
        }
        // The body opens with the 12-byte name, then a sequence number and a count of one byte
        // each, so the profile bytes start at offset 14; chunks are joined in file order.
        if (marker == 0xE2 && size >= 14 && std::memcmp(body, "ICC_PROFILE\0", 12) == 0) {
            out.icc.append(reinterpret_cast<const char*>(body + 14), size - 14);
        }
        // C4 (Huffman tables), C8 (reserved) and CC (arithmetic conditioning) share the range but
        // are not frames.
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 &&
            marker != 0xCC) {
            out.frames.push_back(marker);
            // A frame body holds precision (1 byte), height and width (2 each), the component
            // count at offset 5, then three bytes per component: id, sampling, table; the +1 picks
            // the sampling byte.
            const int components = body[5];
            for (int c = 0; c < components; ++c) out.sampling.push_back(body[6 + c * 3 + 1]);
        }
        // Each quantisation table is one byte of precision and id, then 64 entries of one byte, or
        // two when the precision nibble is non-zero.
        if (marker == 0xDB) {
            for (int at = 0; at < size;) {
                const int table = body[at] & 0x0F;
                const bool wide = (body[at] >> 4) != 0;
                if (table == 0)
                    out.luma_dc_step = wide ? (body[at + 1] << 8) | body[at + 2] : body[at + 1];
                at += 1 + 64 * (wide ? 2 : 1);
            }
        }
        // Each Huffman table is one byte of class and id, 16 counts of codes per length, then the
        // symbols; class 1 is AC, and the summed counts give both the symbol total and the skip to
        // the next table.
        if (marker == 0xC4) {
            for (int at = 0; at < size;) {
                const int kind = body[at] >> 4;
                const int table = body[at] & 0x0F;
                int symbols = 0;
                for (int i = 1; i <= 16; ++i) symbols += body[at + i];
                if (kind == 1 && table == 0) out.luma_ac_symbols = symbols;
                at += 17 + symbols;
            }
        }
        if (marker == 0xDA) break;
        // Skips the two marker bytes plus the length.
        pos += 2 + length;
    }
    return out;
}

// LittleCMS's built-in sRGB profile as saved now; its header holds the time of creation.
QByteArray lcms_srgb_profile() {
    // The first save with no buffer only reports the length; the second fills a buffer of that
    // size.
    cmsHPROFILE profile = cmsCreate_sRGBProfile();
    cmsUInt32Number length = 0;
    cmsSaveProfileToMem(profile, nullptr, &length);
    QByteArray bytes(qsizetype(length), '\0');
    cmsSaveProfileToMem(profile, bytes.data(), &length);
    cmsCloseProfile(profile);
    return bytes;
}

// Decodes the whole JPEG to read one pixel as it came out of lossy encoding.
Pixel decoded_pixel(const QByteArray& jpeg, int x, int y) {
    return VImage::new_from_buffer(jpeg.constData(), size_t(jpeg.size()), "").getpoint(x, y);
}

// Only this helper stops on a band-count mismatch; the per-band checks name the band that differs.
void expect_near(const Pixel& actual, const Pixel& expected, double tolerance) {
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i) {
        EXPECT_NEAR(actual[i], expected[i], tolerance) << "band " << i;
    }
}

// The warning normalize gives for a non-square source; the two below are its CMYK and transparency
// notes.
const QString NOTE_SQUARE =
    QStringLiteral("Обложка не квадратная; она вписана в квадрат без искажения пропорций.");
const QString NOTE_CMYK = QStringLiteral("CMYK преобразован в совместимую копию sRGB.");
const QString NOTE_ALPHA = QStringLiteral("Прозрачность сведена на нейтральный фон.");

class CoverNormalizerTest : public ::testing::Test {
  protected:
    // libvips is started once for the suite; VIPS_INIT returns 0 on success.
    static void SetUpTestSuite() { ASSERT_EQ(VIPS_INIT("krt-test"), 0); }
    QString path(const QString& name) const { return dir.file(name); }
    std::string path8(const QString& name) const { return path(name).toStdString(); }
    // gtest builds the fixture anew for every test, so each test gets its own fresh temporary
    // folder.
    TempDir dir;
};

// ---- geometry -------------------------------------------------------------------------------

struct GeometryCase {
    QString file;
    std::function<void(const std::string&)> make;
    // The upright size after the orientation tag, not the stored one.
    int source_width, source_height;
    int left, top, right, bottom;  // the picture on the canvas, last row and column included
    QStringList warnings;
};

TEST_F(CoverNormalizerTest, FitsCentresAndNotesEachShape) {
    const std::vector<double> colour{20, 90, 200};
    // Makes a maker that saves a one-colour JPEG of the given size.
    const auto jpeg = [colour](int w, int h) {
        return [=](const std::string& p) { flat(w, h, colour).jpegsave(p.c_str()); };
    };
    // For the landscape case, 4000 × 3000 scales to 3000 × 2250, leaving (3000 − 2250) / 2 = 375
    // rows of bar, so the picture covers rows 375 through 375 + 2250 − 1 = 2624.
    const std::vector<GeometryCase> cases = {
        {"landscape.jpg", jpeg(4000, 3000), 4000, 3000, 0, 375, 2999, 2624, {NOTE_SQUARE}},
        // 768 ÷ 4096 × 3000 = 562.5, which rounds to the even 562
        {"band.jpg",
         jpeg(4096, 768),
         4096,
         768,
         0,
         1219,
         2999,
         1780,
         {QStringLiteral(
              "Исходная обложка 4096×768 меньше 3000×3000; увеличение может снизить резкость."),
          NOTE_SQUARE}},
        {"turned.jpg",
         [colour](const std::string& p) {
             VImage stored = flat(4000, 3000, colour).copy_memory();
             // A red block in the stored top-left corner shows where the turn puts it.
             stored.draw_rect({255.0, 0.0, 0.0}, 0, 0, 400, 300,
                              VImage::option()->set("fill", true));
             stored.set(VIPS_META_ORIENTATION, 6);  // a quarter turn clockwise
             stored.jpegsave(p.c_str());
         },
         3000,
         4000,
         375,
         0,
         2624,
         2999,
         {NOTE_SQUARE}},
        {"small.png",
         [colour](const std::string& p) { flat(1000, 1000, colour).pngsave(p.c_str()); },
         1000,
         1000,
         0,
         0,
         2999,
         2999,
         {QStringLiteral(
             "Исходная обложка 1000×1000 меньше 3000×3000; увеличение может снизить резкость.")}},
        {"square.jpg", jpeg(3000, 3000), 3000, 3000, 0, 0, 2999, 2999, {}},
        // Stored 2000 × 1000 and turned a quarter: its size is given upright.
        {"turned-small.jpg",
         [colour](const std::string& p) {
             // Turned like "turned.jpg", the upright 1000 × 2000 scales to 1500 × 3000 and sits at
             // columns 750 through 2249.
             VImage stored = flat(2000, 1000, colour).copy_memory();
             stored.set(VIPS_META_ORIENTATION, 6);
             stored.jpegsave(p.c_str());
         },
         1000,
         2000,
         750,
         0,
         2249,
         2999,
         {QStringLiteral(
              "Исходная обложка 1000×2000 меньше 3000×3000; увеличение может снизить резкость."),
          NOTE_SQUARE}},
    };
    const CoverNormalizer normalizer;
    for (const GeometryCase& c : cases) {
        // Names the case in any failure inside the loop.
        SCOPED_TRACE(c.file.toStdString());
        c.make(path8(c.file));
        // Kept to show below that normalize never rewrites the source.
        const QByteArray source_bytes = read_all(path(c.file));
        // The out folder does not exist yet; the cover is still expected to be written there.
        const QString destination =
            path(QStringLiteral("out/") + c.file + QStringLiteral(".cover.jpg"));

        const NormalizedCover cover = normalizer.normalize(path(c.file), destination);
        EXPECT_EQ(cover.path, destination);
        EXPECT_EQ(cover.width, 3000);
        EXPECT_EQ(cover.height, 3000);
        EXPECT_EQ(cover.source_width, c.source_width);
        EXPECT_EQ(cover.source_height, c.source_height);
        EXPECT_EQ(cover.warnings, c.warnings);
        // The page that takes a cover gives its size warning from the header alone.
        QStringList page_lines = c.warnings;
        page_lines.removeAll(NOTE_SQUARE);
        // read_image_facts reads only the header, and its warnings must match normalize's apart
        // from the square note, which it does not give.
        EXPECT_EQ(small_or_transparent_cover_warnings(read_image_facts(path(c.file))), page_lines);
        EXPECT_EQ(read_all(destination), cover.data);
        EXPECT_EQ(read_all(path(c.file)), source_bytes);  // the source is never written to
        const VImage written = VImage::new_from_file(destination.toStdString().c_str());
        EXPECT_EQ(written.width(), 3000);
        EXPECT_EQ(written.height(), 3000);

        // Exact edges on the canvas before encoding. The picture is one colour (as decoded
        // from the source), the bars are the background.
        const Image source = Image::open(path(c.file));
        // The colour is taken from the decoded source, since JPEG may shift the exact 20, 90, 200;
        // the bottom-middle pixel stays clear of the red block in the turned case.
        const Pixel picture = source.to_rgb().pixel(source.width() / 2, source.height() - 1);
        const Image canvas = CoverNormalizerProbe::square(normalizer, source).materialized();
        ASSERT_EQ(canvas.width(), 3000);
        // Edge midpoints: a picture pixel on the picture's first and last row and column, and a
        // bar pixel just past each.
        const int mid_x = (c.left + c.right) / 2;
        const int mid_y = (c.top + c.bottom) / 2;
        EXPECT_EQ(canvas.pixel(mid_x, c.top), picture);
        EXPECT_EQ(canvas.pixel(mid_x, c.bottom), picture);
        EXPECT_EQ(canvas.pixel(c.left, mid_y), picture);
        EXPECT_EQ(canvas.pixel(c.right, mid_y), picture);
        // Only letterboxed shapes have bars above and below; pillarboxed ones have them left and
        // right.
        if (c.top > 0) {
            EXPECT_EQ(canvas.pixel(mid_x, c.top - 1), BACKGROUND);
            EXPECT_EQ(canvas.pixel(mid_x, c.bottom + 1), BACKGROUND);
        }
        if (c.left > 0) {
            EXPECT_EQ(canvas.pixel(c.left - 1, mid_y), BACKGROUND);
            EXPECT_EQ(canvas.pixel(c.right + 1, mid_y), BACKGROUND);
        }
    }
    // The turned picture's red corner, stored top left, now sits top right.
    const Image turned = CoverNormalizerProbe::square(normalizer, Image::open(path("turned.jpg")));
    // Turning the stored 4000 × 3000 clockwise moves its 400 × 300 red block to the upright top
    // right as 300 × 400; scaled by 0.75 and shifted by 375, it covers columns 2400 to 2624 and
    // rows 0 to 299, so (2600, 10) lies in it.
    const Pixel red = turned.pixel(2600, 10);
    EXPECT_GT(red[0], 220);
    EXPECT_LT(red[2], 40);
    // Column 400 is inside the picture but clear of the block, so it keeps the source blue within
    // JPEG error.
    expect_near(turned.pixel(400, 10), {20, 90, 200}, 6);
}

// ---- encoding -------------------------------------------------------------------------------

TEST_F(CoverNormalizerTest, WritesBaselineSubsampledJpegWithSrgbProfileAndNoExif) {
    // The source carries an EXIF block (libvips writes one); the cover must not.
    flat(3000, 3000, {120, 60, 30}).jpegsave(path8("square.jpg").c_str());
    // Confirms the precondition: the source carries one EXIF block for the cover to drop.
    ASSERT_EQ(parse_jpeg(read_all(path("square.jpg"))).exif_blocks, 1);

    const NormalizedCover cover =
        CoverNormalizer().normalize(path("square.jpg"), path("cover.jpg"));
    const JpegLayout layout = parse_jpeg(cover.data);
    EXPECT_TRUE(layout.starts_with_soi);
    EXPECT_TRUE(layout.jfif);
    EXPECT_EQ(layout.exif_blocks, 0);
    EXPECT_EQ(layout.other_app1, 0);
    EXPECT_EQ(layout.frames, std::vector<int>{0xC0});  // baseline, not progressive (0xC2)
    // Luma is sampled 2 × 2 and both chroma components 1 × 1, so chroma has half the resolution
    // each way.
    EXPECT_EQ(layout.sampling, (std::vector<int>{0x22, 0x11, 0x11}));  // 4:2:0
    EXPECT_EQ(layout.luma_dc_step, 3);       // the standard table scaled for quality 92
    EXPECT_LT(layout.luma_ac_symbols, 162);  // optimised: the standard table has 162

    // The profile is LittleCMS's sRGB; only its creation time may differ from a fresh save.
    const QByteArray expected = lcms_srgb_profile();
    // Offsets 24 to 35 of an ICC header hold its creation date and time, so only those twelve
    // bytes are left out of the comparison.
    ASSERT_EQ(layout.icc.size(), expected.size());
    EXPECT_EQ(layout.icc.left(24), expected.left(24));
    EXPECT_EQ(layout.icc.mid(36), expected.mid(36));

    // The same picture always gives the same bytes.
    const NormalizedCover again =
        CoverNormalizer().normalize(path("square.jpg"), path("again.jpg"));
    // A second run to another path; byte equality shows neither time nor path enters the file.
    EXPECT_EQ(again.data, cover.data);
}

// Three independent Gaussian bands around 128, cast to 8-bit sRGB; such noise compresses poorly,
// so file size clearly depends on quality.
VImage noise(int size, double sigma) {
    const auto band = [&] {
        return VImage::gaussnoise(size, size,
                                  VImage::option()->set("mean", 128.0)->set("sigma", sigma));
    };
    return band()
        .bandjoin(band())
        .bandjoin(band())
        .cast(VIPS_FORMAT_UCHAR)
        .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

TEST_F(CoverNormalizerTest, QualityStepsDownByFourUntilTheCoverFits) {
    noise(600, 50).pngsave(path8("noise.png").c_str());

    // Default settings start at quality 92, whose luma DC step is 3.
    const QByteArray at92 = CoverNormalizer().normalize(path("noise.png"), path("a.jpg")).data;
    EXPECT_EQ(parse_jpeg(at92).luma_dc_step, 3);

    // A limit one byte under the quality-92 result forces one step down, to 88, whose DC step is
    // 4.
    const QByteArray at88 = CoverNormalizer(3000, DEFAULT_COVER_BACKGROUND, 92, at92.size() - 1)
                                .normalize(path("noise.png"), path("b.jpg"))
                                .data;
    EXPECT_EQ(parse_jpeg(at88).luma_dc_step, 4);  // quality 88
    EXPECT_LE(at88.size(), at92.size() - 1);

    // No limit is passed, so the first try at 80 is kept, with DC step 6.
    const QByteArray at80 = CoverNormalizer(3000, DEFAULT_COVER_BACKGROUND, 80)
                                .normalize(path("noise.png"), path("c.jpg"))
                                .data;
    EXPECT_EQ(parse_jpeg(at80).luma_dc_step, 6);  // starts at the given quality
}

TEST_F(CoverNormalizerTest, TooLargeEvenAtLowestQualityFailsAndWritesNothing) {
    noise(600, 50).pngsave(path8("small-noise.png").c_str());
    // A 1000-byte limit that no quality reaches for this noise.
    const CoverNormalizer tiny_limit(3000, DEFAULT_COVER_BACKGROUND, 92, 1000);
    try {
        tiny_limit.normalize(path("small-noise.png"), path("new/cover.jpg"));
        ADD_FAILURE() << "no error";
    } catch (const InvalidInputError& error) {
        // 1000 bytes is under one MiB, so the message rounds the limit down to 0.
        EXPECT_EQ(error.message(), QStringLiteral("Нормализованная обложка больше 0 МБ."));
    }
    EXPECT_FALSE(QFileInfo::exists(path("new/cover.jpg")));
    // The destination's folder may be created but must be left empty.
    EXPECT_TRUE(!QFileInfo::exists(path("new")) ||
                QDir(path("new"))
                    .entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden)
                    .isEmpty());

    // A cover that was there before stays as it was.
    test::write_bytes(path("old.jpg"), "previous cover");
    // A failure must neither replace nor truncate an existing file.
    EXPECT_THROW(tiny_limit.normalize(path("small-noise.png"), path("old.jpg")), InvalidInputError);
    EXPECT_EQ(read_all(path("old.jpg")), QByteArray("previous cover"));

    // The limit in the message is whole mebibytes rounded down: 1.9 MiB gives 1.
    noise(3000, 60).jpegsave(path8("noise.jpg").c_str(), VImage::option()->set("Q", 90));
    try {
        // 1048576 × 19 / 10 = 1992294 bytes, 1.9 MiB, which the message gives as 1.
        CoverNormalizer(3000, DEFAULT_COVER_BACKGROUND, 92, 1048576 * 19 / 10)
            .normalize(path("noise.jpg"), path("new/cover.jpg"));
        ADD_FAILURE() << "no error";
    } catch (const InvalidInputError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("Нормализованная обложка больше 1 МБ."));
    }
    EXPECT_FALSE(QFileInfo::exists(path("new/cover.jpg")));
}

// ---- colour and transparency ----------------------------------------------------------------

TEST_F(CoverNormalizerTest, TransparentPartsComeOutInTheBackgroundColour) {
    // Opaque red with transparent corners, saved once as RGBA and once as a palette PNG, so both
    // kinds of transparency go through the flattening.
    with_transparent_corners(1000, 300, {200, 30, 40}).pngsave(path8("rgba.png").c_str());
    with_transparent_corners(1000, 300, {200, 30, 40})
        .pngsave(path8("palette.png").c_str(), VImage::option()->set("palette", true));
    const QString small = QStringLiteral(
        "Исходная обложка 1000×1000 меньше 3000×3000; увеличение может снизить резкость.");
    const CoverNormalizer normalizer;
    for (const QString& file : {QStringLiteral("rgba.png"), QStringLiteral("palette.png")}) {
        SCOPED_TRACE(file.toStdString());
        const NormalizedCover cover = normalizer.normalize(path(file), path(file + ".jpg"));
        // The size warning comes first, then the transparency note.
        EXPECT_EQ(cover.warnings, (QStringList{small, NOTE_ALPHA}));
        EXPECT_EQ(small_or_transparent_cover_warnings(read_image_facts(path(file))),
                  cover.warnings);

        const Image canvas =
            CoverNormalizerProbe::square(normalizer, Image::open(path(file))).materialized();
        // The alpha band is gone after flattening.
        EXPECT_EQ(canvas.bands(), 3);
        // Upscaling 1000 to 3000 makes the 300-pixel corners 900 pixels wide, so the four canvas
        // corners lie in them.
        for (int x : {0, 2999}) {
            for (int y : {0, 2999}) EXPECT_EQ(canvas.pixel(x, y), BACKGROUND) << x << ", " << y;
        }
        // The opaque centre keeps its colour within resampling error.
        expect_near(canvas.pixel(1500, 1500), {200, 30, 40}, 2);
        // JPEG turns (245, 239, 226) into (245, 239, 225) by its own rounding.
        expect_near(decoded_pixel(cover.data, 0, 0), BACKGROUND, 1);
    }
}

TEST_F(CoverNormalizerTest, CmykGoesThroughItsProfileOrThePlainConversion) {
    // Without a profile: the plain conversion of the stored ink values.
    flat(3000, 3000, {10, 200, 100, 30}, VIPS_INTERPRETATION_CMYK)
        .jpegsave(path8("plain.jpg").c_str(), VImage::option()->set("Q", 98));
    // With a profile: an sRGB colour separated through libvips' CMYK profile, which stays
    // embedded in the file.
    const std::vector<double> original{70, 130, 180};
    // icc_export with libvips' "cmyk" profile separates an sRGB colour into CMYK and embeds that
    // profile.
    flat(3000, 3000, original)
        .icc_export(VImage::option()->set("output_profile", "cmyk"))
        .jpegsave(path8("profiled.jpg").c_str(), VImage::option()->set("Q", 98));

    const CoverNormalizer normalizer;
    for (const QString& file : {QStringLiteral("plain.jpg"), QStringLiteral("profiled.jpg")}) {
        SCOPED_TRACE(file.toStdString());
        // Both sources are 3000 × 3000, so the CMYK note is the only warning.
        EXPECT_EQ(normalizer.normalize(path(file), path(file + ".cover.jpg")).warnings,
                  QStringList{NOTE_CMYK});
    }

    const Image plain = Image::open(path("plain.jpg"));
    ASSERT_TRUE(plain.icc_profile().isEmpty());
    // The ink is read back after JPEG decoding, so the expectation uses the values actually
    // stored.
    const Pixel ink = plain.pixel(100, 100);
    Pixel naive;
    // Plain conversion per channel: round((255 − ink) × (255 − black) / 255); for ink 10 and black
    // 30, red would be floor(245 × 225 / 255 + 0.5) = 216.
    for (int i = 0; i < 3; ++i)
        naive.push_back(std::floor((255 - ink[i]) * (255 - ink[3]) / 255 + 0.5));
    // Exact equality: without a profile the normalizer must use this formula.
    EXPECT_EQ(CoverNormalizerProbe::square(normalizer, plain).pixel(1500, 1500), naive);

    const Image profiled = Image::open(path("profiled.jpg"));
    ASSERT_FALSE(profiled.icc_profile().isEmpty());
    const Pixel ink2 = profiled.pixel(100, 100);
    Pixel naive2;
    for (int i = 0; i < 3; ++i)
        naive2.push_back(std::floor((255 - ink2[i]) * (255 - ink2[3]) / 255 + 0.5));
    const Pixel managed = CoverNormalizerProbe::square(normalizer, profiled).pixel(1500, 1500);
    // Through the embedded profile the colour comes back near the original 70, 130, 180.
    expect_near(managed, original, 8);
    double farthest = 0;
    for (int i = 0; i < 3; ++i) farthest = std::max(farthest, std::fabs(naive2[i] - managed[i]));
    // At least one channel differs from the plain formula by more than 20, so the profile, not the
    // formula, was used.
    EXPECT_GT(farthest, 20) << "the profile made no difference";
}

TEST_F(CoverNormalizerTest, BrokenProfileFallsBackToPlainConversionWithoutNote) {
    // A JPEG with an APP2 ICC segment holding text instead of a profile.
    flat(300, 300, {120, 80, 40})
        .jpegsave(path8("plain.jpg").c_str(), VImage::option()->set("Q", 100)->set("strip", true));
    const QByteArray junk("this is not an ICC profile at all, just text standing in for one");
    QByteArray segment = QByteArray::fromHex("ffe2");
    // The length counts itself (2), the 12-byte name, the sequence and count bytes (2) and the
    // text.
    const int length = 2 + 14 + int(junk.size());
    segment.append(char(length >> 8)).append(char(length & 0xFF));
    // Chunk 1 of 1.
    segment.append("ICC_PROFILE", 12).append(char(1)).append(char(1)).append(junk);
    // Inserted right after the two-byte start-of-image marker.
    test::write_bytes(path("junk.jpg"), read_all(path("plain.jpg")).insert(2, segment));
    const Image source = Image::open(path("junk.jpg"));
    // The reader does report a profile, so the fallback below is really exercised.
    ASSERT_FALSE(source.icc_profile().isEmpty());

    const NormalizedCover cover = CoverNormalizer().normalize(path("junk.jpg"), path("out.jpg"));
    // The broken profile adds no note, leaving the size warning for this 300 × 300 source as the
    // only one.
    EXPECT_EQ(cover.warnings.size(), 1);  // only "smaller than 3000×3000"
    const Image converted = CoverNormalizerProbe::to_srgb(source);
    EXPECT_EQ(converted.bands(), 3);
    EXPECT_TRUE(converted.icc_profile().isEmpty());
    // The plain conversion of an RGB picture leaves its pixels as they were and carries no profile
    // over.
    EXPECT_EQ(converted.pixel(10, 10), source.pixel(10, 10));
}

// ---- refusals -------------------------------------------------------------------------------

TEST_F(CoverNormalizerTest, UnreadableSourcesFailAndWriteNothing) {
    flat(64, 48, {1, 2, 3}).pngsave(path8("good.png").c_str());
    flat(64, 48, {1, 2, 3}).jpegsave(path8("good.jpg").c_str());
    const QByteArray png = read_all(path("good.png"));
    QByteArray bomb = read_all(path("good.jpg"));
    // Finds the baseline frame marker so its declared size can be rewritten.
    const qsizetype sof = bomb.indexOf(QByteArray::fromHex("ffc0"));
    ASSERT_GT(sof, 0);
    // Offset 5 skips the marker, the length and the precision byte, landing on height then width,
    // two bytes each, big-endian.
    bomb.replace(sof + 5, 4, QByteArray::fromHex("c350c350"));  // 50,000 × 50,000
    // Text under a .jpg name, a PNG cut short, an empty file, a huge declared size and a missing
    // path.
    test::write_bytes(path("cover.jpg"), "Не картинка, а текст.\n");
    test::write_bytes(path("cut.png"), png.left(png.size() - 30));
    test::write_bytes(path("empty.jpg"), QByteArray());
    test::write_bytes(path("bomb.jpg"), bomb);

    for (const char* file : {"cover.jpg", "cut.png", "empty.jpg", "bomb.jpg", "missing.png"}) {
        SCOPED_TRACE(file);
        try {
            CoverNormalizer().normalize(path(QString::fromLatin1(file)), path("out/cover.jpg"));
            ADD_FAILURE() << "no error";
        } catch (const KrtError& error) {
            EXPECT_TRUE(error.kind() == QLatin1String("LibraryError") ||
                        error.kind() == QLatin1String("FileSystemError"))
                << error.kind().toStdString();
            // The message must name the source file.
            EXPECT_TRUE(error.message().contains(QString::fromLatin1(file)))
                << error.message().toStdString();
        }
        // The out folder is never created for a source that fails.
        EXPECT_FALSE(QFileInfo::exists(path("out")));
    }
}

TEST_F(CoverNormalizerTest, RefusesUnusableSettings) {
    struct Case {
        int size, quality;
        qint64 max_bytes;
    };
    for (const Case& c :
         {Case{0, 92, 100}, Case{3000, 75, 100}, Case{3000, 101, 100}, Case{3000, 92, 0}}) {
        EXPECT_THROW(CoverNormalizer(c.size, DEFAULT_COVER_BACKGROUND, c.quality, c.max_bytes),
                     InvalidInputError);
    }
    // Quality 76 and a 1-byte limit are the lowest values accepted.
    EXPECT_NO_THROW(CoverNormalizer(3000, DEFAULT_COVER_BACKGROUND, 76, 1));
}

}  // namespace
}  // namespace vornax

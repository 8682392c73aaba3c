/*
 * Tests the cover service against pictures that libvips builds into a fresh temporary folder for
 * each test. inspect_cover reports a file's stored facts, validate_cover turns them into findings
 * for a chosen validation profile, and make_cover_jpeg writes the square JPEG and returns the same
 * bytes it saved. Findings are compared as ordered tuples of severity, message and field, so a
 * change of wording or order fails a test. libvips is started once for the whole suite, before any
 * picture is made.
 */
#include "vornax_music/services/cover_service.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <functional>
#include <vips/vips8>

#include "support/fixtures.h"
#include "vornax_music/platform/errors.h"

namespace vornax {
namespace {

using test::TempDir;
using vips::VImage;

// The number of values sets the band count: three for RGB, four for RGBA or CMYK, one for grey.
// Every pixel gets those values, is cast to 8 bits and is tagged with the interpretation, so each
// saver writes the intended colour space.
VImage flat(int width, int height, const std::vector<double>& values,
            VipsInterpretation interpretation = VIPS_INTERPRETATION_sRGB) {
    return VImage::black(width, height)
        .new_from_image(values)
        .cast(VIPS_FORMAT_UCHAR)
        .copy(VImage::option()->set("interpretation", interpretation));
}

using vornax::test::read_all;

// Findings as (severity, message, field) triples, for readable failures.
using Finding = std::tuple<std::string, std::string, std::string>;
// Issues become std::string tuples so that gtest can print a mismatch readably; the order of the
// issues is kept.
std::vector<Finding> findings(const std::vector<Issue>& issues) {
    std::vector<Finding> out;
    for (const Issue& issue : issues) {
        out.emplace_back(issue.severity.toStdString(), issue.message.toStdString(),
                         issue.field.toStdString());
    }
    return out;
}

// The messages must match word for word. ALPHA is the only finding with an empty field; the others
// name "cover".
const Finding NOT_SQUARE_2000{
    "warning", "Обложка 2000 × 1500 будет вписана в квадрат без искажения.", "cover"};
const Finding SMALL_2000{"warning",
                         "Обложка 2000 × 1500. Для универсального пакета рекомендуется не менее "
                         "3000 × 3000; перед увеличением будет показано предупреждение.",
                         "cover"};
const Finding CMYK{"warning", "Обложка CMYK будет преобразована в безопасную копию sRGB.", "cover"};
const Finding ALPHA{"warning", "Прозрачность обложки будет сведена на выбранный фон.", ""};

class CoverServiceTest : public ::testing::Test {
  protected:
    // VIPS_INIT must succeed before any VImage is made; the ASSERT stops the suite if it fails.
    static void SetUpTestSuite() { ASSERT_EQ(VIPS_INIT("krt-test"), 0); }
    QString path(const QString& name) const { return dir.file(name); }
    std::string path8(const QString& name) const { return path(name).toStdString(); }
    TempDir dir;
};

TEST_F(CoverServiceTest, InspectionReportsStoredFactsWithoutOrientation) {
    // copy() gives an image whose metadata can change without touching the one flat returned.
    VImage turned = flat(4000, 3000, {20, 90, 200}).copy();
    // Orientation 6 asks a viewer to turn the picture a quarter turn. inspect_cover still reports
    // the stored 4000 × 3000, while the normaliser turns it first and so sees a source width of
    // 3000.
    turned.set(VIPS_META_ORIENTATION, 6);
    turned.jpegsave(path8("turned.jpg").c_str());

    const CoverInfo info = inspect_cover(path("turned.jpg"));
    EXPECT_EQ(info, (CoverInfo{4000, 3000, QStringLiteral("RGB"),
                               QFileInfo(path("turned.jpg")).size(), false, false}));
    // The normaliser works on the turned picture.
    EXPECT_EQ(CoverNormalizer().normalize(path("turned.jpg"), path("cover.jpg")).source_width,
              3000);

    flat(30, 20, {10, 200, 100, 30}, VIPS_INTERPRETATION_CMYK).tiffsave(path8("cmyk.tif").c_str());
    EXPECT_EQ(inspect_cover(path("cmyk.tif")),
              (CoverInfo{30, 20, QStringLiteral("CMYK"), QFileInfo(path("cmyk.tif")).size(), false,
                         true}));
    // A missing file throws rather than returning facts.
    EXPECT_THROW(inspect_cover(path("missing.jpg")), FileSystemError);
}

TEST_F(CoverServiceTest, FindingsInOrderForEachProfile) {
    flat(3000, 3000, {20, 90, 200}).jpegsave(path8("square.jpg").c_str());
    flat(2000, 1500, {20, 90, 200, 128}).pngsave(path8("rgba.png").c_str());
    flat(3000, 3000, {10, 200, 100, 30}, VIPS_INTERPRETATION_CMYK)
        .tiffsave(path8("cmyk.tif").c_str());
    // A palette PNG with a transparent index.
    VImage alpha = flat(300, 300, {255}, VIPS_INTERPRETATION_B_W).copy_memory();
    // draw_rect draws in place, so the mask is copied into memory first. The 50 × 50 corner gets
    // alpha 0 and the rest stays 255, which gives the palette PNG a transparent index.
    alpha.draw_rect({0.0}, 0, 0, 50, 50, VImage::option()->set("fill", true));
    flat(300, 300, {200, 30, 40})
        .bandjoin(alpha)
        .pngsave(path8("palette.png").c_str(), VImage::option()->set("palette", true));

    struct Case {
        const char* file;
        ValidationProfile profile;
        bool allow_cmyk;
        std::vector<Finding> expected;
    };
    const ValidationProfile UNIVERSAL = ValidationProfile::UNIVERSAL;
    const ValidationProfile LOCAL = ValidationProfile::LOCAL;
    // Findings come in a fixed order: not square, too small, alpha. LOCAL drops only the size
    // warning. allow_cmyk set to true still yields the CMYK warning.
    const Case cases[] = {
        {"square.jpg", UNIVERSAL, false, {}},
        {"square.jpg", LOCAL, false, {}},
        {"rgba.png", UNIVERSAL, false, {NOT_SQUARE_2000, SMALL_2000, ALPHA}},
        {"rgba.png", LOCAL, false, {NOT_SQUARE_2000, ALPHA}},
        {"cmyk.tif", UNIVERSAL, false, {CMYK}},
        {"cmyk.tif", UNIVERSAL, true, {CMYK}},
        {"palette.png", LOCAL, false, {ALPHA}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + member_name(c.profile).toStdString() +
                     (c.allow_cmyk ? " allow_cmyk" : ""));
        EXPECT_EQ(
            findings(validate_cover(path(QString::fromLatin1(c.file)), c.profile, c.allow_cmyk)),
            c.expected);
    }
}

// Text, a PNG cut in half, an empty file, an oversized header and a missing file must each give
// exactly one error naming the file, under every profile.
TEST_F(CoverServiceTest, UnreadableCoverIsOneErrorFinding) {
    flat(64, 48, {1, 2, 3}).pngsave(path8("good.png").c_str());
    const QByteArray png = read_all(path("good.png"));
    test::write_bytes(path("cover.jpg"), "Это текст, а не картинка.\n");
    test::write_bytes(path("cut.png"), png.left(png.size() / 2));
    test::write_bytes(path("empty.jpg"), QByteArray());
    // Offset 16 skips the 8-byte PNG signature and the 4-byte length and 4-byte type of the first
    // chunk. The 8 bytes replaced there are the IHDR width and height.
    QByteArray bomb = png;  // IHDR claims 50,000 × 50,000; its CRC then no longer matches,
    bomb.replace(16, 8, QByteArray::fromHex("0000c3500000c350"));  // which must not matter

    test::write_bytes(path("bomb.png"), bomb);
    for (const char* file : {"cover.jpg", "cut.png", "empty.jpg", "bomb.png", "missing.png"}) {
        SCOPED_TRACE(file);
        for (const ValidationProfile profile : enum_members<ValidationProfile>()) {
            const std::vector<Issue> issues =
                validate_cover(path(QString::fromLatin1(file)), profile);
            ASSERT_EQ(issues.size(), 1u);
            EXPECT_EQ(issues[0].severity, QStringLiteral("error"));
            EXPECT_EQ(issues[0].field, QStringLiteral("cover"));
            EXPECT_TRUE(issues[0].message.startsWith(QStringLiteral("Обложка не читается: ")))
                << issues[0].message.toStdString();
            EXPECT_TRUE(issues[0].message.contains(QString::fromLatin1(file)))
                << issues[0].message.toStdString();
        }
    }
}

TEST_F(CoverServiceTest, MakeCoverJpegUsesTheGivenBackground) {
    flat(400, 200, {20, 90, 200}).pngsave(path8("wide.png").c_str());
    // A 400 × 200 picture is 2:1, so it fills 3000 × 1500 of the 3000 square, and the bands above
    // and below take the given black. Row 10 lies in a band; the centre shows the source blue of
    // 200.
    const QByteArray jpeg = make_cover_jpeg(path("wide.png"), path("out/cover.jpg"), {0, 0, 0});
    EXPECT_EQ(read_all(path("out/cover.jpg")), jpeg);
    const VImage decoded = VImage::new_from_buffer(jpeg.constData(), size_t(jpeg.size()), "");
    EXPECT_EQ(decoded.width(), 3000);
    // A JPEG needs a small tolerance even on flat black.
    for (double v : decoded.getpoint(1500, 10)) EXPECT_LT(v, 4);  // the bar above the picture
    EXPECT_GT(decoded.getpoint(1500, 1500)[2], 190);

    // The default is the normaliser's own background.
    const QByteArray warm = make_cover_jpeg(path("wide.png"), path("warm.jpg"));
    const VImage warm_decoded = VImage::new_from_buffer(warm.constData(), size_t(warm.size()), "");
    // Without a background argument, the band is the normaliser's warm tone, about 245 in red.
    EXPECT_NEAR(warm_decoded.getpoint(1500, 10)[0], 245, 1);
    EXPECT_THROW(make_cover_jpeg(path("missing.png"), path("x.jpg")), FileSystemError);
}

}  // namespace
}  // namespace vornax

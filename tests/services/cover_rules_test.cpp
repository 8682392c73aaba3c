// The cover rules on covers FFmpeg draws: a barcode, a printed address, a Parental Advisory text,
// the artist's name, a blank picture and a framed one.

#include <gtest/gtest.h>

#include <QProcess>
#include <QStringList>

#include "support/fixtures.h"
#include "vornax_music/domain/store_rules.h"
#include "vornax_music/platform/picture_reading.h"

namespace vornax {
namespace {

// The drawtext filters load this font file, which must exist on the machine that runs the tests.
const QString FONT = QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf");

// x is fixed at 120, so all words start at the left edge, and only the size and the top y vary by
// case.
QString text(const QString& words, int size, int y) {
    return QStringLiteral("drawtext=fontfile=%1:text='%2':fontsize=%3:fontcolor=white:x=120:y=%4")
        .arg(FONT, words)
        .arg(size)
        .arg(y);
}

// The bars of an EAN-13 code as drawbox filters, 8 pixels a module, on a white field.
QString ean13(const QString& digits) {
    const char* l[] = {"0001101", "0011001", "0010011", "0111101", "0100011",
                       "0110001", "0101111", "0111011", "0110111", "0001011"};
    const char* g[] = {"0100111", "0110011", "0011011", "0100001", "0011101",
                       "0111001", "0000101", "0010001", "0001001", "0010111"};
    const char* r[] = {"1110010", "1100110", "1101100", "1000010", "1011100",
                       "1001110", "1010000", "1000100", "1001000", "1110100"};
    const char* parity[] = {"LLLLLL", "LLGLGG", "LLGGLG", "LLGGGL", "LGLLGG",
                            "LGGLLG", "LGGGLL", "LGLGLG", "LGLGGL", "LGGLGL"};
    // A character's code minus '0' gives its digit value, so the string must hold 13 ASCII digits.
    const auto digit = [&](int i) { return digits[i].unicode() - u'0'; };
    // The modules start with the 101 guard.
    QString modules = QStringLiteral("101");
    for (int i = 1; i <= 6; ++i) {
        // The first digit draws no bars of its own. It picks a parity row (4 here picks
        // parity[4]), whose letter at each of the next six positions chooses that digit's L or G
        // code.
        modules += QString::fromLatin1(parity[digit(0)][i - 1] == 'L' ? l[digit(i)] : g[digit(i)]);
    }
    // The centre guard separates the left and right halves.
    modules += QStringLiteral("01010");
    for (int i = 7; i <= 12; ++i) modules += QString::fromLatin1(r[digit(i)]);
    // The end guard completes 3 + 42 + 5 + 42 + 3 = 95 modules.
    modules += QStringLiteral("101");
    // The white field spans x 300 to 1300 and y 900 to 1400. The bars run from y 950 to 1350, so
    // white surrounds them on every side.
    QStringList boxes{QStringLiteral("drawbox=x=300:y=900:w=1000:h=500:color=white:t=fill")};
    for (int i = 0; i < modules.size(); ++i) {
        if (modules[i] != QLatin1Char('1')) continue;
        // Each '1' module becomes an 8-pixel black box at 420 + 8i. With 95 modules the bars span
        // x 420 to 1179, leaving about 120 px of white on each side inside the field.
        boxes.append(
            QStringLiteral("drawbox=x=%1:y=950:w=8:h=400:color=black:t=fill").arg(420 + 8 * i));
    }
    // The boxes are joined with commas into one filter chain for -vf.
    return boxes.join(QLatin1Char(','));
}

// The source is a 1600 × 1600 solid colour. An empty filter string adds no -vf, which the
// blank-picture case relies on. One frame is written to the named file.
QString cover(const test::TempDir& dir, const char* name, const QString& filters,
              const char* colour = "0x203040") {
    const QString path = dir.file(QString::fromLatin1(name));
    QStringList arguments{
        "-f", "lavfi", "-i",
        QStringLiteral("color=c=%1:s=1600x1600").arg(QString::fromLatin1(colour))};
    if (!filters.isEmpty()) arguments << "-vf" << filters;
    arguments << "-frames:v"
              << "1" << path;
    test::run_ffmpeg(arguments);
    return path;
}

// Each cover is judged against this artist and title, and the clean case draws exactly these
// words.
Project release() {
    Project project;
    project.release.artist = QStringLiteral("Иван Петров");
    project.release.title = QStringLiteral("Ночной город");
    Track track(QStringLiteral("/music/1.flac"), 1);
    track.title = QStringLiteral("Ночной город");
    track.artist = QStringLiteral("Иван Петров");
    project.tracks.push_back(track);
    return project;
}

// Only rules whose names start with "cov-" are kept, in the order store_findings returns them, so
// findings from other rule families cannot change these tests.
std::vector<QString> cover_rules(const Project& project, const QString& path) {
    StoreFacts facts;
    facts.cover = read_picture(path);
    std::vector<QString> out;
    for (const RuledIssue& issue : store_findings(project, facts)) {
        if (issue.rule.startsWith(QLatin1String("cov-"))) out.push_back(issue.rule);
    }
    return out;
}

TEST(CoverRules, PrintedCodesAddressesBadgesAndWordsAreRead) {
    test::TempDir dir;
    const QString name = text(QStringLiteral("ИВАН ПЕТРОВ"), 130, 200);
    const QString title = text(QStringLiteral("Ночной город"), 110, 1300);
    struct Case {
        const char* file;
        QString filters;
        std::vector<QString> expected;
    };
    // Each case adds one element beside the artist's name. The vectors are compared whole, so the
    // order of the rules matters.
    const Case cases[] = {
        {"clean.png", name + QLatin1Char(',') + title, {}},
        {"barcode.png",
         name + QLatin1Char(',') + ean13(QStringLiteral("4601234567893")),
         {QStringLiteral("cov-qr-barcode")}},
        {"address.png",
         name + QLatin1Char(',') + text(QStringLiteral("www.ivanpetrov.ru"), 100, 1300),
         {QStringLiteral("cov-url-contact"), QStringLiteral("cov-text-match")}},
        {"advisory.png",
         name + QLatin1Char(',') + text(QStringLiteral("PARENTAL ADVISORY"), 100, 1200) +
             QLatin1Char(',') + text(QStringLiteral("EXPLICIT CONTENT"), 100, 1350),
         {QStringLiteral("cov-pa-logo")}},
        {"premiere.png",
         name + QLatin1Char(',') + text(QStringLiteral("ПРЕМЬЕРА"), 110, 1300),
         {QStringLiteral("cov-promo-text"), QStringLiteral("cov-text-match")}},
    };
    // Each cover stays in dir, so advisory.png still exists for the explicit-track check after the
    // loop.
    for (const Case& c : cases) {
        EXPECT_EQ(cover_rules(release(), cover(dir, c.file, c.filters)), c.expected) << c.file;
    }
    // The badge is right when a track is explicit.
    Project explicit_release = release();
    // With an explicit track the same advisory cover raises no rule, so the loop above must run
    // first.
    explicit_release.tracks[0].explicit_content = true;
    EXPECT_EQ(cover_rules(explicit_release, dir.file(QStringLiteral("advisory.png"))),
              std::vector<QString>{});
}

// A QR code made by qrencode (zbar must read a real code, not only bars FFmpeg can draw) laid
// on the cover; its address is what a store would refuse.
TEST(CoverRules, AQrCodeOnTheCoverIsRead) {
    test::TempDir dir;
    const QString code = dir.file(QStringLiteral("code.png"));
    QProcess qrencode;
    // -s 12 draws each QR module 12 px wide, and -m 2 keeps a two-module margin.
    qrencode.start(QStringLiteral("qrencode"),
                   {QStringLiteral("-o"), code, QStringLiteral("-s"), QStringLiteral("12"),
                    QStringLiteral("-m"), QStringLiteral("2"),
                    QStringLiteral("https://t.me/ivanpetrov")});
    // The test stops here when qrencode does not run or does not finish within 30 s.
    ASSERT_TRUE(qrencode.waitForFinished(30000) && qrencode.exitCode() == 0)
        << "qrencode is missing or failed (scripts/install-deps installs it)";
    const QString path = dir.file(QStringLiteral("qr.png"));
    // The code image is laid at (500, 500) on the dark 1600 × 1600 field.
    test::run_ffmpeg({"-f", "lavfi", "-i", QStringLiteral("color=c=0x203040:s=1600x1600"), "-i",
                      code, "-filter_complex", QStringLiteral("[0][1]overlay=x=500:y=500"),
                      "-frames:v", "1", path});
    EXPECT_EQ(cover_rules(release(), path),
              std::vector<QString>{QStringLiteral("cov-qr-barcode")});
}

TEST(CoverRules, BlankAndFramedPictures) {
    test::TempDir dir;
    // An all-white cover with no filters is expected to give only cov-blank.
    EXPECT_EQ(cover_rules(release(), cover(dir, "blank.png", QString(), "white")),
              std::vector<QString>{QStringLiteral("cov-blank")});
    // A picture in the middle of a white field.
    const QString framed =
        cover(dir, "framed.png",
              QStringLiteral("drawbox=x=200:y=200:w=1200:h=1200:color=0x884422:t=fill,") +
                  QStringLiteral("drawbox=x=500:y=500:w=300:h=600:color=0x224488:t=fill"),
              "white");
    EXPECT_EQ(cover_rules(release(), framed), std::vector<QString>{QStringLiteral("cov-border")});
}

TEST(CoverRules, SkeletonFoldsLookAlikes) {
    // Cyrillic letters with a Latin look-alike fold to it, and case folds too, so "Ha" and "на"
    // agree.
    EXPECT_EQ(skel(QStringLiteral("Скоро на всех")), skel(QStringLiteral("CKOPO Ha BCEX")));
    // A letter with no Latin twin, such as Л, stays as it is, and the result is in capitals.
    EXPECT_EQ(skel(QStringLiteral("ёлка")), QStringLiteral("EЛKA"));
}

}  // namespace
}  // namespace vornax

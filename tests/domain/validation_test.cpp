/*
 * Tests the release-project validation with Google Test. Each test builds a project, usually
 * starting from the fixture's clean one, changes one thing, and compares the findings with an
 * expected list in order. The helper findings() first runs the basic validate_project pass, which
 * looks at the real file system. It then appends only those extra_project_findings whose rule is
 * in a fixed set, so the order of findings is part of what each test checks. Source files are
 * really written under src/ in the fixture's temporary directory, so the readability and
 * output-folder checks work on actual paths. The last two tests pass ProjectFacts instead, and
 * their results come from those facts alone.
 */
#include "vornax_music/domain/validation.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSet>
#include <functional>
#include <string>
#include <tuple>

#include "support/fixtures.h"
#include "vornax_music/domain/naming.h"
#include "vornax_music/platform/files.h"
#include "vornax_music/services/project_checks.h"

namespace vornax {
namespace {

using Finding = std::tuple<std::string, std::string, std::string>;  // severity, message, field

// The basic checks, then the checks beyond them that were built with them (identifiers, lossy
// sources, an unreadable source); the store rules have tables of their own.
std::vector<Finding> findings(const Project& project) {
    // Only these five rule ids survive from the extra pass; a finding under any other rule is
    // dropped, because the store rules are tested in their own tables.
    static const QSet<QString> release_rules{
        QStringLiteral("aud-unreadable"), QStringLiteral("isrc-format"),
        QStringLiteral("isrc-duplicate"), QStringLiteral("upc-check-digit"),
        QStringLiteral("aud-lossless")};
    std::vector<Finding> out;
    // Basic findings come first and extra ones after them. So an ISRC shape error, for example, is
    // expected after every basic finding.
    for (const Issue& issue : validate_project(project)) {
        out.emplace_back(issue.severity.toStdString(), issue.message.toStdString(),
                         issue.field.toStdString());
    }
    for (const RuledIssue& issue : extra_project_findings(project)) {
        if (!release_rules.contains(issue.rule)) continue;
        out.emplace_back(issue.severity.toStdString(), issue.message.toStdString(),
                         issue.field.toStdString());
    }
    return out;
}

// Builds an expected finding. The field names the part of the project the error points at, such as
// tracks, output or naming.
Finding error(const std::string& message, const std::string& field) {
    return {"error", message, field};
}
// Warnings here always carry an empty field, which is what the checks produce for every warning
// these tests expect.
Finding warning(const std::string& message) { return {"warning", message, ""}; }

const Finding NO_FILES = error("Добавьте хотя бы один аудиофайл.", "tracks");
const Finding NO_ARTIST = error("Укажите основного исполнителя.", "artist");
const Finding NO_TITLE = error("Укажите название релиза.", "release_title");
// Only a warning: a missing UPC does not block the release, unlike a missing artist or title.
const Finding NO_UPC = warning("Не указан UPC/EAN.");
// Raised under the default profile only; the LOCAL profile drops it, as the first test shows.
const Finding NO_COVER = error("Для универсального релизного пакета добавьте обложку.", "cover");
const Finding INSIDE =
    error("Выходная папка не должна находиться внутри папки с исходниками.", "output");
// The shortage with its figures left out, for tests whose free space is the machine's.
const Finding NO_SPACE = error("Недостаточно места для сборки релиза: …", "output");
// Given when the output folder's free space cannot be read, for example when the folder does not
// exist yet.
const Finding NO_QUERY = error("Не удалось проверить свободное место в выходной папке.", "output");

// A project with nothing to report: one existing FLAC source, full metadata, a cover.
class Validation : public ::testing::Test {
  public:
    // Writes a file under src/ in the temp directory, creating src/ first, and returns its path.
    // The default bytes are non-empty, so the result is an existing regular file.
    QString source(const QString& name, const QByteArray& bytes = "audio") {
        const QString path = temp_.file(QStringLiteral("src/") + name);
        QDir().mkpath(QFileInfo(path).path());
        test::write_bytes(path, bytes);
        return path;
    }

    // Builds a track that passes every basic check: it has a title, an artist, a unique ISRC, 2
    // channels and 44100 Hz. Each call writes a fresh source file.
    Track track(int number, const QString& title, const QString& name) {
        Track t(source(name), number);
        t.title = title;
        t.artist = QStringLiteral("Ann");
        // A code of its own for every track: a repeated ISRC is a finding of its own.
        t.isrc = QStringLiteral("RUA0123%1").arg(++isrc_serial_, 5, 10, QLatin1Char('0'));
        t.info.channels = 2;
        t.info.sample_rate = 44100;
        return t;
    }

    // The baseline for most tests. SingleChanges asserts that it yields no findings, so any
    // finding a test sees comes from that test's own change. The output folder stays unset, so no
    // output check runs.
    Project clean() {
        Project project;
        project.release.artist = QStringLiteral("Ann");
        project.release.title = QStringLiteral("Rain");
        // Thirteen digits, the EAN form. The upc-check-digit rule kept by findings() reports
        // nothing for it.
        project.release.upc = QStringLiteral("4601234567893");
        project.cover_source = QStringLiteral("/covers/front.jpg");
        project.tracks.push_back(track(1, QStringLiteral("Rain"), QStringLiteral("rain.flac")));
        return project;
    }

    // Creates the folder, including any parents, and returns its path.
    QString folder(const QString& name) {
        const QString path = temp_.file(name);
        QDir().mkpath(path);
        return path;
    }

  protected:
    // Root of every path the tests create; source() puts files under its src/ folder.
    test::TempDir temp_;
    // Counter behind track(). The first call gives RUA0123 followed by 00001, i.e. RUA012300001,
    // twelve characters as the ISRC shape needs.
    int isrc_serial_ = 0;
};

// An empty project gets its findings in a fixed order: no files, artist, title, UPC, cover.
TEST_F(Validation, EmptyProjectUnderEachProfile) {
    Project project;
    EXPECT_EQ(findings(project),
              (std::vector<Finding>{NO_FILES, NO_ARTIST, NO_TITLE, NO_UPC, NO_COVER}));
    // LOCAL removes only the cover error; the others keep their places.
    project.profile = ValidationProfile::LOCAL;
    EXPECT_EQ(findings(project), (std::vector<Finding>{NO_FILES, NO_ARTIST, NO_TITLE, NO_UPC}));
}

TEST_F(Validation, SingleChanges) {
    // ASSERT, not EXPECT: if the baseline were not clean, every case below would carry extra
    // findings.
    ASSERT_EQ(findings(clean()), std::vector<Finding>{});
    struct Case {
        const char* name;
        std::function<void(Validation&, Project&)> change;
        std::vector<Finding> expected;
    };
    // Each case names one change and lists every finding it causes; an empty list means the change
    // is accepted. The Validation& argument lets a case write a new source such as x.wav.
    const std::vector<Case> cases = {
        {"blank release artist", [](auto&, Project& p) { p.release.artist = " \t"; }, {NO_ARTIST}},
        {"blank release title", [](auto&, Project& p) { p.release.title = " "; }, {NO_TITLE}},
        {"blank track title",
         [](auto&, Project& p) { p.tracks[0].title = "  "; },
         {error("Укажите название трека № 1.", "tracks")}},
        {"blank track artist",
         [](auto&, Project& p) { p.tracks[0].artist = ""; },
         {error("Укажите исполнителя трека № 1.", "tracks")}},
        {"mono",
         [](auto&, Project& p) { p.tracks[0].info.channels = 1; },
         {warning("Трек № 1 записан в mono.")}},
        {"22050 Hz",
         [](auto&, Project& p) { p.tracks[0].info.sample_rate = 22050; },
         {warning("У трека № 1 нестандартная частота 22050 Гц.")}},
        {"192 kHz", [](auto&, Project& p) { p.tracks[0].info.sample_rate = 192000; }, {}},
        {"rate 0", [](auto&, Project& p) { p.tracks[0].info.sample_rate = 0; }, {}},
        {"rate absent", [](auto&, Project& p) { p.tracks[0].info.sample_rate.reset(); }, {}},
        {"channels absent", [](auto&, Project& p) { p.tracks[0].info.channels.reset(); }, {}},
        {"ISRC empty",
         [](auto&, Project& p) { p.tracks[0].isrc.clear(); },
         {warning("У трека № 1 не указан ISRC.")}},
        // Blanks count as given for the missing-code warnings; the shape checks that follow
        // the basic ones reject them.
        {"ISRC of blanks counts as given",
         [](auto&, Project& p) { p.tracks[0].isrc = "   "; },
         {error("ISRC трека № 1 «   » не подходит: нужен код из 12 знаков: 2 буквы страны, 3 "
                "буквы или цифры владельца, 2 цифры года и 5 цифр номера, например RUA122600002.",
                "tracks")}},
        {"UPC empty", [](auto&, Project& p) { p.release.upc.clear(); }, {NO_UPC}},
        {"UPC of blanks counts as given",
         [](auto&, Project& p) { p.release.upc = " "; },
         {error("UPC/EAN « » не подходит: нужно 12 цифр (UPC) или 13 цифр (EAN) без пробелов и "
                "дефисов.",
                "")}},
        {"no cover", [](auto&, Project& p) { p.cover_source.reset(); }, {NO_COVER}},
        {"no cover, local tags only",
         [](auto&, Project& p) {
             p.cover_source.reset();
             // Under LOCAL a missing cover produces nothing.
             p.profile = ValidationProfile::LOCAL;
         },
         {}},
        {"WAV kept as is",
         [](Validation& v, Project& p) { p.tracks[0].source = v.source("x.wav"); },
         {warning("WAV-теги трека № 1 могут игнорироваться плеерами.")}},
        {"WAV converted to MP3",
         [](Validation& v, Project& p) {
             p.tracks[0].source = v.source("x.wav");
             // Converting the WAV to MP3 output removes the WAV tag warning.
             p.output_format = OutputFormat::MP3;
         },
         {}},
        {"WAV without the tagged pack",
         [](Validation& v, Project& p) {
             p.tracks[0].source = v.source("x.wav");
             // With the tagged pack off, the WAV warning also disappears.
             p.tagged_pack = false;
         },
         {}},
        {"raw AAC kept as is",
         [](Validation& v, Project& p) { p.tracks[0].source = v.source("X.AAC"); },
         {error("Raw AAC у трека № 1 нельзя надёжно тегировать. Выберите выходной формат M4A, "
                "MP3 или FLAC.",
                "tracks")}},
        {"raw AAC converted to M4A",
         [](Validation& v, Project& p) {
             // Extension case does not matter: X.AAC is treated as raw AAC. With M4A output the
             // blocking error gives way to a warning that the lossy source would be encoded a
             // second time.
             p.tracks[0].source = v.source("X.AAC");
             p.output_format = OutputFormat::M4A;
         },
         {warning("Трек № 1 («X.AAC»): исходник уже сжат с потерями (AAC), формат «M4A / AAC — "
                  "256 кбит/с» закодирует его второй раз — качество станет хуже. Выберите «Как "
                  "в исходнике — без перекодирования» или исходник без потерь.")}},
        {"MP3 as distribution master",
         [](Validation& v, Project& p) {
             p.tracks[0].source = v.source("x.Mp3");
             // Mixed-case Mp3 is still recognised. The warning needs the distribution pack; the
             // last case shows the same source without it gives nothing.
             p.distribution_pack = true;
         },
         {warning("MP3 у трека № 1 используется как distribution master.")}},
        {"MP3 without originals",
         [](Validation& v, Project& p) { p.tracks[0].source = v.source("x.mp3"); },
         {}},
    };
    for (const Case& c : cases) {
        // Each case gets a fresh clean project, so changes never add up from one case to the next.
        Project project = clean();
        c.change(*this, project);
        // The case name goes into the failure output to show which case failed.
        EXPECT_EQ(findings(project), c.expected) << c.name;
    }
}

TEST_F(Validation, UnreadableSourceNamesThePathAsThePlatformWritesIt) {
    Project project = clean();
    // A path inside the temp directory that is never written, so the source does not exist.
    const QString missing = temp_.file(QStringLiteral("src/missing.flac"));
    project.tracks[0].source = missing;
    // The message shows the path with the platform's separators, backslashes on Windows, so the
    // expected text is built the same way.
    const std::string message =
        "Файл не читается: " + QDir::toNativeSeparators(missing).toStdString();
    EXPECT_EQ(findings(project), std::vector<Finding>{error(message, "tracks")});

    // A directory at the source path also counts as unreadable and gives exactly one finding.
    project.tracks[0].source = folder(QStringLiteral("src/folder.flac"));
    EXPECT_EQ(findings(project).size(), 1u) << "a folder is no regular file";
}

// Within a track the checks run in a fixed order, and all of one track's findings come before the
// next track's.
TEST_F(Validation, TrackChecksKeepTheirOrder) {
    Project project = clean();
    // A bare track: no title, artist or ISRC, and a source that does not exist. Its number 1
    // repeats the clean track's number.
    Track worst(temp_.file(QStringLiteral("src/gone.mp3")), 1);
    worst.info.channels = 1;
    worst.info.sample_rate = 8000;
    // Turns on the distribution pack, which makes the MP3 master warning apply to the worst track.
    project.distribution_pack = true;
    project.tracks.push_back(worst);
    // Clean apart from its number. A repeated number is reported on each later track that reuses
    // it, never on the first, so the error appears twice and the first track gets nothing.
    project.tracks.push_back(track(1, QStringLiteral("Other"), QStringLiteral("other.flac")));

    const std::string gone =
        QDir::toNativeSeparators(temp_.file(QStringLiteral("src/gone.mp3"))).toStdString();
    EXPECT_EQ(findings(project),
              (std::vector<Finding>{
                  error("Файл не читается: " + gone, "tracks"),
                  error("Укажите название трека № 1.", "tracks"),
                  error("Повторяется номер трека 1.", "tracks"),
                  warning("Трек № 1 записан в mono."),
                  warning("У трека № 1 нестандартная частота 8000 Гц."),
                  error("Укажите исполнителя трека № 1.", "tracks"),
                  warning("MP3 у трека № 1 используется как distribution master."),
                  warning("У трека № 1 не указан ISRC."),
                  error("Повторяется номер трека 1.", "tracks"),
              }));
}

// A failed probe is reported after every other check, even after release-level warnings such as
// NO_UPC.
TEST_F(Validation, ATrackWhoseProbeFailedBlocksAfterEveryOtherCheck) {
    Project project = clean();
    project.release.upc.clear();
    project.tracks.push_back(track(2, QStringLiteral("Broken"), QStringLiteral("broken.flac")));
    const std::string broken = QDir::toNativeSeparators(project.tracks[1].source).toStdString();
    // None of these statuses gives a finding. That includes the tag error, even though it begins
    // with the same word as the probe-failure status.
    for (const char* status : {"Готов", "Теги прочитаны", "Ошибка тегов: нет тегов", "Проверка…"}) {
        project.tracks[1].status = QString::fromUtf8(status);
        EXPECT_EQ(findings(project), std::vector<Finding>{NO_UPC}) << status;
    }
    // Only this status marks a failed probe. The finding names the track by number and its source
    // path with native separators.
    project.tracks[1].status = QStringLiteral("Ошибка: Не удалось прочитать аудиофайл.");
    EXPECT_EQ(findings(project),
              (std::vector<Finding>{NO_UPC, error("Трек № 2: аудиофайл «" + broken +
                                                      "» не удалось прочитать. Уберите трек или "
                                                      "замените файл.",
                                                  "tracks")}));
}

TEST_F(Validation, TrackCountLimit) {
    Project project = clean();
    project.tracks.clear();
    // Thirty tracks, numbered 1 to 30, each with its own file and ISRC, are accepted.
    for (int n = 1; n <= 30; ++n) {
        project.tracks.push_back(
            track(n, QStringLiteral("Song %1").arg(n), QStringLiteral("%1.flac").arg(n)));
    }
    EXPECT_EQ(findings(project), std::vector<Finding>{});
    // The 31st track adds one release-level error and nothing per track.
    project.tracks.push_back(track(31, QStringLiteral("Song 31"), QStringLiteral("31.flac")));
    EXPECT_EQ(
        findings(project),
        std::vector<Finding>{error("В одном релизе поддерживается не более 30 треков.", "tracks")});
}

TEST_F(Validation, CollidingNamesAreOneErrorAfterTheTrackChecks) {
    Project project = clean();
    // Without a track number in the template, Rain, RAIN and rain give names that differ only in
    // case.
    project.naming_template = QStringLiteral("{artist} - {title}{version_suffix}.{ext}");
    project.release.upc.clear();
    // Three tracks collide, yet the error appears once and comes before the UPC warning.
    project.tracks.push_back(track(2, QStringLiteral("RAIN"), QStringLiteral("b.flac")));
    project.tracks.push_back(track(3, QStringLiteral("rain"), QStringLiteral("c.flac")));
    EXPECT_EQ(findings(project),
              (std::vector<Finding>{
                  error("Итоговые имена файлов совпадают без учёта регистра.", "naming"), NO_UPC}));
    // The default template starts with the track number, as the 16-code-point prefix in the next
    // test shows. So the names differ and only NO_UPC remains.
    project.naming_template = DEFAULT_NAMING_TEMPLATE;
    EXPECT_EQ(findings(project), std::vector<Finding>{NO_UPC});
}

TEST_F(Validation, FileNameLengthCountsCodePoints) {
    // "01 - Ann - " and ".flac" take 16 code points; a G clef is one code point, two UTF-16 units.
    const QString clef = QString::fromUcs4(U"\U0001D11E");
    const std::string long_name = "Итоговое имя трека № 1 подозрительно длинное.";
    struct Case {
        int title_length;
        bool warned;
    };
    // The limit counts code points: 16 + 164 = 180 gives no warning, while 16 + 165 = 181 gives
    // one. Counting UTF-16 units would already give 344 at 164 and warn in both cases.
    for (const Case c : {Case{164, false}, Case{165, true}}) {
        Project project = clean();
        project.tracks[0].title = clef.repeated(c.title_length);
        // Checks the premise: the name track_filename builds from the project's template is
        // exactly 16 + title_length code points.
        ASSERT_EQ(track_filename(project.tracks[0], project.naming_template).toUcs4().size(),
                  static_cast<qsizetype>(16 + c.title_length));
        EXPECT_EQ(findings(project),
                  c.warned ? std::vector<Finding>{warning(long_name)} : std::vector<Finding>{})
            << c.title_length;
    }
}

TEST_F(Validation, OutputFolder) {
    Project project = clean();
    project.output_dir = folder(QStringLiteral("out"));
    // An existing folder outside src/ that has room produces nothing.
    EXPECT_EQ(findings(project), std::vector<Finding>{});

    // A folder that does not exist yet cannot report its free space, and that alone is an error.
    project.output_dir = temp_.file(QStringLiteral("not-yet"));
    EXPECT_EQ(findings(project), std::vector<Finding>{NO_QUERY});

    // The source folder itself counts as inside it.
    project.output_dir = temp_.file(QStringLiteral("src"));
    EXPECT_EQ(findings(project), std::vector<Finding>{INSIDE});

    // Both output errors can appear together, with the inside error first.
    project.output_dir = temp_.file(QStringLiteral("src/not-yet"));
    EXPECT_EQ(findings(project), (std::vector<Finding>{INSIDE, NO_QUERY}));
}

// `found` with the figures of a shortage left out.
std::vector<Finding> without_figures(std::vector<Finding> found) {
    const std::string prefix = "Недостаточно места для сборки релиза: ";
    for (Finding& finding : found) {
        // rfind with position 0 can only match at the start, so this is a prefix test. The figures
        // after the prefix become an ellipsis so the result compares equal to NO_SPACE.
        if (std::get<1>(finding).rfind(prefix, 0) == 0) std::get<1>(finding) = prefix + "…";
    }
    return found;
}

// The space needed is the source bytes once for each pack that is on, plus a margin.
TEST_F(Validation, RequiredSpaceCountsEveryPackThatIsOn) {
#ifdef Q_OS_WIN
    GTEST_SKIP() << "NTFS reserves the clusters of a grown file, so no sparse source here";
#endif
    const QString out = folder(QStringLiteral("out"));
    const std::optional<std::int64_t> free_space = free_space_bytes(out);
    ASSERT_TRUE(free_space.has_value());
    // At least 200 MiB free, so a 60 % source is much larger than the margin.
    ASSERT_GT(*free_space, 200LL * 1024 * 1024);

    // A sparse source of 60 % of the free space: one copy fits, two do not.
    Project project = clean();
    project.output_dir = out;
    const QString big = source(QStringLiteral("big.flac"));
    QFile file(big);
    // With 1000 MiB free, for example, the source is 600 MiB. One pack needs 600 MiB plus the
    // margin and fits; two need 1200 MiB and do not.
    ASSERT_TRUE(file.resize(*free_space / 10 * 6));
    const std::optional<std::int64_t> free_after = free_space_bytes(out);
    // If the resize had used real blocks, free space would drop by about 60 %. Less than 90 % left
    // means the file is not sparse, so the test skips rather than give wrong figures.
    if (!free_after || *free_after < *free_space / 10 * 9) {
        GTEST_SKIP() << "this file system does not keep the grown file sparse";
    }
    project.tracks[0].source = big;

    struct Case {
        bool distribution;
        bool tagged;
        std::vector<Finding> expected;
    };
    // Only with both packs on does the need exceed the free space.
    const Case cases[] = {
        {false, false, {}},
        {false, true, {}},
        {true, false, {}},
        {true, true, {NO_SPACE}},
    };
    for (const Case& c : cases) {
        project.distribution_pack = c.distribution;
        project.tagged_pack = c.tagged;
        // The figures depend on the machine, so they are stripped before comparing.
        EXPECT_EQ(without_figures(findings(project)), c.expected) << c.distribution << c.tagged;
    }

    // Larger than all the free space: even one pack does not fit; no pack needs only the margin.
    ASSERT_TRUE(file.resize(*free_space + (1LL << 30)));
    // The source is now 1 GiB larger than the free space, so even the single tagged pack does not
    // fit.
    project.distribution_pack = false;
    project.tagged_pack = true;
    EXPECT_EQ(without_figures(findings(project)), std::vector<Finding>{NO_SPACE});
    project.tagged_pack = false;
    // With no pack on, only the margin is needed; it fits, so even the raw findings are empty.
    EXPECT_EQ(findings(project), std::vector<Finding>{});
}

TEST_F(Validation, DomainRulesReadOnlyTheGivenFacts) {
    // The paths do not exist: every output finding below comes from the facts alone.
    Project project = clean();
    // These paths do not exist. If validate_project looked at the disk, the "all well" case would
    // report an unreadable source.
    project.tracks[0].source = QStringLiteral("/nonexistent-krt-test/a.flac");
    project.output_dir = QStringLiteral("/nonexistent-krt-test/out");
    // The need is 2 × 1000 + margin = 20973520 bytes.
    project.distribution_pack = true;  // two packs of 1000 source bytes
    // 20 MiB, that is 20 × 1048576 bytes.
    const std::int64_t margin = 20971520;
    // Every source counts as 1000 bytes. is_file holds one entry per track, matched by position.
    const auto facts = [](std::vector<bool> is_file, bool inside,
                          std::optional<std::int64_t> free_bytes) {
        ProjectFacts f;
        f.source_is_file = std::move(is_file);
        f.source_bytes = 1000;
        f.output_inside_source = inside;
        f.output_free_bytes = free_bytes;
        return f;
    };
    const std::string unreadable =
        "Файл не читается: " + QDir::toNativeSeparators(project.tracks[0].source).toStdString();
    struct Case {
        const char* name;
        ProjectFacts facts;
        std::vector<Finding> expected;
    };
    // A missing is_file entry counts as not a file. One byte short: the need, 20973520 / 1048576 ≈
    // 20.002, rounds up to 21, and the free 20973519 bytes round down to 20.
    const Case cases[] = {
        {"all well", facts({true}, false, 2000 + margin), {}},
        {"source no file", facts({false}, false, 2000 + margin), {error(unreadable, "tracks")}},
        {"no entry for the track", facts({}, false, 2000 + margin), {error(unreadable, "tracks")}},
        {"inside a source folder", facts({true}, true, 2000 + margin), {INSIDE}},
        {"free space unknown", facts({true}, false, std::nullopt), {NO_QUERY}},
        // The shortage gives its figures: the need rounded up, the free space down.
        {"one byte short",
         facts({true}, false, 2000 + margin - 1),
         {error("Недостаточно места для сборки релиза: нужно 21 МБ, свободно 20 МБ.", "output")}},
    };
    for (const Case& c : cases) {
        std::vector<Finding> got;
        for (const Issue& issue : validate_project(project, c.facts)) {
            got.emplace_back(issue.severity.toStdString(), issue.message.toStdString(),
                             issue.field.toStdString());
        }
        EXPECT_EQ(got, c.expected) << c.name;
    }
    // Without an output folder the output facts do not count.
    project.output_dir.reset();
    // Without an output folder, being inside the sources and having unknown free space both go
    // unreported, and a readable source leaves nothing.
    EXPECT_TRUE(validate_project(project, facts({true}, true, std::nullopt)).empty());
}


// A finding about one track carries that track's number (its position may differ); the
// release's findings carry none, and no basic finding has a rule.
TEST_F(Validation, TrackFindingsCarryTheTrackNumber) {
    Project project = clean();
    project.release.upc.clear();
    // Position 0 gets number 3 and position 1 gets number 7, so a message that used the position
    // instead of the number would show up.
    project.tracks[0].number = 3;
    project.tracks.push_back(track(7, QString(), QStringLiteral("second.flac")));
    project.tracks[1].isrc.clear();
    project.tracks[1].info.channels = 1;
    // The second source is not a file. No output folder is set, so no output facts apply.
    ProjectFacts facts;
    facts.source_is_file = {true, false};
    std::vector<std::pair<std::string, std::optional<int>>> got;
    // Every basic finding leaves rule empty; the rule ids filtered in findings() come from the
    // extra pass.
    for (const RuledIssue& issue : validate_project(project, facts)) {
        EXPECT_TRUE(issue.rule.isEmpty()) << issue.message.toStdString();
        got.emplace_back(issue.message.toStdString(), issue.track);
    }
    const std::string unreadable =
        "Файл не читается: " + QDir::toNativeSeparators(project.tracks[1].source).toStdString();
    // The track findings carry number 7, in check order. The UPC warning comes after them and
    // carries no track.
    EXPECT_EQ(got, (std::vector<std::pair<std::string, std::optional<int>>>{
                       {unreadable, 7},
                       {"Укажите название трека № 7.", 7},
                       {"Трек № 7 записан в mono.", 7},
                       {"У трека № 7 не указан ISRC.", 7},
                       {"Не указан UPC/EAN.", std::nullopt},
                   }));
}

}  // namespace
}  // namespace vornax

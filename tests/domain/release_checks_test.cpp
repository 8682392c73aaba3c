#include "vornax_music/domain/release_checks.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <string>

#include "support/fixtures.h"
#include "vornax_music/domain/loudness.h"
#include "vornax_music/domain/validation.h"
#include "vornax_music/services/build_request.h"
#include "vornax_music/services/project_checks.h"

namespace vornax {
namespace {

using Finding = std::pair<std::string, std::string>;  // severity, message

std::vector<Finding> findings(const Project& project, const AudioChecks& audio = {}) {
    std::vector<Finding> out;
    for (const Issue& issue : release_checks(project, audio)) {
        out.emplace_back(issue.severity.toStdString(), issue.message.toStdString());
    }
    return out;
}

Finding error(const std::string& message) { return {"error", message}; }
Finding warning(const std::string& message) { return {"warning", message}; }

const std::string ISRC_SHAPE =
    "нужен код из 12 знаков: 2 буквы страны, 3 буквы или цифры владельца, 2 цифры года и 5 цифр "
    "номера, например RUA122600002.";

class ReleaseChecks : public ::testing::Test {
  public:
    Track track(int number, const QString& name, const QString& format = QStringLiteral("FLAC")) {
        const QString path = temp_.file(name);
        test::write_bytes(path, "audio");
        Track t(path, number);
        t.title = QStringLiteral("Song %1").arg(number);
        t.artist = QStringLiteral("Ann");
        t.isrc = QStringLiteral("RUA01230000%1").arg(number);
        t.info.format = format;
        return t;
    }

    // Nothing to report: two FLAC tracks with distinct ISRCs and a valid EAN-13.
    Project clean() {
        Project project;
        project.release.artist = QStringLiteral("Ann");
        project.release.title = QStringLiteral("Rain");
        project.release.upc = QStringLiteral("4601234567893");
        project.tracks.push_back(track(1, QStringLiteral("a.flac")));
        project.tracks.push_back(track(2, QStringLiteral("b.flac")));
        return project;
    }

  protected:
    test::TempDir temp_;
};

TEST(Isrc, PresentationIsDroppedAndOnlyTheTwelveCharacterCodeIsValid) {
    struct Case {
        const char* typed;
        const char* normalized;
        bool valid;
    };
    const Case cases[] = {
        {"RU-A12-26-00002", "RUA122600002", true},
        {"ru a12 26 00002", "RUA122600002", true},
        {" RU\u2013A12\u201026\u221200002 ", "RUA122600002", true},  // en dash, hyphen, minus
        {"RU\u2014A12\u201426\u201400002", "RUA122600002", true},    // em dashes (word processors)
        {"RUA122600002", "RUA122600002", true},
        {"USRC17607839", "USRC17607839", true},
        {"RUA12260002", "RUA12260002", false},          // 11 characters
        {"RUA1226000021", "RUA1226000021", false},      // 13 characters
        {"R1A122600002", "R1A122600002", false},        // digit in the country code
        {"RUA12X600002", "RUA12X600002", false},        // letter in the year
        {"RUA12260000X", "RUA12260000X", false},        // letter in the number
        {"RU_A12_26_00002", "RU_A12_26_00002", false},  // underscores are no separators
        {"\u0420\u0423A122600002", "\u0420\u0423A122600002", false},  // Cyrillic "РУ"
        {"   ", "", false},
    };
    for (const Case& c : cases) {
        const QString normalized = normalize_isrc(QString::fromUtf8(c.typed));
        EXPECT_EQ(normalized, QString::fromUtf8(c.normalized)) << c.typed;
        EXPECT_EQ(is_valid_isrc(normalized), c.valid) << c.typed;
    }
    // The stored form is checked as it is: presentation must have been dropped before.
    EXPECT_FALSE(is_valid_isrc(QStringLiteral("RU-A12-26-00002")));
    EXPECT_FALSE(is_valid_isrc(QStringLiteral("rua122600002")));
}

TEST(Upc, Gs1CheckDigit) {
    struct Case {
        const char* code;
        bool valid;
    };
    const Case cases[] = {
        {"4601234567893", true},   {"036000291452", true},   {"0123456789012", true},
        {"4601234567890", false},  {"036000291453", false},  {"12345", false},
        {"46012345678931", false}, {"460123456789A", false}, {"", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_valid_upc(QString::fromLatin1(c.code)), c.valid) << c.code;
    }
    EXPECT_EQ(gs1_check_digit(QStringLiteral("460123456789")), 3);
    EXPECT_EQ(gs1_check_digit(QStringLiteral("03600029145")), 2);
    EXPECT_EQ(gs1_check_digit(QStringLiteral("0360002914x")), std::nullopt);
}

TEST_F(ReleaseChecks, CleanProjectHasNoFinding) {
    EXPECT_EQ(findings(clean()), std::vector<Finding>{});
}

TEST_F(ReleaseChecks, IdentifierFindings) {
    struct Case {
        const char* name;
        std::function<void(Project&)> change;
        std::vector<Finding> expected;
    };
    const std::vector<Case> cases = {
        {"ISRC with separators is not the stored form",
         [](Project& p) { p.tracks[0].isrc = "RU-A12-26-00002"; },
         {error("ISRC трека № 1 «RU-A12-26-00002» не подходит: " + ISRC_SHAPE)}},
        {"ISRC too short",
         [](Project& p) { p.tracks[1].isrc = "RUA1226000"; },
         {error("ISRC трека № 2 «RUA1226000» не подходит: " + ISRC_SHAPE)}},
        {"empty ISRC is left to the missing-code warning",
         [](Project& p) { p.tracks[0].isrc = ""; },
         {}},
        {"same ISRC twice",
         [](Project& p) { p.tracks[1].isrc = p.tracks[0].isrc; },
         {error("ISRC RUA012300001 трека № 2 «b.flac» повторяется: он уже есть у трека № 1, а у "
                "каждого трека свой код.")}},
        {"same code once with separators",
         [](Project& p) { p.tracks[1].isrc = "ru-a01-23-00001"; },
         {error("ISRC трека № 2 «ru-a01-23-00001» не подходит: " + ISRC_SHAPE),
          error("ISRC RUA012300001 трека № 2 «b.flac» повторяется: он уже есть у трека № 1, а у "
                "каждого трека свой код.")}},
        {"UPC-A with a valid check digit", [](Project& p) { p.release.upc = "036000291452"; }, {}},
        {"EAN-13 with a wrong check digit",
         [](Project& p) { p.release.upc = "4601234567890"; },
         {error("UPC/EAN «4601234567890» с ошибкой: последняя, контрольная цифра при этих первых "
                "цифрах должна быть 3, а не 0.")}},
        {"UPC-A with a wrong check digit",
         [](Project& p) { p.release.upc = "036000291459"; },
         {error("UPC/EAN «036000291459» с ошибкой: последняя, контрольная цифра при этих первых "
                "цифрах должна быть 2, а не 9.")}},
        {"UPC of 11 digits",
         [](Project& p) { p.release.upc = "03600029145"; },
         {error("UPC/EAN «03600029145» не подходит: нужно 12 цифр (UPC) или 13 цифр (EAN) без "
                "пробелов и дефисов.")}},
        {"UPC with a hyphen",
         [](Project& p) { p.release.upc = "460123-456789"; },
         {error("UPC/EAN «460123-456789» не подходит: нужно 12 цифр (UPC) или 13 цифр (EAN) без "
                "пробелов и дефисов.")}},
        {"empty UPC is left to the missing-code warning",
         [](Project& p) { p.release.upc = ""; },
         {}},
    };
    for (const Case& c : cases) {
        Project project = clean();
        c.change(project);
        EXPECT_EQ(findings(project), c.expected) << c.name;
    }
}

TEST_F(ReleaseChecks, EveryRepeatAfterTheFirstIsOneError) {
    Project project = clean();
    project.tracks.push_back(track(3, QStringLiteral("c.flac")));
    project.tracks.push_back(track(4, QStringLiteral("d.flac")));
    project.tracks[2].isrc = project.tracks[0].isrc;
    project.tracks[3].isrc = project.tracks[0].isrc;
    // Each repeat names its own track.
    const auto repeat = [](const char* track) {
        return error(std::string("ISRC RUA012300001 ") + track +
                     " повторяется: он уже есть у трека № 1, а у каждого трека свой код.");
    };
    EXPECT_EQ(findings(project), (std::vector<Finding>{repeat("трека № 3 «c.flac»"),
                                                       repeat("трека № 4 «d.flac»")}));
}

TEST_F(ReleaseChecks, LossySourcesEncodedAgain) {
    struct Source {
        const char* name;
        const char* format;  // as the probe reports it
        const char* shown;   // as the message names it
    };
    const Source lossy[] = {{"s.mp3", "MP3", "MP3"},
                            {"s.m4a", "AAC", "AAC"},
                            {"s.ogg", "VORBIS", "Vorbis"},
                            {"s.opus", "OPUS", "Opus"},
                            // the tag library's fallback names only the container
                            {"t.m4a", "M4A", "M4A"},
                            {"t.ogg", "OGG", "OGG"}};
    const OutputFormat lossy_outputs[] = {OutputFormat::MP3, OutputFormat::M4A, OutputFormat::OGG,
                                          OutputFormat::OPUS};
    for (const Source& s : lossy) {
        const auto project_for = [&](OutputFormat format) {
            Project project = clean();
            project.tracks = {track(1, QString::fromLatin1(s.name), QString::fromLatin1(s.format))};
            project.output_format = format;
            return project;
        };
        const std::string head = std::string("Трек № 1 («") + s.name + "»): исходник ";
        for (const OutputFormat output : lossy_outputs) {
            EXPECT_EQ(findings(project_for(output)),
                      std::vector<Finding>{warning(
                          head + "уже сжат с потерями (" + s.shown + "), формат «" +
                          display_text(output).toStdString() +
                          "» закодирует его второй раз — качество станет хуже. Выберите «Как в "
                          "исходнике — без перекодирования» или исходник без потерь.")})
                << s.name << " -> " << display_text(output).toStdString();
        }
        EXPECT_EQ(findings(project_for(OutputFormat::FLAC)),
                  std::vector<Finding>{
                      warning(head + "сжат с потерями (" + s.shown +
                              "); перевод в «FLAC — без потерь» не вернёт потерянное качество, а "
                              "дистрибьютор может отметить такой файл как ненастоящий lossless.")})
            << s.name << " -> FLAC";
        EXPECT_EQ(findings(project_for(OutputFormat::SOURCE)), std::vector<Finding>{}) << s.name;
        Project untagged = project_for(OutputFormat::MP3);
        untagged.tagged_pack = false;
        EXPECT_EQ(findings(untagged), std::vector<Finding>{}) << s.name << " without ready files";
    }

    // Lossless sources, also inside containers that usually hold lossy audio.
    const Source lossless[] = {{"w.wav", "PCM_S24LE", ""},
                               {"a.m4a", "ALAC", ""},
                               {"f.ogg", "FLAC", ""},
                               {"f.flac", "FLAC", ""}};
    for (const Source& s : lossless) {
        for (const OutputFormat output : {OutputFormat::MP3, OutputFormat::FLAC}) {
            Project project = clean();
            project.tracks = {track(1, QString::fromLatin1(s.name), QString::fromLatin1(s.format))};
            project.output_format = output;
            EXPECT_EQ(findings(project), std::vector<Finding>{}) << s.name;
        }
    }
}

TEST_F(ReleaseChecks, AudioResultsGiveDamageAndPeakFindings) {
    AudioCheck damaged;
    damaged.damaged = true;
    damaged.problem = QStringLiteral("Файл кончается раньше, чем положено: он обрезан.");
    AudioCheck hot;
    hot.integrated_lufs = -8.0;
    hot.true_peak_dbtp = -0.9;
    AudioCheck at_limit;
    at_limit.true_peak_dbtp = -1.0;
    AudioCheck damaged_and_hot = damaged;
    damaged_and_hot.true_peak_dbtp = 0.5;

    const Finding cut = error(
        "Файл трека № 1 «a.flac» повреждён. Файл кончается раньше, чем "
        "положено: он обрезан.");
    const Finding peak = warning(
        "Трек № 2 («b.flac»): истинный пик \u22120.9 dBTP выше \u22121.0 dBTP — при сжатии на "
        "площадках звук может исказиться. Оставьте запас: пик не выше \u22121.0 dBTP.");
    struct Case {
        const char* name;
        AudioChecks audio;
        std::vector<Finding> expected;
    };
    const Case cases[] = {
        {"nothing checked yet", {}, {}},
        {"valid files", {{0, AudioCheck{}}, {1, at_limit}}, {}},
        {"damaged first track", {{0, damaged}}, {cut}},
        {"hot second track", {{1, hot}}, {peak}},
        {"damage hides the peak", {{0, damaged_and_hot}, {1, hot}}, {cut, peak}},
    };
    for (const Case& c : cases) EXPECT_EQ(findings(clean(), c.audio), c.expected) << c.name;
}

TEST_F(ReleaseChecks, NewFindingsComeAfterEveryBasicCheckGroupedByCategory) {
    Project project = clean();
    project.release.upc = QStringLiteral("4601234567890");
    project.tracks[0].isrc.clear();
    project.tracks[1].isrc = QStringLiteral("bad");
    AudioCheck damaged;
    damaged.damaged = true;
    damaged.problem = QStringLiteral("Файл не найден.");
    const AudioChecks audio{{1, damaged}};

    const std::vector<RuledIssue> all = ruled_build_findings(project, false, audio);
    EXPECT_EQ(std::vector<Issue>(all.begin(), all.end()), build_findings(project, false, audio));
    const std::vector<RuledIssue> basic{
        RuledIssue(QStringLiteral("warning"), QStringLiteral("У трека № 1 не указан ISRC."),
                   QString(), QString(), 1),
        RuledIssue(QStringLiteral("error"),
                   QStringLiteral("Для универсального релизного пакета добавьте обложку."),
                   QStringLiteral("cover"), QString(), std::nullopt),
    };
    ASSERT_GT(all.size(), basic.size());
    EXPECT_EQ(std::vector<RuledIssue>(all.begin(), all.begin() + 2), basic);
    const std::vector<RuledIssue> extra(all.begin() + 2, all.end());
    EXPECT_EQ(extra, extra_project_findings(project, audio));

    // The identifiers are metadata and come before the damaged audio.
    std::vector<std::string> mine;
    for (const RuledIssue& issue : extra) {
        if (issue.rule == QLatin1String("isrc-format") ||
            issue.rule == QLatin1String("upc-check-digit") ||
            issue.rule == QLatin1String("aud-damaged")) {
            mine.push_back(issue.message.toStdString());
            EXPECT_EQ(issue.track, issue.rule == QLatin1String("upc-check-digit")
                                       ? std::nullopt
                                       : std::optional<int>(2));
        }
    }
    ASSERT_EQ(mine.size(), 3u);
    EXPECT_EQ(mine[0].rfind("ISRC трека № 2 «bad»", 0), 0u);
    EXPECT_EQ(mine[1].rfind("UPC/EAN «4601234567890» с ошибкой", 0), 0u);
    EXPECT_EQ(mine[2], "Файл трека № 2 «b.flac» повреждён. Файл не найден.");
}

TEST(Loudness, CellTurnDownsAndDetails) {
    EXPECT_EQ(db_text(-9.84), QStringLiteral("\u22129.8"));
    EXPECT_EQ(db_text(-0.04), QStringLiteral("0.0"));

    AudioCheck loud;
    loud.integrated_lufs = -9.8;
    loud.loudness_range_lu = 6.1;
    loud.true_peak_dbtp = -0.2;
    EXPECT_EQ(loudness_cell(loud), QStringLiteral("\u22129.8 LUFS · \u22120.2 dBTP"));
    AudioCheck silent;
    silent.integrated_lufs = -70.0;
    EXPECT_EQ(loudness_cell(silent), QStringLiteral("\u221270.0 LUFS · — dBTP"));
    EXPECT_EQ(loudness_cell(AudioCheck{}), QStringLiteral("— LUFS · — dBTP"));

    const std::vector<TurnDown> downs = streaming_turn_downs(-9.8);
    ASSERT_EQ(downs.size(), 4u);
    EXPECT_EQ(downs[0].service, QStringLiteral("Spotify"));
    EXPECT_NEAR(downs[0].turn_down_db, 4.2, 1e-9);
    EXPECT_EQ(downs[3].service, QStringLiteral("Apple Music"));
    EXPECT_NEAR(downs[3].turn_down_db, 6.2, 1e-9);
    for (const TurnDown& quiet : streaming_turn_downs(-20.0)) EXPECT_EQ(quiet.turn_down_db, 0.0);

    EXPECT_EQ(loudness_details(loud),
              (QStringList{
                  QStringLiteral("Громкость: \u22129.8 LUFS, диапазон 6.1 LU, истинный пик "
                                 "\u22120.2 dBTP"),
                  QStringLiteral("Spotify (\u221214.0 LUFS): тише на 4.2 дБ"),
                  QStringLiteral("YouTube (\u221214.0 LUFS): тише на 4.2 дБ"),
                  QStringLiteral("Tidal (\u221214.0 LUFS): тише на 4.2 дБ"),
                  QStringLiteral("Apple Music (\u221216.0 LUFS): тише на 6.2 дБ"),
              }));
    AudioCheck quiet;
    quiet.integrated_lufs = -15.0;
    EXPECT_EQ(loudness_details(quiet).at(1),
              QStringLiteral("Spotify (\u221214.0 LUFS): не приглушает"));
    EXPECT_EQ(loudness_details(quiet).at(4),
              QStringLiteral("Apple Music (\u221216.0 LUFS): тише на 1.0 дБ"));
    EXPECT_TRUE(loudness_details(AudioCheck{}).isEmpty());
}

}  // namespace
}  // namespace vornax

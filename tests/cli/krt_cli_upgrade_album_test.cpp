#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

#include "support/fixtures.h"
#include "vornax_music/platform/json_text.h"
#include "vornax_music/platform/tool_run.h"
#include "vornax_music/services/project_io.h"
#include "vornax_music/services/upgrade/album_plan.h"

namespace vornax {
namespace {

using test::TempDir;

ToolResult krt_cli(const QStringList& arguments) {
    return run_tool(QStringLiteral(KRT_CLI_PATH), arguments, 300.0,
                    QStringLiteral("krt-cli did not finish"));
}

// What `upgrade-album --plan` must print for these tracks.
QString expected_album_plan(const std::vector<upgrade::AlbumTrack>& tracks,
                            upgrade::GenreProfile profile, upgrade::Intensity intensity) {
    return json_text(
               upgrade::build_album_plan(upgrade::AlbumAnalyzer().analyze(tracks), profile,
                                         intensity)
                   .to_dict()) +
           QLatin1Char('\n');
}

TEST(KrtCliUpgradeAlbumTest, PlanOfFilesOrOfTheReleasesTracks) {
    TempDir dir;
    const QString first = dir.file(QStringLiteral("01 громко.wav"));
    const QString second = dir.file(QStringLiteral("02 тихо.flac"));
    test::make_noise_track(first, 4.0, 0.0, 5);
    test::make_noise_track(second, 5.0, 6.0, 6);

    const ToolResult files =
        krt_cli({QStringLiteral("upgrade-album"), QStringLiteral("--plan"), first, second,
                 QStringLiteral("--profile"), QStringLiteral("rock"), QStringLiteral("--intensity"),
                 QStringLiteral("Плотно")});
    ASSERT_EQ(files.exit_code, 0) << files.std_err.toStdString();
    EXPECT_EQ(files.std_out,
              expected_album_plan({{QStringLiteral("01 громко.wav"), first},
                                   {QStringLiteral("02 тихо.flac"), second}},
                                  upgrade::GenreProfile::ROCK, upgrade::Intensity::DENSE));
    EXPECT_TRUE(files.std_err.contains(QStringLiteral("Проанализировано треков: 2 из 2")));

    // The release's tracks in its order, named by their titles.
    Project project;
    project.release.artist = QStringLiteral("Анна");
    project.release.title = QStringLiteral("Альбом");
    Track a(second, 1);
    a.title = QStringLiteral("Баллада");
    Track b(first, 2);
    project.tracks = {a, b};
    const QString project_path = dir.file(QStringLiteral("p.krt.json"));
    save_project(project, project_path);
    const ToolResult released = krt_cli({QStringLiteral("upgrade-album"),
                                         QStringLiteral("--project"), project_path,
                                         QStringLiteral("--plan")});
    ASSERT_EQ(released.exit_code, 0) << released.std_err.toStdString();
    EXPECT_EQ(released.std_out,
              expected_album_plan({{QStringLiteral("Баллада"), second},
                                   {QStringLiteral("01 громко.wav"), first}},
                                  upgrade::GenreProfile::AUTO, upgrade::Intensity::STANDARD));
}

TEST(KrtCliUpgradeAlbumTest, RefusalsAndHelp) {
    TempDir dir;
    const QString tone = dir.file(QStringLiteral("tone.wav"));
    test::make_tone(tone, 1.0);
    struct Case {
        QStringList arguments;
        int exit_code;
        const char* says;
    };
    const std::vector<Case> cases = {
        {{tone}, 2, "Укажите либо --plan, либо выходную папку"},
        {{QStringLiteral("--plan"), tone, QStringLiteral("--output"), dir.path()}, 2,
         "Укажите либо --plan, либо выходную папку"},
        {{tone, QStringLiteral("--output"), dir.path(), QStringLiteral("--formats"),
          QStringLiteral("mp3"), QStringLiteral("--artist"), QStringLiteral("Анна")},
         1, "Для публикационного MP3"},
        {{tone, QStringLiteral("--output"), dir.path()}, 1, "Укажите название и исполнителя."},
        {{tone, QStringLiteral("--output"), dir.path(), QStringLiteral("--formats"),
          QStringLiteral("ogg")},
         2, "Неизвестный формат: ogg"},
        {{QStringLiteral("--plan")}, 2, "Укажите либо аудиофайлы, либо --project"},
        {{QStringLiteral("--plan"), tone, QStringLiteral("--project"), tone}, 2,
         "Укажите либо аудиофайлы, либо --project"},
        {{QStringLiteral("--plan"), tone, QStringLiteral("--intensity"), QStringLiteral("max")},
         2, "max"},
        {{QStringLiteral("--plan"), tone, dir.file(QStringLiteral("нет.wav"))}, 1,
         "InvalidInputError: Файл не найден"},
    };
    for (const Case& c : cases) {
        const ToolResult result = krt_cli(QStringList{QStringLiteral("upgrade-album")} + c.arguments);
        EXPECT_EQ(result.exit_code, c.exit_code) << c.arguments.join(u' ').toStdString();
        EXPECT_TRUE(result.std_err.contains(QString::fromUtf8(c.says)))
            << result.std_err.toStdString();
        EXPECT_TRUE(result.std_out.isEmpty());
        // Refused before anything is written.
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                  QStringList{QStringLiteral("tone.wav")});
    }
    const ToolResult help = krt_cli({QStringLiteral("upgrade-album"), QStringLiteral("--help")});
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_TRUE(help.std_out.startsWith(QStringLiteral("Использование: krt-cli upgrade-album")));
    // The general help lists it with its summary set apart from the longest name too.
    EXPECT_TRUE(krt_cli({QStringLiteral("--help")})
                    .std_out.contains(QStringLiteral("  upgrade-album  улучшить")));
    // "upgrade --album" still names the album tag of a single track.
    EXPECT_TRUE(krt_cli({QStringLiteral("upgrade"), QStringLiteral("--help")})
                    .std_out.contains(QStringLiteral("--album АЛЬБОМ")));
}

TEST(KrtCliUpgradeAlbumTest, ExportKeepsTheTracksApartAndReportsTheAlbum) {
    TempDir dir;
    TempDir out;
    const QString first = dir.file(QStringLiteral("a.wav"));
    const QString second = dir.file(QStringLiteral("b.wav"));
    test::make_noise_track(first, 4.0, 0.0, 7);
    test::make_noise_track(second, 5.0, 5.0, 8);
    const ToolResult run = krt_cli(
        {QStringLiteral("upgrade-album"), first, second, QStringLiteral("--output"), out.path(),
         QStringLiteral("--formats"), QStringLiteral("wav24"), QStringLiteral("--artist"),
         QStringLiteral("Анна"), QStringLiteral("--album"), QStringLiteral("Пластинка")});
    ASSERT_EQ(run.exit_code, 0) << run.std_err.toStdString();
    const QString root = QDir(out.path()).filePath(QStringLiteral("Анна - Пластинка — KR-T Album Upgrade"));
    EXPECT_EQ(run.std_out, QDir::toNativeSeparators(root) + QLatin1Char('\n'));
    EXPECT_EQ(QDir(root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              (QStringList{QStringLiteral("album-report.json"),
                           QStringLiteral("Анна - a — KR-T Upgrade"),
                           QStringLiteral("Анна - b — KR-T Upgrade")}));
    for (const char* track : {"Анна - a — KR-T Upgrade", "Анна - b — KR-T Upgrade"}) {
        EXPECT_TRUE(QFileInfo::exists(QDir(root).filePath(QString::fromUtf8(track) +
                                                          QStringLiteral("/processing-report.json"))))
            << track;
    }
    const Json report = Json::parse(test::read_all(QDir(root).filePath(QStringLiteral("album-report.json"))));
    ASSERT_EQ(report["tracks"].size(), 2u);
    const Json& a = report["tracks"][0];
    const Json& b = report["tracks"][1];
    const double before = a["before"]["integrated_lufs"].get<double>() -
                          b["before"]["integrated_lufs"].get<double>();
    const double after = a["after"]["integrated_lufs"].get<double>() -
                         b["after"]["integrated_lufs"].get<double>();
    EXPECT_GT(before, 3.0);
    EXPECT_NEAR(after, before, 0.5);
    // One gain for both: the album moved by it.
    EXPECT_NEAR(report["album_after"]["integrated_lufs"].get<double>() -
                    report["album_before"]["integrated_lufs"].get<double>(),
                report["gain_db"].get<double>(), 0.5);
}

// A single track's plan is what it was before albums were planned: `plan` output recorded then,
// for a plan that reaches no target and for a loud master.
TEST(KrtCliUpgradeAlbumTest, SingleTrackPlanIsUnchanged) {
    const char* const analysis = R"({
  "sample_rate": 44100, "bit_depth": 16, "channels": 2, "duration": 180.0,
  "integrated_lufs": -20.0, "loudness_range": 8.0, "sample_peak_db": -3.5, "true_peak_db": -3.0,
  "rms_db": -24.0, "crest_factor_db": 12.0, "dc_offset": 0.0, "noise_floor_db": -70.0,
  "low_band_relative_db": -10.0, "clipping_peak_count": 0, "nan_count": 0, "inf_count": 0,
  "stereo_correlation": null, "statuses": {"Низ": "чистый"},
  "warnings": ["Корреляция каналов не применяется автоматически: текущий FFmpeg-анализ не даёт достаточно устойчивой оценки для всего музыкального материала."]
})";
    const char* const loud = R"({
  "sample_rate": 44100, "bit_depth": 16, "channels": 2, "duration": 180.0,
  "integrated_lufs": -7.0, "loudness_range": 3.0, "sample_peak_db": 0.0, "true_peak_db": 0.5,
  "rms_db": -5.0, "crest_factor_db": 5.0, "dc_offset": 0.0, "noise_floor_db": -70.0,
  "low_band_relative_db": -10.0, "clipping_peak_count": 0, "nan_count": 0, "inf_count": 0,
  "stereo_correlation": null, "statuses": {"Низ": "чистый"},
  "warnings": ["Корреляция каналов не применяется автоматически: текущий FFmpeg-анализ не даёт достаточно устойчивой оценки для всего музыкального материала."]
})";
    struct Case {
        const char* analysis;
        QStringList options;
        const char* printed;
    };
    const std::vector<Case> cases = {
        {analysis, {QStringLiteral("--profile"), QStringLiteral("rock")}, R"golden({
  "plan": {
    "profile": "Рок / панк",
    "intensity": "Стандарт",
    "target_lufs": -12.0,
    "true_peak_db": -1.0,
    "modules": [
      {
        "module_id": "cleanup",
        "title": "Очистка",
        "state": "bypassed",
        "reason": "Проблема не подтверждена анализом",
        "filters": [],
        "parameters": {}
      },
      {
        "module_id": "clean_low",
        "title": "Чистый низ",
        "state": "applied",
        "reason": "Инфраниз удаляется безопасно; низкие середины ограничены профилем",
        "filters": [
          "highpass=f=28:p=2",
          "equalizer=f=260:t=q:w=1.1:g=-1.20"
        ],
        "parameters": {
          "highpass_hz": 28,
          "mud_gain_db": -1.2
        }
      },
      {
        "module_id": "tone",
        "title": "Тональный баланс",
        "state": "bypassed",
        "reason": "Анализ не подтвердил необходимость усиления низа",
        "filters": [],
        "parameters": {
          "low_shelf_gain_db": 0.0
        }
      },
      {
        "module_id": "density",
        "title": "Плотность",
        "state": "applied",
        "reason": "Мягкая адаптивная компрессия с ограниченной интенсивностью",
        "filters": [
          "acompressor=threshold=0.125893:ratio=2.00:attack=18.0:release=140.0:makeup=1.05925:knee=2.828"
        ],
        "parameters": {
          "ratio": 2.0,
          "threshold_db": -18.0,
          "makeup_db": 0.5,
          "preserve_transients": true
        }
      },
      {
        "module_id": "clarity",
        "title": "Ясность",
        "state": "applied",
        "reason": "Осторожная коррекция presence без экстремального усиления",
        "filters": [
          "equalizer=f=3500:t=q:w=0.9:g=0.90"
        ],
        "parameters": {
          "presence_gain_db": 0.9
        }
      },
      {
        "module_id": "stereo",
        "title": "Стерео",
        "state": "bypassed",
        "reason": "Надёжная корреляция не подтверждена: ширина оставлена без изменений",
        "filters": [],
        "parameters": {}
      },
      {
        "module_id": "loudness",
        "title": "Громкость",
        "state": "applied",
        "reason": "EBU R128-измерение и постоянное усиление без изменения динамики",
        "filters": [],
        "parameters": {
          "input_lufs": -20.0,
          "requested_target_lufs": -12.0,
          "true_peak_db": -1.0,
          "target_lufs": -12.0
        }
      },
      {
        "module_id": "peak_protection",
        "title": "Защита пиков",
        "state": "applied",
        "reason": "True-peak ceiling и защитный limiter без постоянного сжатия",
        "filters": [],
        "parameters": {
          "ceiling_db": -1.0,
          "ceiling_linear": 0.8912509381337456
        }
      }
    ],
    "warnings": [
      "Корреляция каналов не применяется автоматически: текущий FFmpeg-анализ не даёт достаточно устойчивой оценки для всего музыкального материала.",
      "Цель -12.0 LUFS недостижима без сжатия пиков: приоритет отдан сохранению динамики и безопасному true peak."
    ]
  },
  "filters": [
    "highpass=f=28:p=2",
    "equalizer=f=260:t=q:w=1.1:g=-1.20",
    "acompressor=threshold=0.125893:ratio=2.00:attack=18.0:release=140.0:makeup=1.05925:knee=2.828",
    "equalizer=f=3500:t=q:w=0.9:g=0.90"
  ]
}
)golden"},
        {loud, {QStringLiteral("--intensity"), QStringLiteral("dense")}, R"golden({
  "plan": {
    "profile": "Авто",
    "intensity": "Плотно",
    "target_lufs": -9.0,
    "true_peak_db": -1.0,
    "modules": [
      {
        "module_id": "cleanup",
        "title": "Очистка",
        "state": "bypassed",
        "reason": "Проблема не подтверждена анализом",
        "filters": [],
        "parameters": {}
      },
      {
        "module_id": "clean_low",
        "title": "Чистый низ",
        "state": "applied",
        "reason": "Инфраниз удаляется безопасно; низкие середины ограничены профилем",
        "filters": [
          "highpass=f=25:p=2",
          "equalizer=f=260:t=q:w=1.1:g=-0.78"
        ],
        "parameters": {
          "highpass_hz": 25,
          "mud_gain_db": -0.78
        }
      },
      {
        "module_id": "tone",
        "title": "Тональный баланс",
        "state": "bypassed",
        "reason": "Анализ не подтвердил необходимость усиления низа",
        "filters": [],
        "parameters": {
          "low_shelf_gain_db": 0.0
        }
      },
      {
        "module_id": "density",
        "title": "Плотность",
        "state": "warning",
        "reason": "Исходник уже сильно сжат — дополнительная компрессия отключена",
        "filters": [],
        "parameters": {}
      },
      {
        "module_id": "clarity",
        "title": "Ясность",
        "state": "applied",
        "reason": "Осторожная коррекция presence без экстремального усиления",
        "filters": [
          "equalizer=f=3500:t=q:w=0.9:g=0.52"
        ],
        "parameters": {
          "presence_gain_db": 0.52
        }
      },
      {
        "module_id": "stereo",
        "title": "Стерео",
        "state": "bypassed",
        "reason": "Надёжная корреляция не подтверждена: ширина оставлена без изменений",
        "filters": [],
        "parameters": {}
      },
      {
        "module_id": "loudness",
        "title": "Громкость",
        "state": "applied",
        "reason": "EBU R128-измерение и постоянное усиление без изменения динамики",
        "filters": [],
        "parameters": {
          "input_lufs": -7.0,
          "requested_target_lufs": -9.0,
          "true_peak_db": -1.0,
          "target_lufs": -9.0
        }
      },
      {
        "module_id": "peak_protection",
        "title": "Защита пиков",
        "state": "applied",
        "reason": "True-peak ceiling и защитный limiter без постоянного сжатия",
        "filters": [],
        "parameters": {
          "ceiling_db": -1.0,
          "ceiling_linear": 0.8912509381337456
        }
      }
    ],
    "warnings": [
      "Корреляция каналов не применяется автоматически: текущий FFmpeg-анализ не даёт достаточно устойчивой оценки для всего музыкального материала.",
      "Исходник уже имеет плотную динамику. Дополнительная компрессия отключена; изменения будут деликатными, чтобы не испортить готовый мастер.",
      "Исходник уже громкий или пережат: агрессивное увеличение громкости отключено."
    ]
  },
  "filters": [
    "highpass=f=25:p=2",
    "equalizer=f=260:t=q:w=1.1:g=-0.78",
    "equalizer=f=3500:t=q:w=0.9:g=0.52"
  ]
}
)golden"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        const QString path = dir.file(QStringLiteral("analysis.json"));
        test::write_bytes(path, QByteArray(c.analysis));
        const ToolResult result = krt_cli(
            QStringList{QStringLiteral("plan"), QStringLiteral("--analysis"), path} + c.options);
        EXPECT_EQ(result.exit_code, 0) << result.std_err.toStdString();
        EXPECT_EQ(result.std_out, QString::fromUtf8(c.printed)) << c.options.join(u' ').toStdString();
    }
}

}  // namespace
}  // namespace vornax

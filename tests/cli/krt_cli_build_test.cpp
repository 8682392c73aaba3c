#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>
#include <algorithm>
#include <limits>

#include "support/fixtures.h"
#include "vornax_music/domain/models.h"
#include "vornax_music/domain/store_rules.h"
#include "vornax_music/platform/json_text.h"
#include "vornax_music/services/accepted_findings.h"
#include "vornax_music/services/build_request.h"
#include "vornax_music/services/project_io.h"
#include "vornax_music/services/release_staging.h"

#ifndef Q_OS_WIN
#include <csignal>
#endif

namespace vornax {
namespace {

using test::TempDir;

struct CliRun {
    int exit_code = -1;
    QString out;
    QString err;
};

CliRun run_cli(const QStringList& arguments, const QString& working_dir = QString()) {
    QProcess process;
    if (!working_dir.isEmpty()) process.setWorkingDirectory(working_dir);
    process.start(QStringLiteral(KRT_CLI_PATH), arguments);
    EXPECT_TRUE(process.waitForFinished(300000)) << "krt-cli did not finish";
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
}

using vornax::test::read_all;

// A saved project with tracks of `seconds` (one by default), one per source format given.
struct SavedProject {
    TempDir sources;
    TempDir output;
    Project project;
    QString file;

    explicit SavedProject(const QStringList& extensions, bool cover, double seconds = 1.0) {
        project.release.artist = QStringLiteral("Анна");
        project.release.title = QStringLiteral("Дождь");
        project.release.release_date = QDate(2024, 3, 1);
        project.release.upc = QStringLiteral("0123456789012");
        project.profile = cover ? ValidationProfile::UNIVERSAL : ValidationProfile::LOCAL;
        project.output_dir = output.path();
        project.output_format = OutputFormat::MP3;
        int number = 0;
        for (const QString& extension : extensions) {
            ++number;
            const QString source =
                sources.file(QStringLiteral("src%1.%2").arg(number).arg(extension));
            test::make_tone(source, seconds, 44100, 2, {}, 200.0 + 60 * number);
            Track track(source, number);
            track.title = QStringLiteral("Трек %1").arg(number);
            track.artist = QStringLiteral("Анна");
            track.isrc = QStringLiteral("RUA01230000%1").arg(number);
            project.tracks.push_back(track);
        }
        if (cover) {
            const QString image = sources.file(QStringLiteral("cover.png"));
            test::run_ffmpeg(
                {"-f", "lavfi", "-i", "color=c=0x884422:s=500x500", "-frames:v", "1", image});
            project.cover_source = image;
        }
        save();
    }

    void save() {
        file = sources.file(QStringLiteral("KR-T_PROJECT.krt.json"));
        save_project(project, file);
    }
};

TEST(KrtCliBuild, FiveMixedSourcesWithCoverGiveAFolderThatChecksOut) {
    SavedProject saved({"wav", "flac", "mp3", "m4a", "ogg"}, true);
    TempDir elsewhere;
    // One worker, so the progress lines name the tracks in their order.
    test::EnvOverride one_worker("KRT_JOBS", QByteArray("1"));
    const CliRun run = run_cli({"build", saved.file, "--output", elsewhere.path()});
    ASSERT_EQ(run.exit_code, 0) << run.err.toStdString();

    const QString root = QDir(elsewhere.path()).filePath(QStringLiteral("Анна - Дождь (2024)"));
    EXPECT_EQ(run.out, QDir::toNativeSeparators(root) + QLatin1Char('\n'));
    EXPECT_EQ(QDir(saved.output.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList{});  // --output replaced the project's folder
    // Standard error is no terminal here: plain progress lines.
    EXPECT_EQ(run.err, QStringLiteral("17% · 01 - Анна - Трек 1.mp3\n"
                                      "34% · 02 - Анна - Трек 2.mp3\n"
                                      "51% · 03 - Анна - Трек 3.mp3\n"
                                      "68% · 04 - Анна - Трек 4.mp3\n"
                                      "85% · 05 - Анна - Трек 5.mp3\n"
                                      "100% · Готово\n"));

    QProcess sha256sum;
    sha256sum.setWorkingDirectory(root);
    sha256sum.start(QStringLiteral("sha256sum"),
                    {QStringLiteral("-c"), QStringLiteral("04_METADATA/checksums.sha256")});
    ASSERT_TRUE(sha256sum.waitForFinished(60000));
    const QString checked = QString::fromUtf8(sha256sum.readAllStandardOutput());
    EXPECT_EQ(sha256sum.exitCode(), 0) << checked.toStdString();
    EXPECT_EQ(checked.count(QStringLiteral(": OK\n")), 14) << checked.toStdString();

    const Json report = Json::parse(
        read_all(QDir(root).filePath(QStringLiteral("04_METADATA/output-verification.json"))));
    EXPECT_EQ(report["all_ok"], true);
    ASSERT_EQ(report["files"].size(), 5u);
    for (const Json& file : report["files"]) {
        EXPECT_EQ(file["cover_embedded"], true) << file["path"];
        EXPECT_EQ(file["checks"]["technical"]["mp3_320_cbr_compatible"], true) << file["path"];
    }
    // The lossy sources encoded again are warned about in the report (the saved project holds no
    // probed codec, so the extension names it).
    const QString html = QString::fromUtf8(
        read_all(QDir(root).filePath(QStringLiteral("04_METADATA/validation_report.html"))));
    for (const char* lossy : {"3 («src3.mp3»): исходник уже сжат с потерями (MP3)",
                              "4 («src4.m4a»): исходник уже сжат с потерями (M4A)",
                              "5 («src5.ogg»): исходник уже сжат с потерями (OGG)"}) {
        EXPECT_TRUE(
            html.contains(QStringLiteral("<li class='warning'>Трек № ") + QString::fromUtf8(lossy)))
            << lossy;
    }
    EXPECT_EQ(
        read_all(QDir(root).filePath(QStringLiteral("04_METADATA/vk-control-report.json"))),
        read_all(QDir(root).filePath(QStringLiteral("04_METADATA/output-verification.json"))));
}

// The report's «Требования площадок» takes the marks the window keeps beside the project: a
// finding marked «Это верно» is listed apart as such, not among the open ones.
TEST(KrtCliBuild, ReportListsTheFindingsMarkedRightApart) {
    SavedProject saved({"wav"}, false);
    const std::vector<RuledIssue> findings = ruled_build_findings(saved.project, false);
    const auto composer = std::find_if(findings.begin(), findings.end(), [](const RuledIssue& f) {
        return f.rule == QLatin1String("art-composer-missing");
    });
    ASSERT_NE(composer, findings.end());
    save_accepted_findings(saved.file, findings, {finding_key(*composer)});

    const CliRun run = run_cli({"build", saved.file});
    ASSERT_EQ(run.exit_code, 0) << run.err.toStdString();
    const QString html = QString::fromUtf8(read_all(QDir(run.out.trimmed())
                                                        .filePath(QStringLiteral(
                                                            "04_METADATA/validation_report.html"))));
    const QString marked = QStringLiteral("<li class='accepted'><b>Отмечено как верное</b> · ") +
                           composer->message + QStringLiteral("<br>");
    const qsizetype apart = html.indexOf(QStringLiteral("<h3>Отмечено как верное</h3>"));
    ASSERT_GT(apart, html.indexOf(QStringLiteral("<h2>Требования площадок</h2>"))) << html.toStdString();
    EXPECT_EQ(html.indexOf(marked), html.indexOf(QStringLiteral("<li"), apart));
    EXPECT_FALSE(html.contains(QStringLiteral("<b>Предупреждение</b> · ") + composer->message));
}

TEST(KrtCliBuild, ValidatePrintsEveryFindingAndFailsOnErrors) {
    SavedProject saved({"wav"}, false);
    saved.project.tracks[0].isrc.clear();
    saved.project.tracks[0].title.clear();
    saved.project.release.upc.clear();
    saved.save();
    // The basic checks come first with their texts; the store findings follow them.
    const CliRun bad = run_cli({"validate", saved.file});
    EXPECT_EQ(bad.exit_code, 1);
    EXPECT_TRUE(
        bad.out.startsWith(QStringLiteral("error: Укажите название трека № 1.\n"
                                          "warning: У трека № 1 не указан ISRC.\n"
                                          "warning: Не указан UPC/EAN.\n")))
        << bad.out.toStdString();

    saved.project.tracks[0].title = QStringLiteral("Есть");
    saved.save();
    const CliRun good = run_cli({"validate", saved.file});
    EXPECT_EQ(good.exit_code, 0) << good.out.toStdString();
    EXPECT_TRUE(
        good.out.startsWith(QStringLiteral("warning: У трека № 1 не указан ISRC.\n"
                                           "warning: Не указан UPC/EAN.\n")))
        << good.out.toStdString();
    EXPECT_FALSE(good.out.contains(QStringLiteral("error: ")));
    // A single titled unlike its track and without authors: the store rules say so.
    EXPECT_TRUE(good.out.contains(
        QStringLiteral("warning: Это сингл, поэтому название релиза должно совпадать")));
    EXPECT_TRUE(
        good.out.contains(QStringLiteral("warning: Трек № 1: не заполнено поле «Композитор».")));

    // A track whose file could not be read when it was added blocks, naming its number and file.
    saved.project.tracks[0].status = QStringLiteral("Ошибка: Не удалось прочитать аудиофайл.");
    saved.save();
    const CliRun unreadable = run_cli({"validate", saved.file});
    EXPECT_EQ(unreadable.exit_code, 1);
    EXPECT_TRUE(unreadable.out.contains(
        QStringLiteral("error: Трек № 1: аудиофайл «%1» не удалось прочитать. Уберите трек или "
                       "замените файл.\n")
            .arg(QDir::toNativeSeparators(saved.project.tracks[0].source))))
        << unreadable.out.toStdString();
    saved.project.tracks[0].status = QStringLiteral("Готов");

    // Cover findings follow the project's basic ones, before every further finding.
    const QString image = saved.sources.file(QStringLiteral("wide.png"));
    test::run_ffmpeg({"-f", "lavfi", "-i", "color=c=red:s=300x200", "-frames:v", "1", image});
    saved.project.cover_source = image;
    saved.project.profile = ValidationProfile::UNIVERSAL;
    saved.save();
    const CliRun with_cover = run_cli({"validate", saved.file});
    EXPECT_EQ(with_cover.exit_code, 0);
    EXPECT_TRUE(with_cover.out.startsWith(
        QStringLiteral("warning: У трека № 1 не указан ISRC.\n"
                       "warning: Не указан UPC/EAN.\n"
                       "warning: Обложка 300 × 200 будет вписана в квадрат без искажения.\n"
                       "warning: Обложка 300 × 200. Для универсального пакета рекомендуется не "
                       "менее 3000 × 3000; перед увеличением будет показано предупреждение.\n")))
        << with_cover.out.toStdString();
}

TEST(KrtCliBuild, ValidateJsonListsEveryFindingWithItsRule) {
    SavedProject saved({"wav", "wav"}, false);
    saved.project.release.label = QStringLiteral("www.anna.ru");
    saved.project.tracks[1].isrc.clear();
    saved.save();
    const CliRun run = run_cli({"validate", saved.file, "--json"});
    // A link in a text field is refused by every store: an error.
    EXPECT_EQ(run.exit_code, 1);
    const Json findings = Json::parse(run.out.toStdString());
    ASSERT_TRUE(findings.is_array());
    ASSERT_GT(findings.size(), 2u);
    // A basic finding about a track names the track, as the store findings do.
    EXPECT_EQ(findings[0], Json::parse(R"({"severity": "warning",
        "message": "У трека № 2 не указан ISRC.", "field": "", "rule": "", "track": 2,
        "stores": []})"));
    bool rules_started = false;
    bool link_found = false;
    for (const Json& finding : findings) {
        ASSERT_EQ(finding.size(), 6u) << finding.dump();
        const std::string rule = finding["rule"].get<std::string>();
        // Every finding with a rule comes after the basic ones.
        EXPECT_TRUE(!rules_started || !rule.empty()) << finding.dump();
        rules_started = rules_started || !rule.empty();
        if (rule == "tt-url-contact") {
            link_found = true;
            EXPECT_EQ(finding["severity"], "error");
            EXPECT_EQ(finding["field"], "label");
            EXPECT_TRUE(finding["track"].is_null());
            EXPECT_FALSE(finding["stores"].empty());
        }
    }
    EXPECT_TRUE(link_found) << run.out.toStdString();

    saved.project.release.label = QStringLiteral("Анна Петрова");
    saved.save();
    EXPECT_EQ(run_cli({"validate", saved.file, "--json"}).exit_code, 0);
}

TEST(KrtCliBuild, ValidateDecodesEverySourceAndPrintsLoudness) {
    SavedProject saved({"wav", "wav"}, false);
    // The second source keeps its header and loses every sample.
    const QString cut = saved.project.tracks[1].source;
    const QByteArray bytes = read_all(cut);
    test::write_bytes(cut, bytes.left(bytes.indexOf("data") + 8));

    const CliRun run = run_cli({"validate", saved.file, "--loudness"});
    EXPECT_EQ(run.exit_code, 1) << run.err.toStdString();
    const QStringList all = run.out.split(QLatin1Char('\n'));
    const QString damaged = QStringLiteral(
        "error: Файл трека № 2 «src2.wav» повреждён. Заголовок WAV "
        "обещает 1.0 с звука, а в файле только 0.0 с: файл обрезан.");
    EXPECT_TRUE(all.contains(damaged)) << run.out.toStdString();
    const qsizetype at = all.indexOf(QStringLiteral("Громкость:"));
    ASSERT_GT(at, 0) << run.out.toStdString();
    const QStringList lines = all.mid(at - 2);
    ASSERT_EQ(lines.size(), 11) << run.out.toStdString();
    EXPECT_EQ(lines[1], QString());
    EXPECT_EQ(lines[2], QStringLiteral("Громкость:"));
    // A tone peaking at −21.1 dBFS per channel.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^Трек № 1 «src1\\.wav»: \u22122[0-3]\\.\\d "
                                                  "LUFS · \u221221\\.[01] dBTP$"))
                    .match(lines[3])
                    .hasMatch())
        << lines[3].toStdString();
    EXPECT_TRUE(lines[4].startsWith(QStringLiteral("  Громкость: \u22122")))
        << lines[4].toStdString();
    EXPECT_EQ(lines.mid(5, 4),
              (QStringList{QStringLiteral("  Spotify (\u221214.0 LUFS): не приглушает"),
                           QStringLiteral("  YouTube (\u221214.0 LUFS): не приглушает"),
                           QStringLiteral("  Tidal (\u221214.0 LUFS): не приглушает"),
                           QStringLiteral("  Apple Music (\u221216.0 LUFS): не приглушает")}));
    EXPECT_EQ(lines[9], QStringLiteral("Трек № 2 «src2.wav»: громкость не измерена"));
    EXPECT_EQ(lines[10], QString());

    // The builder refuses the same project and publishes nothing. The sound track's delivery may
    // already have started beside the checks, so its progress lines may come before the failure.
    const CliRun build = run_cli({"build", saved.file});
    EXPECT_EQ(build.exit_code, 1);
    EXPECT_TRUE(build.err.endsWith(QLatin1Char('\n') + QStringLiteral("InvalidInputError: ") +
                                   damaged.mid(7) + QLatin1Char('\n')) ||
                build.err == QStringLiteral("InvalidInputError: ") + damaged.mid(7) +
                                 QLatin1Char('\n'))
        << build.err.toStdString();
    EXPECT_EQ(QDir(saved.output.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList{});
}

TEST(KrtCliBuild, NamesListsTheReadyFileNames) {
    SavedProject saved({"wav", "flac"}, false);
    saved.project.output_format = OutputFormat::SOURCE;
    saved.project.naming_template = QStringLiteral("{track:02} - {title}{version_suffix}.{ext}");
    saved.project.tracks[1].version = QStringLiteral("Remix");
    saved.save();
    const CliRun run = run_cli({"names", saved.file});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out, QStringLiteral("01 - Трек 1.wav\n02 - Трек 2 (Remix).flac\n"));
}

TEST(KrtCliBuild, FailuresAndMisuseHaveTheirExitStatuses) {
    SavedProject saved({"wav"}, false);
    saved.project.release.artist.clear();
    saved.save();
    const CliRun invalid = run_cli({"build", saved.file});
    EXPECT_EQ(invalid.exit_code, 1);
    EXPECT_EQ(invalid.out, QString());
    EXPECT_EQ(invalid.err, QStringLiteral("InvalidInputError: Укажите основного исполнителя.\n"));

    const CliRun missing = run_cli({"names", saved.sources.file(QStringLiteral("none.json"))});
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_TRUE(missing.err.startsWith(QStringLiteral("InvalidInputError: ")));

    for (const QStringList& arguments :
         {QStringList{}, QStringList{"unknown"}, QStringList{"build"},
          QStringList{"build", saved.file, "--bogus"}, QStringList{"names", "a", "b"}}) {
        EXPECT_EQ(run_cli(arguments).exit_code, 2) << arguments.join(' ').toStdString();
    }
    for (const char* command : {"build", "validate", "names"}) {
        const CliRun help = run_cli({QString::fromLatin1(command), "--help"});
        EXPECT_EQ(help.exit_code, 0);
        EXPECT_TRUE(help.out.startsWith(QStringLiteral("Использование: krt-cli ") +
                                        QString::fromLatin1(command)));
    }
}

TEST(KrtCliBuild, ControlCharactersFromUserTextNeverReachTheTerminal) {
    SavedProject saved({"wav"}, false);
    saved.project.release.artist.clear();
    saved.project.tracks[0].title = QStringLiteral("Эхо\x1b]0;title\x07\x1b[2J");
    saved.project.output_format = OutputFormat::SOURCE;
    saved.save();
    const CliRun names = run_cli({"names", saved.file});
    const CliRun missing =
        run_cli({"validate", saved.sources.file(QStringLiteral("a\x1b[31m\rb.json"))});
    for (const QString& text : {names.out, names.err, missing.out, missing.err}) {
        EXPECT_FALSE(text.contains(QChar(0x1b))) << text.toStdString();
        EXPECT_FALSE(text.contains(QChar(0x07))) << text.toStdString();
        EXPECT_FALSE(text.contains(QLatin1Char('\r'))) << text.toStdString();
    }
    EXPECT_TRUE(missing.err.contains(QStringLiteral("a\uFFFD[31m\uFFFDb.json")))
        << missing.err.toStdString();
}

#ifndef Q_OS_WIN
TEST(KrtCliBuild, CtrlCStopsTheBuildCleanly) {
    // Tracks long enough, and converted one at a time, that the build is still running when the
    // interrupt arrives after the first one.
    SavedProject saved({"wav", "wav", "wav", "wav"}, false, 20.0);
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("KRT_JOBS"), QStringLiteral("1"));
    process.setProcessEnvironment(environment);
    process.setReadChannel(QProcess::StandardError);  // waitForReadyRead watches this channel
    process.start(QStringLiteral(KRT_CLI_PATH), {QStringLiteral("build"), saved.file});
    ASSERT_TRUE(process.waitForStarted());
    // Interrupt once the first track is written.
    QByteArray err;
    while (!err.contains('\n') && process.waitForReadyRead(60000)) {
        err += process.readAllStandardError();
    }
    ASSERT_TRUE(err.startsWith("21% · ")) << err.toStdString();
    ASSERT_EQ(::kill(static_cast<pid_t>(process.processId()), SIGINT), 0);
    ASSERT_TRUE(process.waitForFinished(120000));
    err += process.readAllStandardError();
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 130) << err.toStdString();
    EXPECT_TRUE(err.contains("BuildCancelled: Сборка отменена пользователем.") ||
                err.contains("ProcessingError: Проверка результата отменена пользователем."))
        << err.toStdString();
    EXPECT_TRUE(process.readAllStandardOutput().isEmpty());
    QDirIterator it(saved.output.path(), QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    QStringList left;
    while (it.hasNext()) left << QDir(saved.output.path()).relativeFilePath(it.next());
    left.sort();
    // Only completed ready files may stay; no metadata, no partial file.
    for (const QString& path : left) {
        EXPECT_FALSE(path.contains(QStringLiteral(".vornax-part"))) << path.toStdString();
        EXPECT_FALSE(path.contains(QStringLiteral("04_METADATA"))) << path.toStdString();
    }
    EXPECT_LT(left.filter(QStringLiteral(".mp3")).size(), 4);
}

// Entries of `folder` whose names hold the staging mark.
QStringList staging_entries(const QString& folder) {
    return QDir(folder)
        .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)
        .filter(STAGING_MARK);
}

// Command lines of the running processes that name `path`.
QStringList processes_naming(const QString& path) {
    QStringList found;
    const QByteArray needle = QFile::encodeName(path);
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (!cmdline.open(QIODevice::ReadOnly)) continue;
        QByteArray line = cmdline.readAll();
        if (!line.contains(needle)) continue;
        found << QString::fromUtf8(line.replace('\0', ' '));
    }
    return found;
}

// True when `root` holds a whole release: its checksum list is there and every file checks out.
bool release_checks_out(const QString& root) {
    QProcess sha256sum;
    sha256sum.setWorkingDirectory(root);
    sha256sum.start(QStringLiteral("sha256sum"),
                    {QStringLiteral("--quiet"), QStringLiteral("-c"),
                     QStringLiteral("04_METADATA/checksums.sha256")});
    return sha256sum.waitForFinished(60000) && sha256sum.exitStatus() == QProcess::NormalExit &&
           sha256sum.exitCode() == 0;
}

// A build killed outright at any moment leaves no folder under the release's name (a kill that
// comes after the publishing rename leaves the whole release), validate names the staging folder
// it left, and the next build removes it and succeeds.
TEST(KrtCliBuild, AKilledBuildNeverLeavesAReleaseNamedFolder) {
    SavedProject saved({"wav", "flac"}, true);
    const QString release = QStringLiteral("Анна - Дождь (2024)");
    const QDir out(saved.output.path());
    // Every killed build starts with a cache of its own, so the checks are part of the build.
    const auto start_build = [&](QProcess& process, const QString& cache) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("KRT_CACHE_DIR"), cache);
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral(KRT_CLI_PATH), {QStringLiteral("build"), saved.file});
        return process.waitForStarted();
    };
    // How long a whole build takes here (the shorter of two, the first one loads everything).
    qint64 whole_ms = std::numeric_limits<qint64>::max();
    for (int timing = 0; timing < 2; ++timing) {
        TempDir cache;
        QProcess process;
        QElapsedTimer timer;
        timer.start();
        ASSERT_TRUE(start_build(process, cache.path()));
        ASSERT_TRUE(process.waitForFinished(120000));
        whole_ms = std::min(whole_ms, timer.elapsed());
        ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
        ASSERT_TRUE(QDir(out.filePath(release)).removeRecursively());
    }
    constexpr int RUNS = 24;
    int killed_unpublished = 0;
    bool validate_seen = false;
    // A build may run faster than the timed ones (the machine's load changes), so kills meant for
    // its end can come after it finished; the moments are then walked through again, up to twice,
    // until 20 kills landed before publishing.
    for (int run = 0; run < RUNS || (killed_unpublished < 20 && run < 2 * RUNS); ++run) {
        SCOPED_TRACE(run);
        TempDir cache;
        QProcess process;
        ASSERT_TRUE(start_build(process, cache.path()));
        QThread::msleep(static_cast<unsigned long>(whole_ms * (run % RUNS) / RUNS));
        if (process.state() == QProcess::Running) {
            ASSERT_EQ(::kill(static_cast<pid_t>(process.processId()), SIGKILL), 0);
        }
        ASSERT_TRUE(process.waitForFinished(120000));
        const bool killed = process.exitStatus() == QProcess::CrashExit;
        // No child of the killed build goes on writing into the output folder.
        QElapsedTimer grace;
        grace.start();
        while (!processes_naming(out.path()).isEmpty() && grace.elapsed() < 2000) {
            QThread::msleep(20);
        }
        EXPECT_EQ(processes_naming(out.path()), QStringList{});

        if (out.exists(release)) {
            // Only a finished release carries the name: the build ended, or was killed after the
            // publishing rename.
            EXPECT_TRUE(release_checks_out(out.filePath(release)));
        } else if (killed) {
            ++killed_unpublished;
        }
        const QStringList left = staging_entries(out.path());
        if (!left.isEmpty() && !validate_seen) {
            const CliRun validate = run_cli({"validate", saved.file});
            EXPECT_TRUE(validate.out.contains(QStringLiteral("warning: В выходной папке осталась папка "
                                                             "прерванной сборки «") +
                                              QDir::toNativeSeparators(out.filePath(left[0])) +
                                              QStringLiteral("»")))
                << validate.out.toStdString();
            validate_seen = true;
        }

        const CliRun next = run_cli({"build", saved.file});
        ASSERT_EQ(next.exit_code, 0) << next.err.toStdString();
        EXPECT_EQ(staging_entries(out.path()), QStringList{});
        const QString built = next.out.trimmed();
        EXPECT_TRUE(release_checks_out(built));
        for (const QString& entry : out.entryList(QDir::AllEntries | QDir::NoDotAndDotDot)) {
            ASSERT_TRUE(QDir(out.filePath(entry)).removeRecursively());
        }
    }
    EXPECT_GE(killed_unpublished, 20);
    EXPECT_TRUE(validate_seen);
}

// With a shared cache, what one run checked no later run decodes again: not validate after a
// build, not the next build. An ffmpeg stand-in counts the decoding runs.
TEST(KrtCliBuild, CheckedSourcesAreNotDecodedAgain) {
    SavedProject saved({"wav", "flac", "mp3"}, false);
    TempDir bin;
    const QString log = bin.file(QStringLiteral("runs.log"));
    const QString script = bin.file(QStringLiteral("ffmpeg"));
    test::write_bytes(script, "#!/bin/sh\ncase \"$*\" in *ebur128*) echo check >> '" +
                                  QFile::encodeName(log) + "';; esac\nexec '" +
                                  QFile::encodeName(QStandardPaths::findExecutable(
                                      QStringLiteral("ffmpeg"))) +
                                  "' \"$@\"\n");
    QFile::setPermissions(script, QFile::permissions(script) | QFileDevice::ExeOwner);
    test::EnvOverride locator("KRT_FFMPEG", QFile::encodeName(script));
    TempDir cache;
    test::EnvOverride cache_dir("KRT_CACHE_DIR", QFile::encodeName(cache.path()));
    const auto checks_run = [&] {
        QFile file(log);
        const int count = file.open(QIODevice::ReadOnly) ? file.readAll().count("check\n") : 0;
        QFile::remove(log);
        return count;
    };

    ASSERT_EQ(run_cli({"build", saved.file}).exit_code, 0);
    EXPECT_EQ(checks_run(), 3);
    EXPECT_EQ(QDir(cache.path()).entryList(QDir::Files).size(), 3);
    const CliRun validate = run_cli({"validate", saved.file});
    EXPECT_EQ(validate.exit_code, 0) << validate.out.toStdString();
    EXPECT_EQ(checks_run(), 0);
    ASSERT_EQ(run_cli({"build", saved.file}).exit_code, 0);
    EXPECT_EQ(checks_run(), 0);
}
#endif

}  // namespace
}  // namespace vornax

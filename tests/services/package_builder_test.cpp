#include "vornax_music/services/package_builder.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <map>

#include "support/fixtures.h"
#include "vornax_music/platform/errors.h"
#include "vornax_music/domain/validation.h"
#include "vornax_music/platform/files.h"
#include "vornax_music/services/audio_check.h"
#include "vornax_music/services/checksum_service.h"
#include "vornax_music/services/project_io.h"
#include "vornax_music/services/release_staging.h"
#include "vornax_music/platform/json_text.h"
#include <QCoreApplication>

namespace vornax {
namespace {

using test::TempDir;

using vornax::test::read_all;

// Every file below `root`, relative, sorted.
QStringList files_below(const QString& root) {
    QStringList out;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) out << QDir(root).relativeFilePath(it.next());
    out.sort();
    return out;
}

QStringList partial_entries(const QString& root) {
    QStringList out;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (it.fileName().contains(QStringLiteral(".vornax-part"))) out << path;
    }
    return out;
}

QStringList subfolders(const QString& folder) {
    return QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
}

// Sources in one temporary folder, the output in another.
struct BuildFixture {
    TempDir sources;
    TempDir output;

    // `count` one-second WAV tracks titled as given (or "Трек N"), no cover, LOCAL profile.
    Project project(int count, const QStringList& titles = {}) {
        Project project;
        project.release.artist = QStringLiteral("Анна");
        project.release.title = QStringLiteral("Дождь");
        project.release.release_date = QDate(2024, 3, 1);
        project.release.genre = QStringLiteral("Поп");
        project.release.upc = QStringLiteral("0123456789012");
        project.profile = ValidationProfile::LOCAL;
        project.output_dir = output.path();
        for (int i = 1; i <= count; ++i) {
            const QString title =
                i <= titles.size() ? titles[i - 1] : QStringLiteral("Трек %1").arg(i);
            const QString source = sources.file(QStringLiteral("src%1.wav").arg(i));
            if (!QFile::exists(source)) test::make_tone(source, 1.0, 44100, 2, {}, 300.0 + 50 * i);
            Track track(source, i);
            track.title = title;
            track.artist = QStringLiteral("Анна");
            track.isrc = QStringLiteral("RUA01230000%1").arg(i);
            track.source_sha256 = sha256_file(source);
            project.tracks.push_back(track);
        }
        return project;
    }

    QString add_cover(Project& project) {
        const QString cover = sources.file(QStringLiteral("Cover.PNG"));
        if (!QFile::exists(cover)) {
            test::run_ffmpeg({"-f", "lavfi", "-i", "color=c=0x336699:s=400x300", "-frames:v", "1",
                              "-f", "image2", "-c:v", "png", cover});
        }
        project.cover_source = cover;
        project.profile = ValidationProfile::UNIVERSAL;
        return cover;
    }
};

using Progress = std::vector<std::pair<int, QString>>;

// The report that carries the time of the build.
const QString STAMPED = QStringLiteral("validation_report.html");

// A checksum list without the line of the stamped report.
QByteArray without_stamped(const QByteArray& list) {
    QByteArray out;
    for (const QByteArray& line : list.split('\n')) {
        if (!line.endsWith(STAMPED.toUtf8())) out += line + '\n';
    }
    return out;
}

ProgressCallback recorder(Progress& progress) {
    return [&progress](int percent, const QString& message) {
        progress.emplace_back(percent, message);
    };
}

TEST(PackageBuilder, ProgressRunsFromOneTo85ThenFinishes) {
    test::EnvOverride one_worker("KRT_JOBS", QByteArray("1"));  // names in track order
    struct Case {
        int tracks;
        bool distribution;
        Progress expected;
    };
    const Case cases[] = {
        {3,
         false,
         {{28, "01 - Анна - Трек 1.wav"},
          {56, "02 - Анна - Трек 2.wav"},
          {85, "03 - Анна - Трек 3.wav"},
          {100, "Готово"}}},
        {2,
         true,
         {{21, "01 - Анна - Трек 1.wav"},
          {42, "01 - Анна - Трек 1.wav"},
          {63, "02 - Анна - Трек 2.wav"},
          {85, "02 - Анна - Трек 2.wav"},
          {100, "Готово"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tracks);
        BuildFixture fixture;
        Project project = fixture.project(c.tracks);
        project.distribution_pack = c.distribution;
        Progress progress;
        build_release(project, recorder(progress));
        EXPECT_EQ(progress, c.expected);
    }
}

TEST(PackageBuilder, Mp3ReleaseWithCoverIsCompleteAndChecksOut) {
    BuildFixture fixture;
    Project project = fixture.project(2);
    const QString cover = fixture.add_cover(project);
    project.output_format = OutputFormat::MP3;
    const QByteArray cover_before = read_all(cover);

    const BuildResult result = build_release(project);

    const QString root =
        QDir(fixture.output.path()).filePath(QStringLiteral("Анна - Дождь (2024)"));
    EXPECT_EQ(result.output_dir, root);
    EXPECT_TRUE(result.source_hashes_unchanged);
    QStringList created;
    for (const QString& path : result.created_files) created << QDir(root).relativeFilePath(path);
    EXPECT_EQ(created, (QStringList{
                           "03_ARTWORK/cover_original.png",
                           "03_ARTWORK/cover.jpg",
                           "01_READY/01 - Анна - Трек 1.mp3",
                           "01_READY/02 - Анна - Трек 2.mp3",
                           "04_METADATA/release_metadata.csv",
                           "04_METADATA/release_metadata.json",
                           "04_METADATA/release_checklist.md",
                           "04_METADATA/validation_report.html",
                           "04_METADATA/output-verification.json",
                           "04_METADATA/vk-control-report.json",
                           "KR-T_PROJECT.krt.json",
                           "04_METADATA/checksums.sha256",
                       }));
    QStringList sorted = created;
    sorted.sort();
    EXPECT_EQ(files_below(root), sorted);

    // The checksum list: component order, never itself, and the standard tool agrees.
    const QString checksums = QDir(root).filePath(QStringLiteral("04_METADATA/checksums.sha256"));
    QStringList listed;
    for (const QString& line :
         QString::fromUtf8(read_all(checksums)).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        listed << line.mid(66);
    }
    EXPECT_EQ(listed, (QStringList{
                          "01_READY/01 - Анна - Трек 1.mp3",
                          "01_READY/02 - Анна - Трек 2.mp3",
                          "03_ARTWORK/cover.jpg",
                          "03_ARTWORK/cover_original.png",
                          "04_METADATA/output-verification.json",
                          "04_METADATA/release_checklist.md",
                          "04_METADATA/release_metadata.csv",
                          "04_METADATA/release_metadata.json",
                          "04_METADATA/validation_report.html",
                          "04_METADATA/vk-control-report.json",
                          "KR-T_PROJECT.krt.json",
                      }));
    QProcess sha256sum;
    sha256sum.setWorkingDirectory(root);
    sha256sum.start(QStringLiteral("sha256sum"),
                    {QStringLiteral("-c"), QStringLiteral("04_METADATA/checksums.sha256")});
    ASSERT_TRUE(sha256sum.waitForFinished(60000));
    EXPECT_EQ(sha256sum.exitCode(), 0) << sha256sum.readAllStandardOutput().toStdString();

    // The verification report and its MP3 copy.
    const QString report =
        QDir(root).filePath(QStringLiteral("04_METADATA/output-verification.json"));
    const QByteArray report_bytes = read_all(report);
    EXPECT_EQ(read_all(QDir(root).filePath(QStringLiteral("04_METADATA/vk-control-report.json"))),
              report_bytes);
    const Json json = Json::parse(report_bytes.toStdString());
    EXPECT_EQ(json["schema"], 1);
    EXPECT_EQ(json["all_ok"], true);
    ASSERT_EQ(json["files"].size(), 2u);
    EXPECT_EQ(json["files"][0], result.verifications[0]);
    EXPECT_EQ(json["files"][1]["checks"]["technical"]["mp3_320_cbr_required"], true);
    EXPECT_EQ(json["files"][1]["cover_embedded"], true);

    // Cover files: the user's bytes untouched, the normalised one as embedded.
    EXPECT_EQ(read_all(QDir(root).filePath(QStringLiteral("03_ARTWORK/cover_original.png"))),
              cover_before);
    EXPECT_EQ(read_all(cover), cover_before);
    bool cover_note = false;
    for (const Issue& issue : result.issues) {
        cover_note = cover_note || (issue.field == u"cover" && issue.severity == u"warning");
    }
    EXPECT_TRUE(cover_note);

    // The project copy reads back as the project; the report lists what came before it.
    EXPECT_EQ(load_project(QDir(root).filePath(QStringLiteral("KR-T_PROJECT.krt.json"))), project);
    const QString html = QString::fromUtf8(
        read_all(QDir(root).filePath(QStringLiteral("04_METADATA/validation_report.html"))));
    EXPECT_TRUE(html.endsWith(QStringLiteral(
        "<ul><li>cover_original.png</li><li>cover.jpg</li><li>01 - Анна - Трек 1.mp3</li>"
        "<li>02 - Анна - Трек 2.mp3</li></ul></html>")));
    // Beside each source's data, the delivered file's own format as it was read back, and the
    // verdict.
    EXPECT_TRUE(html.contains(QStringLiteral(
        "<td>01 - Анна - Трек 1.mp3</td><td>WAV · — Гц · — ch · —</td>"
        "<td>MP3 · 44100 Гц · 2 ch · 320 кбит/с</td>"
        "<td class='ok'>Проверен: звук читается, теги совпадают, обложка совпадает.</td>")))
        << html.toStdString();
    for (const Track& track : project.tracks)
        EXPECT_EQ(sha256_file(track.source), track.source_sha256);
}

TEST(PackageBuilder, OriginalsOnlyWithoutReadyFolder) {
    BuildFixture fixture;
    Project project = fixture.project(1);
    const QString upper = fixture.sources.file(QStringLiteral("Song.WAV"));
    ASSERT_TRUE(QFile::copy(project.tracks[0].source, upper));
    project.tracks[0].source = upper;
    project.tagged_pack = false;
    project.distribution_pack = true;

    const BuildResult result = build_release(project);

    EXPECT_EQ(subfolders(result.output_dir), (QStringList{"02_ORIGINALS", "04_METADATA"}));
    const QString copy =
        QDir(result.output_dir).filePath(QStringLiteral("02_ORIGINALS/01 - Анна - Трек 1.wav"));
    EXPECT_EQ(read_all(copy), read_all(upper));
    const Json json = Json::parse(read_all(
        QDir(result.output_dir).filePath(QStringLiteral("04_METADATA/output-verification.json"))));
    EXPECT_EQ(json, Json::parse(R"({"schema": 1, "all_ok": true, "files": []})"));
    EXPECT_FALSE(QFile::exists(
        QDir(result.output_dir).filePath(QStringLiteral("04_METADATA/vk-control-report.json"))));
}

TEST(PackageBuilder, YearInTheFolderNameComesFromTheDateElseTheCopyright) {
    struct Case {
        std::optional<QDate> date;
        std::optional<int> copyright;
        const char* folder;
    };
    const Case cases[] = {
        {QDate(2021, 5, 1), 2019, "Анна - Дождь (2021)"},
        {std::nullopt, 2019, "Анна - Дождь (2019)"},
        {std::nullopt, std::nullopt, "Анна - Дождь"},
        {std::nullopt, 0, "Анна - Дождь"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        BuildFixture fixture;
        Project project = fixture.project(1);
        project.release.release_date = c.date;
        project.release.copyright_year = c.copyright;
        const BuildResult result = build_release(project);
        EXPECT_EQ(subfolders(fixture.output.path()), QStringList{QString::fromUtf8(c.folder)});
    }
}

TEST(PackageBuilder, RepeatedBuildsNeverOverwriteAnEarlierOne) {
    BuildFixture fixture;
    const Project project = fixture.project(1);
    const QString name = QStringLiteral("Анна - Дождь (2024)");
    const QString notice =
        QStringLiteral("Предыдущая сборка сохранена. Для новой создана папка с отметкой времени.");

    const BuildResult first = build_release(project);
    EXPECT_EQ(QFileInfo(first.output_dir).fileName(), name);
    for (const Issue& issue : first.issues) EXPECT_NE(issue.message, notice);

    const BuildResult second = build_release(project);
    const QString second_name = QFileInfo(second.output_dir).fileName();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^Анна - Дождь \\(2024\\) — повтор "
                                                  "\\d{8}-\\d{6}$"))
                    .match(second_name)
                    .hasMatch())
        << second_name.toStdString();
    ASSERT_FALSE(second.issues.empty());
    EXPECT_EQ(second.issues.back(), Issue(QStringLiteral("warning"), notice));
    EXPECT_TRUE(QString::fromUtf8(
                    read_all(QDir(second.output_dir)
                                 .filePath(QStringLiteral("04_METADATA/validation_report.html"))))
                    .contains(QStringLiteral("<li class='warning'>") + notice));

    // A third build in the same second: the stamped names of the next seconds are taken already.
    const QDateTime now = QDateTime::currentDateTime();
    for (int s = 0; s < 10; ++s) {
        QDir(fixture.output.path())
            .mkdir(name + QStringLiteral(" — повтор ") +
                   now.addSecs(s).toString(QStringLiteral("yyyyMMdd-HHmmss")));
    }
    const BuildResult third = build_release(project);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^Анна - Дождь \\(2024\\) — повтор "
                                                  "\\d{8}-\\d{6}-2$"))
                    .match(QFileInfo(third.output_dir).fileName())
                    .hasMatch())
        << third.output_dir.toStdString();
    EXPECT_TRUE(
        QFile::exists(QDir(first.output_dir).filePath(QStringLiteral("KR-T_PROJECT.krt.json"))));
}

#ifndef Q_OS_WIN
// Puts an ffprobe first on PATH that fails for any file whose name contains "Broken" and hands
// everything else to the real one.
class FailingFfprobe {
  public:
    FailingFfprobe() : path_(qgetenv("PATH")) {
        const QString real = QStandardPaths::findExecutable(QStringLiteral("ffprobe"));
        const QString script = bin_.file(QStringLiteral("ffprobe"));
        test::write_bytes(script, "#!/bin/sh\ncase \"$*\" in *Broken*) exit 1;; esac\nexec '" +
                                      QFile::encodeName(real) + "' \"$@\"\n");
        QFile::setPermissions(script, QFile::permissions(script) | QFileDevice::ExeOwner);
        qputenv("PATH", QFile::encodeName(bin_.path()) + ':' + path_);
    }
    ~FailingFfprobe() { qputenv("PATH", path_); }

  private:
    TempDir bin_;
    QByteArray path_;
};

// KRT_FFMPEG names an ffmpeg that fails every MP3 conversion of a file named broken.wav and hands
// everything else (the checks of that file included) to the real one.
class FailingConversion {
  public:
    FailingConversion() {
        const QString real = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
        script_ = bin_.file(QStringLiteral("ffmpeg"));
        test::write_bytes(script_,
                          "#!/bin/sh\ncase \"$*\" in *broken.wav*libmp3lame*) exit 1;; esac\nexec '" +
                              QFile::encodeName(real) + "' \"$@\"\n");
        QFile::setPermissions(script_, QFile::permissions(script_) | QFileDevice::ExeOwner);
        locator_.emplace("KRT_FFMPEG", QFile::encodeName(script_));
    }

  private:
    TempDir bin_;
    QString script_;
    std::optional<test::EnvOverride> locator_;
};

TEST(PackageBuilder, AFailedOrCancelledBuildLeavesNoReleaseFolder) {
    // One worker: the first track is finished before the second fails.
    test::EnvOverride one_worker("KRT_JOBS", QByteArray("1"));
    enum class Failure {
        CancelFirst,
        SecondVerification,
        SecondConversion,
        SecondDamaged,
        MetadataBlocked
    };
    struct Case {
        const char* what;
        Failure failure;
        bool cover;
        const char* kind;
        const char* message_start;
    };
    const Case cases[] = {
        {"cancel, no cover", Failure::CancelFirst, false, "BuildCancelled",
         "Сборка отменена пользователем."},
        {"cancel, cover", Failure::CancelFirst, true, "BuildCancelled",
         "Сборка отменена пользователем."},
        {"verification, no cover", Failure::SecondVerification, false, "ProcessingError",
         "Готовый файл не сохранён: аудиофайл не прошёл техническую проверку."},
        {"verification, cover", Failure::SecondVerification, true, "ProcessingError",
         "Готовый файл не сохранён: аудиофайл не прошёл техническую проверку."},
        {"conversion, no cover", Failure::SecondConversion, false, "ProcessingError",
         "Не удалось создать MP3 — 320 кбит/с из файла broken.wav."},
        {"conversion, cover", Failure::SecondConversion, true, "ProcessingError",
         "Не удалось создать MP3 — 320 кбит/с из файла broken.wav."},
        {"damaged second source", Failure::SecondDamaged, true, "InvalidInputError",
         "Файл трека № 2 «broken.wav» повреждён."},
        {"metadata folder refused", Failure::MetadataBlocked, true, "FileSystemError", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BuildFixture fixture;
        Project project = fixture.project(2, {QStringLiteral("First"), QStringLiteral("Broken")});
        if (c.cover) fixture.add_cover(project);
        std::optional<FailingFfprobe> failing_probe;
        std::optional<FailingConversion> failing_conversion;
        CancelCallback cancelled;
        ProgressCallback progress;
        switch (c.failure) {
            case Failure::CancelFirst:
                cancelled = [] { return true; };
                break;
            case Failure::SecondVerification:
                failing_probe.emplace();
                break;
            case Failure::SecondConversion: {
                // Sound audio, so its check passes and the conversion is what fails.
                const QString broken = fixture.sources.file(QStringLiteral("broken.wav"));
                ASSERT_TRUE(QFile::copy(project.tracks[1].source, broken));
                project.tracks[1].source = broken;
                failing_conversion.emplace();
                project.output_format = OutputFormat::MP3;
                break;
            }
            case Failure::SecondDamaged: {
                const QString broken = fixture.sources.file(QStringLiteral("broken.wav"));
                test::write_bytes(broken, "RIFF but not really a wave file");
                project.tracks[1].source = broken;
                break;
            }
            case Failure::MetadataBlocked:
                // Once the last track is written, a file takes the metadata folder's name in the
                // (hidden) folder the build writes into.
                progress = [&fixture](int percent, const QString&) {
                    if (percent != 85) return;
                    const QStringList building = QDir(fixture.output.path())
                                                     .entryList(QDir::Dirs | QDir::Hidden |
                                                                QDir::NoDotAndDotDot);
                    ASSERT_EQ(building.size(), 1);
                    const QString root = QDir(fixture.output.path()).filePath(building[0]);
                    test::write_bytes(QDir(root).filePath(QStringLiteral("04_METADATA")), "x");
                };
                break;
        }
        try {
            build_release(project, progress, cancelled);
            ADD_FAILURE() << "the build did not fail";
        } catch (const KrtError& error) {
            EXPECT_EQ(error.kind(), QString::fromLatin1(c.kind));
            EXPECT_TRUE(error.message().startsWith(QString::fromUtf8(c.message_start)))
                << error.message().toStdString();
        }
        EXPECT_EQ(partial_entries(fixture.output.path()), QStringList{});
        // No folder under the release's name stays behind, whatever was written before.
        EXPECT_EQ(subfolders(fixture.output.path()), QStringList{});
        EXPECT_EQ(files_below(fixture.output.path()), QStringList{});
    }
}
#endif

#ifndef Q_OS_WIN
// Cancelling while conversions run stops every running child, one worker or several, and
// leaves no partial file and no ready file.
TEST(PackageBuilder, CancelDuringConversionsStopsEveryChild) {
    for (const char* jobs : {"1", "3"}) {
        SCOPED_TRACE(jobs);
        test::EnvOverride workers("KRT_JOBS", QByteArray(jobs));
        BuildFixture fixture;
        Project project = fixture.project(3);
        for (Track& track : project.tracks) {
            const QString source = track.source + QStringLiteral(".flac");
            test::make_tone(source, 30.0, 44100, 2, {}, 500.0);
            track.source = source;
            track.source_sha256 = sha256_file(source);
        }
        project.output_format = OutputFormat::MP3;
        // The sources' decode check runs before anything is written; done here at full speed,
        // the build finds it in the session's cache and the stand-in slows the conversions only.
        run_audio_checks(project);
        test::RealTimeFfmpeg slow;
        QElapsedTimer clock;
        clock.start();
        qint64 asked_at = -1;
        const CancelCallback cancel_after_a_second = [&] {
            if (clock.elapsed() < 1500) return false;
            if (asked_at < 0) asked_at = clock.elapsed();
            return true;
        };
        try {
            build_release(project, {}, cancel_after_a_second);
            ADD_FAILURE() << "the build did not fail";
        } catch (const BuildCancelled& error) {
            EXPECT_EQ(error.message(), QStringLiteral("Сборка отменена пользователем."));
        }
        EXPECT_LT(clock.elapsed() - asked_at, 5000);  // loose: the machine may be loaded
        EXPECT_EQ(slow.started().size(), QString::fromLatin1(jobs).toInt());
        EXPECT_EQ(slow.alive(), 0);
        EXPECT_EQ(partial_entries(fixture.output.path()), QStringList{});
        EXPECT_EQ(files_below(fixture.output.path()), QStringList{});
    }
}
#endif

// Several workers write exactly what one worker writes; progress still only moves forward and
// names every finished file once.
TEST(PackageBuilder, ParallelBuildEqualsOneWorker) {
    for (OutputFormat format : {OutputFormat::MP3, OutputFormat::SOURCE}) {
        SCOPED_TRACE(display_text(format).toStdString());
        BuildFixture fixture;
        Project project = fixture.project(4);
        fixture.add_cover(project);
        project.output_format = format;
        project.distribution_pack = true;
        std::map<QString, QByteArray> built[2];
        Progress progress[2];
        for (int run = 0; run < 2; ++run) {
            test::EnvOverride workers("KRT_JOBS", QByteArray(run == 0 ? "1" : "3"));
            const BuildResult result = build_release(project, recorder(progress[run]));
            for (const QString& file : files_below(result.output_dir)) {
                built[run][file] = read_all(QDir(result.output_dir).filePath(file));
            }
            // The second build gets the same folder name, so paths inside the files agree.
            ASSERT_TRUE(QDir(fixture.output.path())
                            .rename(QFileInfo(result.output_dir).fileName(),
                                    QStringLiteral("run%1").arg(run)));
        }
        ASSERT_EQ(built[0].size(), built[1].size());
        for (const auto& [file, bytes] : built[0]) {
            ASSERT_TRUE(built[1].count(file)) << file.toStdString();
            const QString name = QFileInfo(file).fileName();
            if (name == STAMPED) continue;
            if (name == u"checksums.sha256") {
                EXPECT_EQ(without_stamped(bytes), without_stamped(built[1][file]));
                continue;
            }
            EXPECT_TRUE(bytes == built[1][file]) << file.toStdString();
        }
        const Progress& parallel = progress[1];
        ASSERT_EQ(parallel.size(), 9u);
        for (std::size_t i = 1; i < parallel.size(); ++i) {
            EXPECT_LE(parallel[i - 1].first, parallel[i].first);
        }
        EXPECT_EQ(parallel[7].first, 85);
        EXPECT_EQ(parallel.back(), std::make_pair(100, QStringLiteral("Готово")));
        QStringList names[2];
        for (int run = 0; run < 2; ++run) {
            for (const auto& step : progress[run]) names[run] << step.second;
            names[run].sort();
        }
        EXPECT_EQ(names[1], names[0]);
    }
}

// Whichever pass gave the first digest (the copy, the checks of a source added without one, or
// the build's own hashing), a source that changes is caught.
TEST(PackageBuilder, SourceChangedDuringTheBuildFailsAtTheEnd) {
    const struct {
        const char* what;
        bool digest_stored;
        OutputFormat format;
    } cases[] = {
        {"copied", true, OutputFormat::SOURCE},
        {"converted, digest stored", true, OutputFormat::MP3},
        {"converted, no digest stored", false, OutputFormat::MP3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        BuildFixture fixture;
        Project project = fixture.project(1);
        project.output_format = c.format;
        if (!c.digest_stored) project.tracks[0].source_sha256.clear();
        const QString source = project.tracks[0].source;
        const ProgressCallback touch = [&source](int percent, const QString&) {
            if (percent != 85) return;
            QFile file(source);
            ASSERT_TRUE(file.open(QIODevice::Append));
            file.write("x");
        };
        try {
            build_release(project, touch);
            ADD_FAILURE() << "the build did not fail";
        } catch (const ProcessingError& error) {
            EXPECT_EQ(error.message(),
                      QStringLiteral("Хэш исходного файла изменился. Сборка остановлена."));
        }
        // A release that cannot be trusted is no release: its folder is gone, the source stays.
        EXPECT_EQ(subfolders(fixture.output.path()), QStringList{});
        EXPECT_TRUE(QFileInfo(source).isFile());
    }
}

TEST(PackageBuilder, RefusalsBeforeAnythingIsWritten) {
    BuildFixture fixture;
    Project invalid = fixture.project(1);
    invalid.release.artist = QStringLiteral("  ");
    invalid.tracks[0].title.clear();
    // A source nothing has checked yet: the refusal comes before any decode.
    invalid.tracks[0].source = fixture.sources.file(QStringLiteral("unchecked.wav"));
    test::make_tone(invalid.tracks[0].source, 1.0, 44100, 2, {}, 1234.0);
    const std::size_t decodes = AudioCheckCache::shared().decodes();
    try {
        build_release(invalid);
        FAIL() << "no error";
    } catch (const InvalidInputError& error) {
        EXPECT_EQ(error.kind(), QStringLiteral("InvalidInputError"));
        EXPECT_EQ(error.message(), QStringLiteral("Укажите основного исполнителя.\n"
                                                  "Укажите название трека № 1."));
    }
    EXPECT_EQ(AudioCheckCache::shared().decodes(), decodes);
    Project no_output = fixture.project(1);
    no_output.output_dir.reset();
    try {
        build_release(no_output);
        FAIL() << "no error";
    } catch (const InvalidInputError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("Выберите выходную папку."));
    }
    EXPECT_EQ(QDir(fixture.output.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList{});
}

TEST(PackageBuilder, UntaggableContainerIsPlainInvalidInput) {
    BuildFixture fixture;
    Project project = fixture.project(1);
    const QString mka = fixture.sources.file(QStringLiteral("song.mka"));
    test::make_tone(mka, 1.0, 44100, 2, {"-c:a", "flac"});
    project.tracks[0].source = mka;
    try {
        build_release(project);
        FAIL() << "no error";
    } catch (const InvalidInputError& error) {
        EXPECT_EQ(error.kind(), QStringLiteral("InvalidInputError"));
        EXPECT_EQ(error.message(), QStringLiteral("Встраивание тегов не поддерживается для .mka"));
    }
    // No file stays; only the folder the ready file was meant for does.
    EXPECT_EQ(files_below(fixture.output.path()), QStringList{});
}

// Every entry below `root` whose text holds `needle`, relative.
QStringList files_containing(const QString& root, const QByteArray& needle) {
    QStringList out;
    for (const QString& file : files_below(root)) {
        if (read_all(QDir(root).filePath(file)).contains(needle)) out << file;
    }
    return out;
}

#ifndef Q_OS_WIN
// The id of a process that has ended.
qint64 ended_process_id() {
    QProcess process;
    process.start(QStringLiteral("true"), {});
    EXPECT_TRUE(process.waitForFinished());
    return process.processId() ? process.processId() : 999999;
}

// The build writes into a hidden staging folder and the release appears under its name only once
// complete; a staging folder of a build that was killed is removed by the next build, anything
// that only looks like one is not; the outputs name the release folder, never the staging one.
TEST(PackageBuilder, ReleaseAppearsWholeUnderItsNameOnly) {
    BuildFixture fixture;
    Project project = fixture.project(2);
    fixture.add_cover(project);
    const QString release_name = QStringLiteral("Анна - Дождь (2024)");
    const QDir out(fixture.output.path());
    QString mine = staging_name(release_name);
    const QString own_pid = QString::number(QCoreApplication::applicationPid());
    ASSERT_TRUE(mine.endsWith(QLatin1Char('-') + own_pid));
    const QString tag_and_dash = mine.mid(mine.indexOf(STAGING_MARK) + STAGING_MARK.size(), 9);
    const auto staging_for = [&](const QString& name, const QString& host_and_dash, qint64 pid) {
        return QLatin1Char('.') + name + STAGING_MARK + host_and_dash + QString::number(pid);
    };
    // Left by a killed build of another release, with a file in it.
    const QString abandoned = staging_for(QStringLiteral("Old"), tag_and_dash, ended_process_id());
    ASSERT_TRUE(out.mkpath(abandoned + QStringLiteral("/01_READY")));
    test::write_bytes(out.filePath(abandoned + QStringLiteral("/01_READY/a.mp3")), "half");
    const QStringList kept = {
        staging_for(QStringLiteral("Live"), tag_and_dash, QCoreApplication::applicationPid()),
        // Another machine's build, through a shared folder: its process is not ours to judge.
        staging_for(QStringLiteral("Elsewhere"), QStringLiteral("00000000-"), ended_process_id()),
        QStringLiteral(".Old.krt-staging"),
        QStringLiteral("Old.krt-staging-") + tag_and_dash + QStringLiteral("1"),
    };
    for (const QString& name : kept) ASSERT_TRUE(out.mkdir(name)) << name.toStdString();
    const QString abandoned_file = staging_for(QStringLiteral("File"), tag_and_dash, 999998);
    test::write_bytes(out.filePath(abandoned_file), "not a folder");
    const QString linked = staging_for(QStringLiteral("Link"), tag_and_dash, 999997);
    ASSERT_TRUE(QFile::link(out.filePath(kept[0]), out.filePath(linked)));

    QStringList seen_while_building;
    bool release_seen_early = false;
    const ProgressCallback watch = [&](int percent, const QString&) {
        if (percent == 100) return;  // reported once published
        release_seen_early = release_seen_early || out.exists(release_name);
        for (const StagingFolder& folder : staging_folders(out.path())) {
            if (folder.release_name == release_name) {
                seen_while_building << QFileInfo(folder.path).fileName();
            }
        }
    };
    const BuildResult result = build_release(project, watch);

    EXPECT_FALSE(release_seen_early);
    ASSERT_FALSE(seen_while_building.isEmpty());
    seen_while_building.removeDuplicates();
    EXPECT_EQ(seen_while_building, QStringList{staging_name(release_name)});
    EXPECT_EQ(result.output_dir, out.filePath(release_name));
    for (const QString& file : result.created_files) {
        EXPECT_TRUE(file.startsWith(result.output_dir + QLatin1Char('/'))) << file.toStdString();
        EXPECT_TRUE(QFileInfo(file).isFile()) << file.toStdString();
    }
    QStringList left = out.entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                     QDir::NoDotAndDotDot, QDir::Name);
    QStringList expected = kept;
    expected << release_name << abandoned_file << linked;
    expected.sort();
    EXPECT_EQ(left, expected);
    // The reports hold the final paths.
    const Json report = parse_json_strict(
        read_all(QDir(result.output_dir).filePath(QStringLiteral("04_METADATA/output-verification.json"))),
        QStringLiteral("report"));
    ASSERT_EQ(report["files"].size(), 2u);
    for (const Json& file : report["files"]) {
        EXPECT_TRUE(from_std(file["path"].get<std::string>())
                        .startsWith(QDir::toNativeSeparators(result.output_dir + QStringLiteral("/01_READY/"))));
    }
    EXPECT_EQ(files_containing(result.output_dir, STAGING_MARK.toUtf8()), QStringList{});
}
#endif

// Checks and deliveries overlap, but a damaged source still fails the build with every damaged
// track named, as the findings name them, and leaves nothing behind.
TEST(PackageBuilder, EveryDamagedSourceIsNamedAndNothingStays) {
    BuildFixture fixture;
    Project project = fixture.project(4);
    for (const int index : {1, 3}) {
        const QString broken =
            fixture.sources.file(QStringLiteral("broken%1.wav").arg(index + 1));
        test::write_bytes(broken, "RIFF but not really a wave file " + QByteArray::number(index));
        project.tracks[index].source = broken;
    }
    project.output_format = OutputFormat::MP3;
    try {
        build_release(project);
        FAIL() << "no error";
    } catch (const InvalidInputError& error) {
        const QString problem =
            QStringLiteral("FFmpeg не распознал данные: файл повреждён или это не звук.");
        EXPECT_EQ(error.message(),
                  QStringLiteral("Файл трека № 2 «broken2.wav» повреждён. ") + problem +
                      QStringLiteral("\nФайл трека № 4 «broken4.wav» повреждён. ") + problem);
    }
    EXPECT_EQ(QDir(fixture.output.path())
                  .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{});
}

#ifdef Q_OS_LINUX
// A small file system of its own over `folder`, mounted while the object lives; absent where
// mounting is not allowed.
class SmallDisk {
  public:
    SmallDisk(const QString& folder, int mebibytes) : folder_(folder) {
        QProcess mount;
        mount.start(QStringLiteral("mount"),
                    {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                     QStringLiteral("size=%1m").arg(mebibytes), QStringLiteral("tmpfs"), folder});
        mounted_ = mount.waitForFinished(20000) && mount.exitStatus() == QProcess::NormalExit &&
                   mount.exitCode() == 0;
    }
    ~SmallDisk() {
        if (!mounted_) return;
        QProcess umount;
        umount.start(QStringLiteral("umount"), {folder_});
        umount.waitForFinished(20000);
    }
    bool mounted() const { return mounted_; }

    // Writes a file that takes every byte left, as another program filling the disk would.
    void fill() const {
        QFile filler(QDir(folder_).filePath(QStringLiteral("filler")));
        if (!filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) return;
        const QByteArray block(65536, 'x');
        while (filler.write(block) == block.size()) {
        }
        const QByteArray byte(1, 'x');
        while (filler.write(byte) == 1) {
        }
    }

  private:
    QString folder_;
    bool mounted_ = false;
};

// The disk fills while the release is written: the failure names the file being written under
// the release folder's real name (never the hidden staging folder, never a partial name), says
// in Russian what the release needs and what the disk has, and leaves nothing but the filler.
// The copy of the first track's source is written first; the disk fills once it is done (or, for
// the reports, once the tracks are done).
TEST(PackageBuilder, AFullDiskNamesTheFileBeingWrittenAndTheSpace) {
    test::EnvOverride one_worker("KRT_JOBS", QByteArray("1"));
    struct Case {
        const char* what;
        OutputFormat format;
        int fill_at;            // the progress percentage after which the disk is full
        const char* file;       // the file named, inside the release folder
    };
    const Case cases[] = {
        {"FFmpeg writes the ready FLAC", OutputFormat::FLAC, 42,
         "01_READY/01 - Анна - Трек 1.flac"},
        {"the ready file is a copy of the source", OutputFormat::SOURCE, 42,
         "01_READY/01 - Анна - Трек 1.wav"},
        {"the reports", OutputFormat::MP3, 85, "04_METADATA/release_metadata.csv"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BuildFixture fixture;
        const SmallDisk disk(fixture.output.path(), 24);
        if (!disk.mounted()) GTEST_SKIP() << "mounting a small tmpfs needs root (CAP_SYS_ADMIN)";
        Project project = fixture.project(1);
        project.distribution_pack = true;
        project.output_format = c.format;
        const ProgressCallback fill_after = [&](int percent, const QString&) {
            if (percent == c.fill_at) disk.fill();
        };
        try {
            build_release(project, fill_after);
            ADD_FAILURE() << "no error";
        } catch (const DiskFullError& error) {
            const QString ready = QDir::toNativeSeparators(
                QDir(fixture.output.path())
                    .filePath(QStringLiteral("Анна - Дождь (2024)/") + QString::fromUtf8(c.file)));
            const QRegularExpressionMatch match =
                QRegularExpression(QStringLiteral("^Не удалось записать файл «(.*)»\\. На диске "
                                                  "не хватило места: нужно (\\d+) МБ, свободно "
                                                  "(\\d+) МБ\\.$"))
                    .match(error.message());
            ASSERT_TRUE(match.hasMatch()) << error.message().toStdString();
            EXPECT_EQ(match.captured(1), ready);
            EXPECT_EQ(error.file(), ready);
            // What is free now that the build cleaned up, and a need above it: at least the margin
            // the check before the build keeps.
            const std::optional<std::int64_t> free = free_space_bytes(fixture.output.path());
            ASSERT_TRUE(free.has_value());
            EXPECT_EQ(match.captured(3).toLongLong(), *free / (1024 * 1024));
            EXPECT_GE(match.captured(2).toLongLong(), 20);
            EXPECT_GT(match.captured(2).toLongLong(), match.captured(3).toLongLong());
        } catch (const KrtError& error) {
            ADD_FAILURE() << error.kind().toStdString() << ": " << error.message().toStdString();
        }
        EXPECT_EQ(files_below(fixture.output.path()), QStringList{QStringLiteral("filler")});
    }
}

// The space is judged before anything is written: a release that fits builds, though what it
// wrote leaves less free than the check before the build asks for.
TEST(PackageBuilder, AReleaseThatFitsASmallDiskBuilds) {
    BuildFixture fixture;
    const SmallDisk disk(fixture.output.path(), 24);
    if (!disk.mounted()) GTEST_SKIP() << "mounting a small tmpfs needs root (CAP_SYS_ADMIN)";
    Project project = fixture.project(1);
    // About 1.4 MB, copied twice: 20 MB of margin and both copies fit in 24 MB, but not in what
    // is free once they are written.
    const QString source = fixture.sources.file(QStringLiteral("long.wav"));
    test::make_tone(source, 8.0, 44100, 2, {}, 440.0);
    project.tracks[0].source = source;
    project.tracks[0].source_sha256 = sha256_file(source);
    project.distribution_pack = true;
    project.output_format = OutputFormat::SOURCE;
    const BuildResult result = build_release(project);
    EXPECT_TRUE(QFileInfo(result.output_dir).isDir());
    const std::optional<std::int64_t> free = free_space_bytes(fixture.output.path());
    ASSERT_TRUE(free.has_value());
    EXPECT_LT(*free, 2 * QFileInfo(source).size() + FREE_SPACE_MARGIN);
}

// A copied source whose bytes are not what its extension says: the complaint names the user's
// file, not the ready copy the user never saw.
TEST(PackageBuilder, ACopysContentComplaintNamesTheSource) {
    BuildFixture fixture;
    Project project = fixture.project(1);
    const QString fake = fixture.sources.file(QStringLiteral("fake.mp3"));
    ASSERT_TRUE(QFile::copy(project.tracks[0].source, fake));
    project.tracks[0].source = fake;
    project.tracks[0].source_sha256 = sha256_file(fake);
    project.output_format = OutputFormat::SOURCE;
    try {
        build_release(project);
        ADD_FAILURE() << "no error";
    } catch (const KrtError& error) {
        EXPECT_TRUE(error.message().contains(QStringLiteral("«") +
                                             QDir::toNativeSeparators(fake) +
                                             QStringLiteral("»")))
            << error.message().toStdString();
    }
    EXPECT_EQ(files_below(fixture.output.path()), QStringList{});
}
#endif

}  // namespace
}  // namespace vornax

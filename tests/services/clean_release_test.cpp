// A release as a careful musician delivers it: mastered music-like tracks, metadata written the
// way the stores want it and a clean cover that shows the artist and the title. Checked the way a
// build and `krt-cli validate` check it (every source decoded, the cover read), it must get no
// store finding above «Совет»: a rule that fires here is a false alarm on a good release.

#include <gtest/gtest.h>

#include <QDate>

#include "support/fixtures.h"
#include "vornax_music/domain/store_rules.h"
#include "vornax_music/services/audio_check.h"
#include "vornax_music/services/audio_probe.h"
#include "vornax_music/services/build_request.h"
#include "vornax_music/services/project_checks.h"

namespace vornax {
namespace {

const QString FONT = QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf");

// 40 s of two pink noises sharing a bass line (so the channels differ), mastered: raised, limited
// under −4 dBFS, faded in and out, 24-bit 48 kHz.
void make_master(const QString& path, int seed) {
    test::run_ffmpeg(
        {"-f", "lavfi", "-i", QStringLiteral("anoisesrc=c=pink:a=0.25:r=48000:s=%1:d=40").arg(seed),
         "-f", "lavfi", "-i",
         QStringLiteral("anoisesrc=c=pink:a=0.25:r=48000:s=%1:d=40").arg(seed + 100), "-f",
         "lavfi", "-i", QStringLiteral("sine=f=%1:r=48000:d=40").arg(55 * (seed + 1)),
         "-filter_complex",
         "[2]asplit[b1][b2];[0][b1]amix=inputs=2[l];[1][b2]amix=inputs=2[r];[l][r]amerge=inputs=2,"
         "volume=12dB,alimiter=limit=0.6:level=disabled,afade=t=in:d=0.3,"
         "afade=t=out:st=38.5:d=1.5",
         "-c:a", "pcm_s24le", path});
}

// 3000 × 3000: a dark gradient with the artist's name and the release title printed on it.
void make_cover(const QString& path) {
    const auto words = [](const QString& text, int size, int y) {
        return QStringLiteral("drawtext=fontfile=%1:text='%2':fontsize=%3:fontcolor=0xf0e6d2:"
                              "x=(w-text_w)/2:y=%4")
            .arg(FONT, text)
            .arg(size)
            .arg(y);
    };
    test::run_ffmpeg({"-f", "lavfi", "-i",
                      "gradients=s=3000x3000:c0=0x1a2238:c1=0x6b2d3c:x0=0:y0=0:x1=3000:y1=3000:"
                      "seed=7",
                      "-vf",
                      words(QStringLiteral("СИРИН"), 260, 600) + QLatin1Char(',') +
                          words(QStringLiteral("Ночной город"), 200, 2200),
                      "-frames:v", "1", "-q:v", "2", path});
}

TEST(CleanRelease, GetsNoStoreFindingAboveAdvice) {
    test::TempDir dir;
    test::TempDir output;
    const QDate release_date = QDate::currentDate().addDays(21);
    Project project;
    Release& release = project.release;
    release.artist = QStringLiteral("Сирин");
    release.title = QStringLiteral("Ночной город");
    release.release_type = ReleaseType::EP;
    release.release_date = release_date;
    release.recording_year = QDate::currentDate().year();
    release.copyright_year = release_date.year();
    release.genre = QStringLiteral("Поп");
    release.language = QStringLiteral("ru");
    release.label = QStringLiteral("Ночные записи");
    release.p_owner = QStringLiteral("Ирина Белова");
    release.c_owner = QStringLiteral("Ирина Белова");
    release.upc = QStringLiteral("4601234567893");
    const char* titles[] = {"Ночной город", "Где-то рядом", "Небо над Невой", "Последний трамвай"};
    for (int i = 0; i < 4; ++i) {
        const QString source = dir.file(QStringLiteral("%1.wav").arg(i + 1));
        make_master(source, i + 1);
        Track track(source, i + 1);
        track.title = QString::fromUtf8(titles[i]);
        track.artist = QStringLiteral("Сирин");
        track.composer = QStringLiteral("Ирина Белова");
        track.lyricist = QStringLiteral("Пётр Смирнов");
        track.isrc = QStringLiteral("RUA01260000%1").arg(i + 1);
        track.info = probe(source);
        project.tracks.push_back(track);
    }
    const QString cover = dir.file(QStringLiteral("cover.jpg"));
    make_cover(cover);
    project.cover_source = cover;
    project.output_dir = output.path();

    const AudioChecks audio = run_audio_checks(project);
    ASSERT_EQ(audio.size(), 4u);
    // The cover is read as krt-cli validate reads it; a cover nothing was read from would leave
    // the cover rules untried.
    const std::optional<PictureReading> reading = cover_reading(project, true);
    ASSERT_TRUE(reading.has_value());
    ASSERT_FALSE(reading->words.empty());

    std::string listed;
    bool above_advice = false;
    for (const RuledIssue& finding : ruled_build_findings(project, false, audio)) {
        listed += finding.rule.toStdString() + " " + finding.severity.toStdString() + ": " +
                  finding.message.toStdString() + "\n";
        if (finding.rule.isEmpty()) {
            EXPECT_FALSE(finding.is_error()) << finding.message.toStdString();
        } else {
            above_advice = above_advice || finding.severity != ADVICE;
        }
    }
    EXPECT_FALSE(above_advice) << listed;
}

}  // namespace
}  // namespace vornax

#include "vornax_music/services/audio_check.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <algorithm>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include "support/fixtures.h"
#include "vornax_music/platform/errors.h"
#include "vornax_music/platform/ffmpeg_locator.h"
#include "vornax_music/platform/tool_run.h"
#include "vornax_music/services/checksum_service.h"
#include "vornax_music/services/fact_cache.h"
#include "vornax_music/services/id3v2_renderer.h"

namespace vornax {
namespace {

using test::TempDir;

using vornax::test::read_all;

// Two seconds of a quiet tone in every container, plus a hot one, made once for the suite.
class AudioCheckTest : public ::testing::Test {
  public:
    static void SetUpTestSuite() {
        dir_ = std::make_unique<TempDir>();
        test::make_tone(file("good.wav"), 2.0, 48000, 2, {"-c:a", "pcm_s24le"});
        test::make_tone(file("good.flac"), 2.0, 48000, 2);
        test::make_tone(file("good.mp3"), 2.0, 44100, 2, {"-c:a", "libmp3lame", "-b:a", "192k"});
        test::make_tone(file("good.aiff"), 2.0, 44100, 2);
        test::make_tone(file("good.m4a"), 2.0, 44100, 2, {"-c:a", "aac"});
        test::make_tone(file("good.ogg"), 2.0, 44100, 2, {"-c:a", "libvorbis"});
        // The tone's peak is 1/8 of full scale, 3 dB less once spread over two channels
        // (−21.1 dBFS); raised to about −0.3 dBTP.
        test::make_tone(file("hot.wav"), 2.0, 48000, 2, {"-af", "volume=20.8dB"}, 997.0);
    }
    static void TearDownTestSuite() { dir_.reset(); }

    static QString file(const QString& name) { return dir_->file(name); }

    // Writes the first `length` bytes of `source` as `name`.
    static QString cut(const QString& source, qsizetype length, const QString& name) {
        const QString path = file(name);
        test::write_bytes(path, read_all(file(source)).left(length));
        return path;
    }

    // Offset of the first sample in a WAV made by FFmpeg.
    static qsizetype wav_data_start(const QString& name) {
        const QByteArray bytes = read_all(file(name));
        return bytes.indexOf("data") + 8;
    }

  private:
    static std::unique_ptr<TempDir> dir_;
};

std::unique_ptr<TempDir> AudioCheckTest::dir_;

TEST_F(AudioCheckTest, ValidFilesAreNotDamagedAndAreMeasured) {
    for (const char* name :
         {"good.wav", "good.flac", "good.mp3", "good.aiff", "good.m4a", "good.ogg"}) {
        const AudioCheck check = check_audio(file(QString::fromLatin1(name)));
        EXPECT_FALSE(check.damaged) << name << ": " << check.problem.toStdString();
        EXPECT_TRUE(check.problem.isEmpty()) << name;
        EXPECT_TRUE(check.ffmpeg_error.isEmpty()) << name;
        // The tone peaks at −21.1 dBFS per channel: that true peak, and about −21.8 LUFS.
        ASSERT_TRUE(check.true_peak_dbtp.has_value()) << name;
        EXPECT_NEAR(*check.true_peak_dbtp, -21.1, 0.6) << name;
        ASSERT_TRUE(check.integrated_lufs.has_value()) << name;
        EXPECT_NEAR(*check.integrated_lufs, -21.8, 1.0) << name;
        EXPECT_TRUE(check.loudness_range_lu.has_value()) << name;
        ASSERT_TRUE(check.decoded_seconds.has_value()) << name;
        EXPECT_NEAR(*check.decoded_seconds, 2.0, 0.1) << name;
    }
    const AudioCheck hot = check_audio(file("hot.wav"));
    EXPECT_FALSE(hot.damaged);
    ASSERT_TRUE(hot.true_peak_dbtp.has_value());
    EXPECT_GT(*hot.true_peak_dbtp, -1.0);
    EXPECT_LT(*hot.true_peak_dbtp, 0.0);
}

// The peak ebur128 prints in its summary for the file's 16-bit samples ("sample" or "true"), as
// the check reads it: nothing for silence ("-inf"). Fails the test when it prints none.
std::optional<double> ebur128_printed_peak(const QString& path, const QString& mode) {
    const ToolResult direct = run_tool(
        find_ffmpeg(),
        {"-nostdin", "-hide_banner", "-nostats", "-i", path, "-map", "0:a:0", "-af",
         QStringLiteral("aformat=sample_fmts=s16,ebur128=peak=%1:framelog=verbose").arg(mode),
         "-f", "null", "-"},
        120, QStringLiteral("ebur128"));
    const QRegularExpression printed(
        QStringLiteral("%1 peak:\\s+Peak:\\s+(-?(?:[0-9.]+|inf)) dBFS")
            .arg(mode == u"true" ? QStringLiteral("True") : QStringLiteral("Sample")));
    const QRegularExpressionMatch match = printed.match(direct.std_err);
    EXPECT_TRUE(match.hasMatch()) << path.toStdString() << direct.std_err.toStdString();
    const double value = match.captured(1).toDouble();
    if (!match.hasMatch() || std::isinf(value)) return std::nullopt;
    return value;
}

// The sample peak comes from volumedetect's maximum, in the same pass: it must be what ebur128's
// own sample-peak scan prints for the same 16-bit samples (the pass measures after volumedetect's
// conversion to 16 bits), in every container, mono, clipped and silent (no peak at all).
TEST_F(AudioCheckTest, SamplePeakIsWhatEbur128MeasuresOnTheSameSamples) {
    test::make_tone(file("mono.flac"), 2.0, 44100, 1, {"-af", "volume=9dB"});
    test::make_tone(file("clipped.wav"), 2.0, 48000, 2, {"-af", "volume=30dB"});
    test::make_tone(file("float.wav"), 2.0, 48000, 2, {"-c:a", "pcm_f32le", "-af", "volume=19dB"});
    test::run_ffmpeg({"-f", "lavfi", "-i", "anullsrc=r=44100:cl=stereo", "-t", "2",
                      file("silent.wav")});
    for (const char* name : {"good.wav", "good.flac", "good.mp3", "good.aiff", "good.m4a",
                             "good.ogg", "hot.wav", "mono.flac", "clipped.wav", "float.wav",
                             "silent.wav"}) {
        const QString path = file(QString::fromLatin1(name));
        EXPECT_EQ(check_audio(path).sample_peak_dbfs,
                  ebur128_printed_peak(path, QStringLiteral("sample")))
            << name;
    }
}

// The true peak is measured by the program itself for 48 kHz audio and by ebur128 for other
// rates: either way it must be the figure ebur128 prints for the same 16-bit samples, in every
// container, mono, six channels, with overs between the samples, clipped and silent.
TEST_F(AudioCheckTest, TruePeakIsWhatEbur128PrintsOnTheSameSamples) {
    test::make_tone(file("tp-mono.flac"), 2.0, 48000, 1, {"-af", "volume=9dB"});
    test::make_tone(file("tp-clipped.wav"), 2.0, 48000, 2, {"-af", "volume=30dB"});
    test::make_tone(file("tp-float.wav"), 2.0, 48000, 2,
                    {"-c:a", "pcm_f32le", "-af", "volume=19dB"});
    test::make_tone(file("tp-96k.wav"), 2.0, 96000, 2, {"-af", "volume=12dB"});
    test::make_tone(file("tp-48k.mp3"), 2.0, 48000, 2,
                    {"-c:a", "libmp3lame", "-b:a", "192k", "-af", "volume=17dB"});
    test::make_tone(file("tp-48k.opus"), 2.0, 48000, 2, {"-c:a", "libopus", "-af", "volume=17dB"});
    test::make_tone(file("tp-48k.aiff"), 2.0, 48000, 2, {"-af", "volume=5dB"});
    test::run_ffmpeg({"-f", "lavfi", "-i", "aevalsrc=0.95*sin(2*PI*12000*t+PI/4):s=48000:d=2",
                      "-ac", "6", "-c:a", "pcm_s24le", file("tp-overs-6ch.wav")});
    test::run_ffmpeg({"-f", "lavfi", "-i", "anullsrc=r=48000:cl=stereo", "-t", "2",
                      file("tp-silent.wav")});
    for (const char* name :
         {"good.wav", "good.flac", "good.mp3", "good.aiff", "good.m4a", "good.ogg", "hot.wav",
          "tp-mono.flac", "tp-clipped.wav", "tp-float.wav", "tp-96k.wav", "tp-48k.mp3",
          "tp-48k.opus", "tp-48k.aiff", "tp-overs-6ch.wav", "tp-silent.wav"}) {
        const QString path = file(QString::fromLatin1(name));
        EXPECT_EQ(check_audio(path).true_peak_dbtp,
                  ebur128_printed_peak(path, QStringLiteral("true")))
            << name;
    }
    // Overs between the samples: the true peak is well above the sample peak.
    const AudioCheck overs = check_audio(file("tp-overs-6ch.wav"));
    ASSERT_TRUE(overs.true_peak_dbtp && overs.sample_peak_dbfs);
    EXPECT_GT(*overs.true_peak_dbtp - *overs.sample_peak_dbfs, 2.5);
}

// Clipping is runs of samples stuck at full scale; a master limited just below full scale has
// its sample peak there too but no such run.
TEST_F(AudioCheckTest, ClippedRunsAreCountedAndALimitedMasterHasNone) {
    test::make_tone(file("runs-clipped.wav"), 2.0, 44100, 2, {"-af", "volume=30dB"});
    test::run_ffmpeg({"-f", "lavfi", "-i", "sine=f=997:r=48000:d=5", "-af",
                      "volume=20dB,alimiter=limit=0.9966:level=false", "-c:a", "pcm_s24le",
                      file("runs-limited.wav")});
    const AudioCheck clipped = check_audio(file("runs-clipped.wav"));
    ASSERT_TRUE(clipped.clipped_runs.has_value());
    // A 440 Hz tone driven 30 dB into the rails: a flat top and a flat bottom every period, in
    // both channels.
    EXPECT_NEAR(*clipped.clipped_runs, 2 * 2 * 440 * 2, 20);
    const AudioCheck limited = check_audio(file("runs-limited.wav"));
    ASSERT_TRUE(limited.sample_peak_dbfs.has_value());
    EXPECT_GE(*limited.sample_peak_dbfs, -0.05);
    EXPECT_EQ(limited.clipped_runs, std::optional<int>(0));
    EXPECT_EQ(check_audio(file("good.wav")).clipped_runs, std::optional<int>(0));
}

TEST_F(AudioCheckTest, DamagedFilesNameTheirFault) {
    const qsizetype wav_start = wav_data_start("good.wav");
    const qsizetype aiff_start = read_all(file("good.aiff")).indexOf("SSND") + 16;
    const qsizetype flac_size = read_all(file("good.flac")).size();
    const qsizetype mp3_size = read_all(file("good.mp3")).size();
    const qsizetype m4a_size = read_all(file("good.m4a")).size();
    test::write_bytes(file("text.wav"), QByteArray("not audio at all\n").repeated(20));

    struct Case {
        QString path;
        const char* problem_part;  // part of the Russian sentence
        bool from_ffmpeg;          // FFmpeg printed the error (else the container check found it)
    };
    const Case cases[] = {
        // The header stays, every sample is gone: FFmpeg decodes nothing and says nothing.
        {cut("good.wav", wav_start, "header-only.wav"),
         "Заголовок WAV обещает 2.0 с звука, а в файле только 0.0 с: файл обрезан.", false},
        // Cut after a whole number of sample frames: FFmpeg again stays silent.
        {cut("good.wav", wav_start + 6 * 48000, "one-second.wav"),
         "Заголовок WAV обещает 2.0 с звука, а в файле только 1.0 с: файл обрезан.", false},
        // Cut inside a sample: FFmpeg's own error comes first.
        {cut("good.wav", wav_start + 6 * 48000 + 4, "mid-sample.wav"),
         "Звуковые данные обрываются посреди отсчёта", true},
        {cut("good.aiff", aiff_start + 4 * 44100 + 1, "mid-sample.aiff"),
         "Звуковые данные обрываются посреди отсчёта", true},
        {cut("good.aiff", aiff_start + 4 * 44100, "one-second.aiff"),
         "Заголовок AIFF обещает 2.0 с звука, а в файле только 1.0 с: файл обрезан.", false},
        {cut("good.flac", flac_size / 2, "half.flac"), "кадр", true},
        {cut("good.mp3", mp3_size / 2 + 117, "mid-frame.mp3"),
         "Последний кадр MP3 оборван: файл обрезан посреди кадра.", false},
        {cut("good.m4a", m4a_size / 2, "half.m4a"), "атома moov", true},
        {file("text.wav"), "FFmpeg не распознал данные", true},
    };
    for (const Case& c : cases) {
        const AudioCheck check = check_audio(c.path);
        EXPECT_TRUE(check.damaged) << c.path.toStdString();
        EXPECT_TRUE(check.problem.contains(QString::fromUtf8(c.problem_part)))
            << c.path.toStdString() << ": " << check.problem.toStdString();
        EXPECT_EQ(!check.ffmpeg_error.isEmpty(), c.from_ffmpeg)
            << c.path.toStdString() << ": " << check.ffmpeg_error.toStdString();
    }
}

TEST_F(AudioCheckTest, FlacShorterThanItsStreamHeaderIsCaughtWithoutAnyDecodeError) {
    // Cut at the start of a frame (a sync code that FFmpeg's decoder accepts: no error), so only
    // the total sample count of the stream header tells.
    const QByteArray bytes = read_all(file("good.flac"));
    qsizetype at = bytes.size() / 2;
    std::optional<AudioCheck> found;
    for (int tries = 0; tries < 40 && !found; ++tries) {
        at = bytes.indexOf(QByteArray("\xFF\xF8", 2), at + 1);
        ASSERT_GT(at, 0);
        const AudioCheck check = check_audio(cut("good.flac", at, "frame-cut.flac"));
        if (check.ffmpeg_error.isEmpty()) found = check;
    }
    ASSERT_TRUE(found.has_value()) << "no cut at a frame boundary found";
    EXPECT_TRUE(found->damaged);
    EXPECT_TRUE(found->problem.startsWith(QStringLiteral("Заголовок FLAC обещает 2.0 с звука")))
        << found->problem.toStdString();
}

TEST(AudioCheckErrors, KnownLinesAreTranslatedAndUnknownOnesQuoted) {
    EXPECT_EQ(explain_ffmpeg_error(QStringLiteral("x.flac: End of file")),
              QStringLiteral("Файл кончается раньше, чем положено: он обрезан."));
    EXPECT_EQ(explain_ffmpeg_error(QStringLiteral("moov atom not found")),
              QStringLiteral("В файле нет оглавления дорожки (атома moov): файл недописан или "
                             "обрезан."));
    EXPECT_EQ(explain_ffmpeg_error(QStringLiteral("Something odd happened")),
              QStringLiteral("FFmpeg сообщил об ошибке при декодировании: «Something odd "
                             "happened»."));
}

TEST_F(AudioCheckTest, CacheDecodesEachDigestOnce) {
    AudioCheckCache cache;
    const QString good = file("good.flac");
    EXPECT_EQ(cache.find(QStringLiteral("digest-a")), std::nullopt);

    // Two callers at once for one digest share one decode.
    AudioCheck first;
    AudioCheck second;
    std::thread other([&] { second = cache.check(good, QStringLiteral("digest-a")); });
    first = cache.check(good, QStringLiteral("digest-a"));
    other.join();
    EXPECT_EQ(cache.decodes(), 1u);
    EXPECT_EQ(first, second);
    EXPECT_EQ(cache.find(QStringLiteral("digest-a")), first);
    EXPECT_EQ(cache.check(good, QStringLiteral("digest-a")), first);
    EXPECT_EQ(cache.decodes(), 1u);

    // A cancelled check raises the caller's own error, starts no decode and keeps nothing.
    EXPECT_THROW(cache.check(
                     good, QStringLiteral("digest-b"), [] { return true; },
                     [] { throw BuildCancelled(QStringLiteral("stop")); }),
                 BuildCancelled);
    EXPECT_EQ(cache.find(QStringLiteral("digest-b")), std::nullopt);
}

// Copies of one file, added without digests: hashed, decoded once, and every track gets the
// result, whichever worker met the decode under way; the hashes come back by position.
// A project file's digest may be older than its file: the check then measures the file as it is,
// and what it found is kept under no digest, so a true copy of the old content checked later
// gets its own result.
TEST_F(AudioCheckTest, AFileThatNoLongerHasItsDigestIsNotKeptUnderIt) {
    TempDir store_dir;
    FactCache store(store_dir.path());
    AudioCheckCache cache(&store);
    const QString original = file("good.flac");
    const QString digest = sha256_file(original);
    const QString changed = cut("good.flac", read_all(original).size() / 2, "changed.flac");

    const AudioCheck stale = cache.check(changed, digest);
    EXPECT_TRUE(stale.damaged);
    EXPECT_EQ(cache.find(digest), std::nullopt);
    EXPECT_EQ(store.load(digest, AUDIO_CHECK_FACTS, AUDIO_CHECK_VERSION), std::nullopt);

    const AudioCheck real = cache.check(original, digest);
    EXPECT_FALSE(real.damaged) << real.problem.toStdString();
    EXPECT_EQ(cache.find(digest), real);
    EXPECT_EQ(cache.decodes(), 2u);
}

TEST_F(AudioCheckTest, CopiesAreDecodedOnceWhileTheOtherWorkersHashOn) {
    AudioCheckCache cache;
    Project project;
    for (int i = 1; i <= 6; ++i) {
        const QString copy = file(QStringLiteral("copy%1.wav").arg(i));
        QFile::remove(copy);
        ASSERT_TRUE(QFile::copy(file("good.wav"), copy));
        project.tracks.emplace_back(copy, i);
    }
    std::vector<QString> hashed;
    const AudioChecks checks = run_audio_checks(project, {}, {}, cache, 3, &hashed);
    EXPECT_EQ(cache.decodes(), 1u);
    ASSERT_EQ(checks.size(), 6u);
    for (const auto& [index, check] : checks) EXPECT_EQ(check, checks.at(0)) << index;
    EXPECT_EQ(hashed, std::vector<QString>(6, sha256_file(file("good.wav"))));
}

TEST_F(AudioCheckTest, ProjectChecksRunOnceAndAreReadBackByPosition) {
    AudioCheckCache cache;
    Project project;
    const QString names[] = {QStringLiteral("good.wav"), QStringLiteral("header-only-2.wav"),
                             QStringLiteral("good.mp3")};
    cut("good.wav", wav_data_start("good.wav"), names[1]);
    int number = 0;
    for (const QString& name : names) {
        Track track(file(name), ++number);
        // The third track has no stored digest: it is hashed on the way.
        if (number < 3) track.source_sha256 = QStringLiteral("digest-%1").arg(number);
        project.tracks.push_back(track);
    }
    project.tracks.emplace_back(file(QStringLiteral("missing.wav")), 4);

    EXPECT_TRUE(cached_audio_checks(project, cache).empty());
    const AudioChecks checks = run_audio_checks(project, {}, {}, cache, 2);
    ASSERT_EQ(checks.size(), 3u) << "a missing source is left to the basic checks";
    EXPECT_FALSE(checks.at(0).damaged);
    EXPECT_TRUE(checks.at(1).damaged);
    EXPECT_FALSE(checks.at(2).damaged);
    EXPECT_EQ(cache.decodes(), 3u);

    // Again: nothing is decoded; the window reads what has a stored digest without decoding.
    EXPECT_EQ(run_audio_checks(project, {}, {}, cache, 2), checks);
    EXPECT_EQ(cache.decodes(), 3u);
    const AudioChecks cached = cached_audio_checks(project, cache);
    EXPECT_EQ(cached, (AudioChecks{{0, checks.at(0)}, {1, checks.at(1)}}));
}

// One ID3v2 size rule for the whole program (tags::id3v2_tag_size, the tag writer's): version
// and revision below 0xFF, four sync-safe size bytes below 0x80, a footer only in ID3v2.4.
TEST(Id3v2SizeRule, FollowsTheStandardAtTheEdges) {
    const auto head = [](int version, int flags, QByteArray size) {
        return QByteArray("ID3") + char(version) + '\0' + char(flags) + size;
    };
    const QByteArray size_20("\x00\x00\x00\x14", 4);
    EXPECT_EQ(tags::id3v2_tag_size(head(3, 0, size_20)), 30);
    EXPECT_EQ(tags::id3v2_tag_size(head(4, 0x10, size_20)), 40);
    // The footer flag means nothing before version 4.
    EXPECT_EQ(tags::id3v2_tag_size(head(3, 0x10, size_20)), 30);
    // The largest size: every size byte 0x7F.
    EXPECT_EQ(tags::id3v2_tag_size(head(4, 0, QByteArray("\x7F\x7F\x7F\x7F", 4))),
              10 + 0x0FFFFFFF);
    // A size byte with its high bit set is no ID3v2 header, nor is version 0xFF.
    EXPECT_EQ(tags::id3v2_tag_size(head(3, 0, QByteArray("\x00\x00\x00\x80", 4))), 0);
    EXPECT_EQ(tags::id3v2_tag_size(head(0xFF, 0, size_20)), 0);
    EXPECT_EQ(tags::id3v2_tag_size(head(3, 0, size_20).left(9)), 0);
    EXPECT_EQ(tags::id3v2_tag_size(QByteArray("ID4\x03\x00\x00", 6) + size_20), 0);
}

// The audio check finds the audio behind an ID3v2.3 tag by the same rule: the footer flag of an
// ID3v2.3 header adds nothing, so the Info frame that says how many frames there are is found
// and an MP3 cut at a frame boundary is caught.
TEST_F(AudioCheckTest, Id3v23FooterFlagDoesNotHideTheMp3FrameCount) {
    const QByteArray whole = read_all(file("good.mp3"));
    const QByteArray audio = whole.mid(tags::id3v2_tag_size(whole.left(10)));
    // The frames of the 192 kbit/s MPEG-1 Layer III stream at 44.1 kHz.
    std::vector<qsizetype> frames;
    for (qsizetype at = 0; at + 4 <= audio.size();) {
        const auto* p = reinterpret_cast<const uchar*>(audio.constData() + at);
        ASSERT_EQ(p[0], 0xFF);
        static const int KBPS[] = {0,   32,  40,  48,  56,  64,  80, 96,
                                   112, 128, 160, 192, 224, 256, 320};
        frames.push_back(at);
        at += 144000 * KBPS[p[2] >> 4] / 44100 + ((p[2] >> 1) & 1);
    }
    ASSERT_GT(frames.size(), 20u);
    const QByteArray half = audio.left(frames[frames.size() / 2]);
    const QByteArray padding(20, '\0');
    const QByteArray v23_footer_flag =
        QByteArray("ID3\x03\x00\x10\x00\x00\x00\x14", 10) + padding;
    const QString cut = file("v23-footer-flag-cut.mp3");
    test::write_bytes(cut, v23_footer_flag + half);
    const std::optional<QString> shortfall = container_shortfall(cut, std::nullopt);
    ASSERT_TRUE(shortfall.has_value());
    EXPECT_TRUE(shortfall->startsWith(QStringLiteral("Заголовок MP3 обещает"))) << shortfall->toStdString();

    // Whole, behind the same tag: nothing is missing.
    const QString intact = file("v23-footer-flag.mp3");
    test::write_bytes(intact, v23_footer_flag + audio);
    EXPECT_EQ(container_shortfall(intact, std::nullopt), std::nullopt);
}

#ifndef Q_OS_WIN
// The checks of a project run as many at once as KRT_JOBS says, like every other parallel part
// of the program, not one per core whatever it says.
TEST_F(AudioCheckTest, ProjectChecksRunAsManyAtOnceAsKrtJobsSays) {
    // A stand-in FFmpeg that marks itself running for a second before it runs the real one, and
    // then writes down how many were running with it.
    TempDir bin;
    const QString running = bin.file(QStringLiteral("running"));
    ASSERT_TRUE(QDir().mkpath(running));
    const QString script = bin.file(QStringLiteral("ffmpeg"));
    test::write_bytes(script, "#!/bin/sh\n"
                              "d=\"$(dirname \"$0\")\"\n"
                              "touch \"$d/running/$$\"\n"
                              "sleep 1\n"
                              "ls \"$d/running\" | wc -l >> \"$d/together\"\n"
                              "rm \"$d/running/$$\"\n"
                              "exec ffmpeg \"$@\"\n");
    QFile::setPermissions(script, QFile::permissions(script) | QFileDevice::ExeOwner);
    const test::EnvOverride locator("KRT_FFMPEG", script.toLocal8Bit());

    // Three sources of different content, so each is decoded.
    Project project;
    for (int i = 1; i <= 3; ++i) {
        const QString source = file(QStringLiteral("jobs%1.wav").arg(i));
        if (!QFile::exists(source)) test::make_tone(source, 0.5, 44100, 1, {}, 300.0 + 100 * i);
        project.tracks.emplace_back(source, i);
    }
    const auto most_at_once = [&](const char* jobs) {
        QFile::remove(bin.file(QStringLiteral("together")));
        const test::EnvOverride krt_jobs("KRT_JOBS", QByteArray(jobs));
        AudioCheckCache cache;
        const AudioChecks checks = run_audio_checks(project, {}, {}, cache);
        EXPECT_EQ(checks.size(), 3u);
        for (const auto& [index, check] : checks) EXPECT_FALSE(check.damaged) << index;
        int most = 0;
        for (const QByteArray& line : read_all(bin.file(QStringLiteral("together"))).split('\n')) {
            most = std::max(most, line.trimmed().toInt());
        }
        return most;
    };
    EXPECT_EQ(most_at_once("1"), 1);
    EXPECT_EQ(most_at_once("3"), 3);
}
#endif

}  // namespace
}  // namespace vornax

/*
 * Checks probe(), which reports an AudioInfo (format name, duration, sample rate, bit depth,
 * bitrate, channels and size) from ffprobe's JSON, or otherwise from TagLib. Generated tones are
 * read both ways against per-reader expectations, with WithoutFfprobe hiding ffprobe by pointing
 * PATH at an empty folder. FakeFfprobe is a script on PATH that pins the exact arguments and feeds
 * exact JSON, showing which answers are taken, which fields become absent and which answers send
 * probe to TagLib. Further tests cover bad input, relative names that look like options, and a
 * cache that runs ffprobe once per unchanged file, even across threads.
 */
#include "vornax_music/services/audio_probe.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <memory>
#include <thread>
#include <vector>
#include <optional>

#include "support/fixtures.h"
#include "vornax_music/platform/errors.h"
#include "vornax_music/platform/ffmpeg_locator.h"

// Lets GoogleTest print QString values as quoted text in failure messages.
void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace vornax {

// Declared in vornax so GoogleTest finds it by argument-dependent lookup; a failed AudioInfo
// comparison prints both sides as the JSON of to_dict.
void PrintTo(const AudioInfo& info, std::ostream* out) { *out << to_dict(info).dump(); }

namespace {

using test::EnvOverride;
using test::TempDir;
using test::WorkingFolder;

// The search path points at an empty folder, so there is no ffprobe to find.
class WithoutFfprobe {
  public:
    // empty_ is declared before path_, so the folder exists before PATH names it, and PATH is
    // restored before the folder is removed.
    WithoutFfprobe() : path_("PATH", empty_.path().toLocal8Bit()) {}

  private:
    TempDir empty_;
    EnvOverride path_;
};

// What one reader is expected to report; a bitrate range of nullopt means "absent".
struct Expected {
    // The expected AudioInfo::format: per the tables, the upper-case codec name from ffprobe and
    // the container or extension from TagLib.
    QString format;
    std::optional<int> sample_rate;
    std::optional<int> bit_depth;
    // Inclusive bounds for the reported bitrate in bits per second. When bitrate_min is nullopt,
    // the bitrate must be absent and bitrate_max is ignored.
    std::optional<qint64> bitrate_min;
    std::optional<qint64> bitrate_max;
    std::optional<int> channels;
};

struct ProbeCase {
    QString name;
    // seconds, rate, channels and codec are handed to make_tone to generate the file; codec holds
    // extra ffmpeg options and is empty for the helper's default.
    double seconds;
    int rate;
    int channels;
    QStringList codec;
    // The same file read two ways: by ffprobe and by the TagLib fallback.
    Expected with_ffprobe;
    Expected with_taglib;
};

const std::vector<ProbeCase>& probe_cases() {
    // PCM bitrates are exact: 44100 Hz × 16 bits × 2 channels gives 1411200 b/s from ffprobe. The
    // TagLib column expects whole kilobits times 1000, so mono 352800 b/s becomes 353000.
    // Compressed formats get ranges, where a lower bound of 1 accepts any present value up to the
    // ceiling. {} means the bitrate must be absent, as for FLAC and Opus read by ffprobe.
    static const std::vector<ProbeCase> cases{
        {"s16.wav",
         2.0,
         44100,
         2,
         {},
         {"PCM_S16LE", 44100, 16, 1411200, 1411200, 2},
         {"WAV", 44100, 16, 1411000, 1411000, 2}},
        {"s24.wav",
         2.0,
         48000,
         2,
         {"-c:a", "pcm_s24le"},
         {"PCM_S24LE", 48000, 24, 2304000, 2304000, 2},
         {"WAV", 48000, 24, 2304000, 2304000, 2}},
        {"mono.wav",
         2.0,
         22050,
         1,
         {},
         {"PCM_S16LE", 22050, 16, 352800, 352800, 1},
         {"WAV", 22050, 16, 353000, 353000, 1}},
        {"tone.flac",
         2.0,
         44100,
         2,
         {},
         {"FLAC", 44100, std::nullopt, {}, {}, 2},
         {"FLAC", 44100, 16, 1, 1411000, 2}},
        {"tone.mp3",
         2.0,
         44100,
         2,
         {"-c:a", "libmp3lame", "-b:a", "192k"},
         {"MP3", 44100, std::nullopt, 192000, 192000, 2},
         {"MP3", 44100, std::nullopt, 185000, 200000, 2}},
        {"tone.m4a",
         2.0,
         44100,
         2,
         {"-c:a", "aac", "-b:a", "128k"},
         {"AAC", 44100, std::nullopt, 1, 160000, 2},
         {"M4A", 44100, 16, 1, 160000, 2}},
        {"tone.ogg",
         2.0,
         44100,
         2,
         {"-c:a", "libvorbis"},
         {"VORBIS", 44100, std::nullopt, 1, 500000, 2},
         {"OGG", 44100, std::nullopt, 1, 500000, 2}},
        {"tone.opus",
         2.0,
         48000,
         2,
         {"-c:a", "libopus"},
         {"OPUS", 48000, std::nullopt, {}, {}, 2},
         {"OPUS", 48000, std::nullopt, 1, 500000, 2}},
        {"tone.aiff",
         2.0,
         44100,
         2,
         {},
         {"PCM_S16BE", 44100, 16, 1411200, 1411200, 2},
         {"AIFF", 44100, 16, 1411000, 1411000, 2}},
    };
    return cases;
}

void expect_info(const AudioInfo& info, const Expected& expected, const QString& path,
                 double seconds) {
    // Format, sample rate, bit depth and channels must match exactly, absence included.
    EXPECT_EQ(info.format, expected.format);
    EXPECT_EQ(info.sample_rate, expected.sample_rate);
    EXPECT_EQ(info.bit_depth, expected.bit_depth);
    EXPECT_EQ(info.channels, expected.channels);
    if (expected.bitrate_min) {
        ASSERT_TRUE(info.bitrate.has_value());
        EXPECT_GE(*info.bitrate, *expected.bitrate_min);
        EXPECT_LE(*info.bitrate, *expected.bitrate_max);
    } else {
        // The streamed value is evaluated only on failure, when the bitrate is present, so the
        // dereference is valid.
        EXPECT_FALSE(info.bitrate.has_value()) << *info.bitrate;
    }
    ASSERT_TRUE(info.duration.has_value());
    // Within 0.15 s of the generated length, so 1.85 to 2.15 for a two-second tone.
    EXPECT_NEAR(*info.duration, seconds, 0.15);
    // size must equal the file's size on disk.
    EXPECT_EQ(info.size, QFileInfo(path).size());
}

// The generated files are shared by the whole suite: generating them once keeps it quick.
class AudioProbe : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // Nine files, made once for the whole suite.
        folder_ = std::make_unique<TempDir>();
        for (const auto& c : probe_cases()) {
            test::make_tone(folder_->file(c.name), c.seconds, c.rate, c.channels, c.codec);
        }
    }
    static void TearDownTestSuite() { folder_.reset(); }
    // Checked per test, so a machine without ffprobe fails each test with this message.
    void SetUp() override { ASSERT_TRUE(find_ffprobe().has_value()) << "ffprobe is needed"; }

    static QString file(const QString& name) { return folder_->file(name); }

    static std::unique_ptr<TempDir> folder_;
};

std::unique_ptr<TempDir> AudioProbe::folder_;

TEST_F(AudioProbe, FfprobeNamesTheCodecAndDropsZeros) {
    for (const auto& c : probe_cases()) {
        SCOPED_TRACE(c.name.toStdString());
        expect_info(probe(file(c.name)), c.with_ffprobe, file(c.name), c.seconds);
    }
}

TEST_F(AudioProbe, TagLibFallbackNamesTheExtension) {
    // For the rest of this test ffprobe cannot be found, so probe must fall back to TagLib.
    WithoutFfprobe hidden;
    for (const auto& c : probe_cases()) {
        SCOPED_TRACE(c.name.toStdString());
        expect_info(probe(file(c.name)), c.with_taglib, file(c.name), c.seconds);
    }
}

TEST_F(AudioProbe, NamesThatLookLikeOptionsOrProtocolsAreReadAsFiles) {
    TempDir dir;
    WorkingFolder here(dir.path());
    for (const QString& name : {QStringLiteral("-y.wav"), QStringLiteral("http:x.wav")}) {
        SCOPED_TRACE(name.toStdString());
        ASSERT_TRUE(QFile::copy(file("s16.wav"), dir.file(name)));
        // A relative name: ffprobe would take it as an option or a URL unless made absolute, and
        // the fallback would then report "WAV" instead of the codec.
        EXPECT_EQ(probe(name).format, QStringLiteral("PCM_S16LE"));
    }
}

// A file name and the bytes written under it.
struct BadInput {
    QString name;
    QByteArray bytes;
};

// Files that are not what their names say: both readers end in the same clear message, which
// names the file but not its folder.
TEST_F(AudioProbe, UnreadableFilesFailWithTheFileName) {
    TempDir dir;
    test::run_ffmpeg(
        {"-f", "lavfi", "-i", "color=c=blue:s=16x16", "-frames:v", "1", dir.file("picture.png")});
    QFile png(dir.file("picture.png"));
    ASSERT_TRUE(png.open(QIODevice::ReadOnly));
    QFile flac(file("tone.flac"));
    ASSERT_TRUE(flac.open(QIODevice::ReadOnly));
    test::run_ffmpeg(
        {"-f", "lavfi", "-i", "color=c=red:s=32x32:d=1", "-c:v", "mpeg4", dir.file("v.mp4")});
    QFile video(dir.file("v.mp4"));
    ASSERT_TRUE(video.open(QIODevice::ReadOnly));

    const std::vector<BadInput> cases{
        {"empty.wav", QByteArray()},
        {"notes.wav", QByteArray("This is a text file, not audio.\nSecond line.\n")},
        {"обложка.mp3", png.readAll()},
        {"cut.flac", flac.read(20)},     // the stream header itself is cut short
        {"video.mp4", video.readAll()},  // no audio stream: ffprobe selects nothing
    };
    // The same five files are probed first with ffprobe on PATH and then with it hidden; the
    // optional lets the hiding object exist only in the second pass.
    for (const bool with_ffprobe : {true, false}) {
        std::optional<WithoutFfprobe> hidden;
        if (!with_ffprobe) hidden.emplace();
        for (const auto& c : cases) {
            SCOPED_TRACE((c.name + (with_ffprobe ? " with ffprobe" : " without")).toStdString());
            // Each pass rewrites the file before probing it.
            test::write_bytes(dir.file(c.name), c.bytes);
            try {
                probe(dir.file(c.name));
                ADD_FAILURE() << "no error";
            } catch (const InvalidInputError& error) {
                // The message carries the bare file name, Cyrillic included, and no folder.
                EXPECT_EQ(error.message(),
                          QStringLiteral("Не удалось прочитать аудиофайл: ") + c.name);
            }
        }
    }
}

// A FLAC cut in the middle still carries its stream header; an .ogg holding Opus is read by
// content. Neither may crash or hang.
TEST_F(AudioProbe, DamagedOrMisnamedButReadableFiles) {
    TempDir dir;
    QFile flac(file("tone.flac"));
    ASSERT_TRUE(flac.open(QIODevice::ReadOnly));
    // The first half of the FLAC, cut mid-stream but keeping its header.
    test::write_bytes(dir.file("half.flac"), flac.read(flac.size() / 2));
    ASSERT_TRUE(QFile::copy(file("tone.opus"), dir.file("opus.ogg")));

    // Read through ffprobe: the header still gives the format and sample rate.
    const AudioInfo half = probe(dir.file("half.flac"));
    EXPECT_EQ(half.format, QStringLiteral("FLAC"));
    EXPECT_EQ(half.sample_rate, 44100);
    EXPECT_EQ(probe(dir.file("opus.ogg")).format, QStringLiteral("OPUS"));

    // From here on the TagLib fallback answers: the sample rate is still read, but the .ogg
    // holding Opus is reported as OGG.
    WithoutFfprobe hidden;
    EXPECT_EQ(probe(dir.file("half.flac")).sample_rate, 44100);
    EXPECT_EQ(probe(dir.file("opus.ogg")).format, QStringLiteral("OGG"));
}

#ifndef Q_OS_WIN
// A stand-in ffprobe that records its arguments and prints a prepared answer, so every rule of
// reading the JSON can be shown on exact values.
class FakeFfprobe {
  public:
    // PATH holds only the script's folder, so this is the ffprobe that gets found. The script
    // resets its own PATH, writes each argument on its own line to args.txt, prints answer.txt and
    // exits with the code in code.txt, files that answer() provides.
    FakeFfprobe() : path_("PATH", bin_.path().toLocal8Bit()) {
        const QString script = bin_.file("ffprobe");
        test::write_bytes(script,
                          "#!/bin/sh\n"
                          "PATH=/usr/bin:/bin\n"
                          "dir=$(dirname \"$0\")\n"
                          "printf '%s\\n' \"$@\" > \"$dir/args.txt\"\n"
                          "cat \"$dir/answer.txt\"\n"
                          "exit $(cat \"$dir/code.txt\")\n");
        QFile::setPermissions(script, QFile::permissions(script) | QFileDevice::ExeOwner);
    }
    // Sets the JSON printed and the exit code for the next run.
    void answer(const QByteArray& json, int exit_code) {
        test::write_bytes(bin_.file("answer.txt"), json);
        test::write_bytes(bin_.file("code.txt"), QByteArray::number(exit_code));
        forget_ffprobe_runs();  // the same program and file, another answer
    }
    QStringList arguments() const {
        QFile file(bin_.file("args.txt"));
        // A missing args.txt means the script has not run yet, so the list is empty.
        if (!file.open(QIODevice::ReadOnly)) return {};
        return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
    }

  private:
    TempDir bin_;
    EnvOverride path_;
};

// Every reader of a file's facts asks ffprobe the same question: asked again about the unchanged
// file, by the probe or anyone else, at once or later, it is not read again; a file written anew
// is.
TEST_F(AudioProbe, AnUnchangedFileIsReadOnce) {
    TempDir bin;
    // The real ffprobe, which the wrapper below runs after noting each call.
    const QString real = QStandardPaths::findExecutable(QStringLiteral("ffprobe"));
    ASSERT_FALSE(real.isEmpty());
    const QString script = bin.file(QStringLiteral("ffprobe"));
    // Each call appends "run" to the runs file, then execs the real ffprobe with the same
    // arguments.
    test::write_bytes(script, "#!/bin/sh\necho run >> '" + QFile::encodeName(bin.path()) +
                                  "/runs'\nexec '" + QFile::encodeName(real) + "' \"$@\"\n");
    QFile::setPermissions(script, QFile::permissions(script) | QFileDevice::ExeOwner);
    // The wrapper's folder goes first on PATH, so it is found ahead of the real ffprobe.
    EnvOverride path("PATH", QFile::encodeName(bin.path()) + ':' + qgetenv("PATH"));
    // Counts occurrences of "run", one per ffprobe start.
    const auto runs = [&bin] {
        return test::read_all(bin.file(QStringLiteral("runs"))).count("run");
    };
    TempDir dir;
    const QString song = dir.file(QStringLiteral("song.wav"));
    test::make_tone(song, 1.0);
    std::vector<std::thread> readers;
    std::vector<AudioInfo> infos(4);
    for (std::size_t i = 0; i < infos.size(); ++i) {
        // Four threads probe the same file at once; each stores into its own slot of infos.
        readers.emplace_back([&infos, &song, i] { infos[i] = probe(song); });
    }
    for (std::thread& reader : readers) reader.join();
    // Asks ffprobe_audio directly, outside probe; it must be answered without another run.
    const ToolResult again = ffprobe_audio(*find_ffprobe(), song, {}, {}, 20.0, QString());
    EXPECT_EQ(again.exit_code, 0);
    // One run in all, shared by the four concurrent probes and the direct call.
    EXPECT_EQ(runs(), 1);
    for (const AudioInfo& info : infos) EXPECT_EQ(info, infos.front());
    EXPECT_NEAR(*infos.front().duration, 1.0, 0.01);

    // Rewriting the file as a two-second tone changes it, so the next probe must run ffprobe again
    // and see the new length.
    test::make_tone(song, 2.0);
    EXPECT_NEAR(*probe(song).duration, 2.0, 0.01);
    EXPECT_EQ(runs(), 2);
}

TEST_F(AudioProbe, RunsFfprobeWithExactlyTheseArguments) {
    FakeFfprobe fake;
    // Minimal JSON holding only a codec name, enough for probe to accept the answer.
    fake.answer(R"({"streams":[{"codec_name":"pcm_s16le"}]})", 0);
    probe(file("s16.wav"));
    EXPECT_EQ(fake.arguments(),
              (QStringList{"-v", "error", "-select_streams", "a:0", "-show_entries",
                           "stream=codec_name,sample_rate,channels,bits_per_sample,bit_rate,"
                           "sample_fmt,channel_layout:format=duration,size",
                           "-of", "json", file("s16.wav")}));
}

struct JsonCase {
    const char* what;
    QByteArray json;
    int exit_code;
    std::optional<AudioInfo> expected;  // nullopt: the tag library's reading of s16.wav
};

TEST_F(AudioProbe, ReadsFfprobeJsonOrFallsBack) {
    FakeFfprobe fake;
    const qint64 disk = QFileInfo(file("s16.wav")).size();
    auto info = [](QString format, std::optional<double> duration, std::optional<int> rate,
                   std::optional<int> depth, std::optional<qint64> bitrate,
                   std::optional<int> channels, qint64 size) {
        // The field order is format, duration, sample rate, bit depth, bitrate, channels and size.
        return AudioInfo{format, duration, rate, depth, bitrate, channels, size};
    };
    // Strings and numbers are both accepted, and 3000000000 lies above the 32-bit range, hence
    // qint64. Zeros become absent. A missing size becomes the size on disk, while an explicit 0 is
    // kept. A missing codec_name gives WAV. Any "N/A", text that is not JSON, a missing or empty
    // streams list, or a non-zero exit rejects the whole answer in favour of the TagLib result.
    const std::vector<JsonCase> cases{
        {"strings",
         R"({"streams":[{"codec_name":"pcm_s16le","sample_rate":"12345","channels":"3",
             "bits_per_sample":"16","bit_rate":"7000"}],
             "format":{"duration":"1.500000","size":"999"}})",
         0, info("PCM_S16LE", 1.5, 12345, 16, 7000, 3, 999)},
        {"numbers",
         R"({"streams":[{"codec_name":"flac","sample_rate":12345,"channels":1,
             "bits_per_sample":24,"bit_rate":3000000000}],"format":{"duration":2.25,"size":5}})",
         0, info("FLAC", 2.25, 12345, 24, 3000000000LL, 1, 5)},
        {"zeros become absent, a missing size is the size on disk",
         R"({"streams":[{"codec_name":"mp3","sample_rate":"0","channels":0,
             "bits_per_sample":0,"bit_rate":"0"}],"format":{"duration":"0.000000"}})",
         0,
         info("MP3", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, disk)},
        {"no codec name, no format object", R"({"streams":[{"sample_rate":"12345"}]})", 0,
         info("WAV", std::nullopt, 12345, std::nullopt, std::nullopt, std::nullopt, disk)},
        {"a zero size stays zero", R"({"streams":[{"codec_name":"opus"}],"format":{"size":"0"}})",
         0, info("OPUS", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, 0)},
        {"N/A", R"({"streams":[{"codec_name":"aac","sample_rate":"N/A"}]})", 0, std::nullopt},
        {"duration N/A", R"({"streams":[{"codec_name":"aac"}],"format":{"duration":"N/A"}})", 0,
         std::nullopt},
        {"not JSON", "Invalid data found when processing input", 0, std::nullopt},
        {"no streams key", R"({"format":{"size":"1"}})", 0, std::nullopt},
        {"empty streams", R"({"streams":[],"format":{"size":"1"}})", 0, std::nullopt},
        {"non-zero exit", R"({"streams":[{"codec_name":"pcm_s16le"}]})", 1, std::nullopt},
    };
    std::optional<AudioInfo> from_taglib;
    {
        WithoutFfprobe hidden;
        // TagLib's reading, taken once with ffprobe hidden, is the expected value for every case
        // whose answer is rejected.
        from_taglib = probe(file("s16.wav"));
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Since answer() clears the record of earlier runs, the unchanged s16.wav is not served
        // from the previous case's answer.
        fake.answer(c.json, c.exit_code);
        EXPECT_EQ(probe(file("s16.wav")), c.expected ? *c.expected : *from_taglib);
    }
}
#endif

}  // namespace
}  // namespace vornax

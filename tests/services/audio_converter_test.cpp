/*
 * Exercises convert_audio end to end. Two tagged sources are built once per suite, converted to
 * each output format by the real ffmpeg, and checked with ffprobe and a raw byte search so that
 * only one clean audio stream comes out. FakeFfmpeg is a shell script found through KRT_FFMPEG; it
 * records the exact argument list and acts out a success, a failure with stderr, a silent failure
 * and a run that writes nothing, so command lines and error messages can be checked on exact
 * values. Further tests cover overwriting, relative names that look like options or URLs,
 * unreadable sources, cancellation through a callback and, on Linux, a full disk.
 */
#include "vornax_music/services/audio_converter.h"

#include <gtest/gtest.h>
#include <taglib/fileref.h>
#include <taglib/id3v2tag.h>
#include <taglib/wavfile.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <memory>
#include <optional>

#include "support/fixtures.h"
#include "vornax_music/platform/errors.h"
#include "vornax_music/platform/json_text.h"

// Lets GoogleTest print QString values as quoted text in failure messages.
void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace vornax {
namespace {

using test::EnvOverride;
using test::TempDir;
using test::WorkingFolder;

// A text no output may carry: every tag of the sources holds it.
const QString MARK = QStringLiteral("SRCMARK42");

// ffprobe's view of a file's streams and format, as an independent reader of the result.
Json ffprobe_json(const QString& path) {
    // Runs ffprobe with errors-only logging and JSON output. EXPECT is used rather than ASSERT
    // because the function returns a value, so a timeout after 60 s or a non-zero exit is reported
    // with ffprobe's stderr and parsing still goes ahead.
    QProcess process;
    process.start(QStringLiteral("ffprobe"),
                  {"-v", "error", "-show_streams", "-show_format", "-of", "json", path});
    EXPECT_TRUE(process.waitForFinished(60000));
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    return Json::parse(process.readAllStandardOutput().toStdString());
}

QByteArray read_all(const QString& path) {
    QFile file(path);
    // A file that cannot be opened yields an empty array, which callers then search like any other
    // content.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// One output format as the tests see it. The extension names the destination, codec_name is what
// ffprobe must report for the single stream, and encoder_arguments are the exact ffmpeg options
// expected between "-vn" and the destination.
struct FormatCase {
    OutputFormat format;
    QString extension;
    QString codec_name;
    QStringList encoder_arguments;
};

const std::vector<FormatCase>& format_cases() {
    // Built once on first call and shared by the real-ffmpeg loop and the exact-command-line test,
    // so both walk the same five formats.
    static const std::vector<FormatCase> cases{
        {OutputFormat::MP3, "mp3", "mp3", {"-c:a", "libmp3lame", "-b:a", "320k"}},
        {OutputFormat::FLAC, "flac", "flac", {"-c:a", "flac"}},
        {OutputFormat::M4A,
         "m4a",
         "aac",
         {"-c:a", "aac", "-b:a", "256k", "-movflags", "+faststart"}},
        {OutputFormat::OGG, "ogg", "vorbis", {"-c:a", "libvorbis", "-q:a", "6"}},
        {OutputFormat::OPUS, "opus", "opus", {"-c:a", "libopus", "-b:a", "192k"}},
    };
    return cases;
}

class AudioConverter : public ::testing::Test {
  protected:
    // Two tagged sources shared by the suite: a WAV with an INFO list and an ID3 chunk, and an
    // MP3 with ID3 tags and an attached cover picture.
    static void SetUpTestSuite() {
        // The folder lives until TearDownTestSuite, so every test reads the same sources.
        folder_ = std::make_unique<TempDir>();
        // Two seconds of 44.1 kHz stereo with title and artist set to MARK through ffmpeg
        // metadata.
        test::make_tone(folder_->file("tagged.wav"), 2.0, 44100, 2,
                        {"-metadata", "title=" + MARK, "-metadata", "artist=" + MARK});
        {
            // The inner block ends the TagLib file's lifetime, which closes it after the save and
            // before ffmpeg reads the WAV below. The added ID3v2 chunk carries MARK as title and
            // album. An ASSERT here only returns from SetUpTestSuite.
            TagLib::RIFF::WAV::File wav(QFile::encodeName(folder_->file("tagged.wav")).constData());
            wav.ID3v2Tag()->setTitle(MARK.toStdString());
            wav.ID3v2Tag()->setAlbum(MARK.toStdString());
            ASSERT_TRUE(wav.save());
        }
        // A single 64x64 frame, used as the cover picture.
        test::run_ffmpeg({"-f", "lavfi", "-i", "color=c=green:s=64x64", "-frames:v", "1",
                          folder_->file("cover.png")});
        // Maps the WAV audio and the PNG, as an attached picture, into an ID3v2.3 MP3 with a MARK
        // comment. This gives a source with a second, non-audio stream.
        test::run_ffmpeg({"-i", folder_->file("tagged.wav"), "-i", folder_->file("cover.png"),
                          "-map", "0:a", "-map", "1:v", "-c:a", "libmp3lame", "-c:v", "png",
                          "-disposition:v", "attached_pic", "-id3v2_version", "3", "-metadata",
                          "comment=" + MARK, folder_->file("cover.mp3")});
    }
    // Removes the folder and its files after the last test of the suite.
    static void TearDownTestSuite() { folder_.reset(); }

    static QString file(const QString& name) { return folder_->file(name); }

    static std::unique_ptr<TempDir> folder_;
};

std::unique_ptr<TempDir> AudioConverter::folder_;

TEST_F(AudioConverter, SourcesCarryTheTagsAndPictureThatMustBeDropped) {
    // Guards the fixtures: without tags or a picture in the sources the checks below prove nothing.
    EXPECT_NE(read_all(file("tagged.wav")).indexOf("ID3"), -1);
    // MARK must be visible to ffprobe, not only present as bytes.
    EXPECT_NE(QString::fromStdString(ffprobe_json(file("tagged.wav")).dump()).indexOf(MARK), -1);
    const Json mp3 = ffprobe_json(file("cover.mp3"));
    // Two streams: the audio and the attached picture.
    EXPECT_EQ(mp3["streams"].size(), 2u);
    EXPECT_NE(QString::fromStdString(mp3.dump()).indexOf(MARK), -1);
}

TEST_F(AudioConverter, EveryFormatFromTaggedSourcesHoldsOnlyOneCleanAudioStream) {
    // For the scope of this test, KRT_FFMPEG points the converter at the ffmpeg found on the
    // search path.
    const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    ASSERT_FALSE(ffmpeg.isEmpty());
    EnvOverride locator("KRT_FFMPEG", ffmpeg.toLocal8Bit());
    TempDir out;
    // Ten conversions: each of the two sources into each of the five formats, for example
    // cover.mp3 into cover.m4a.
    for (const QString& source : {QStringLiteral("tagged.wav"), QStringLiteral("cover.mp3")}) {
        for (const auto& c : format_cases()) {
            const QString destination = out.file(QFileInfo(source).baseName() + "." + c.extension);
            SCOPED_TRACE(destination.toStdString());
            convert_audio(file(source), destination, c.format);

            const Json probed = ffprobe_json(destination);
            // Exactly one stream; a carried-over cover would show up as a second, video stream.
            ASSERT_EQ(probed["streams"].size(), 1u);
            const Json& stream = probed["streams"][0];
            EXPECT_EQ(stream["codec_type"], "audio");
            EXPECT_EQ(from_std(stream["codec_name"].get<std::string>()), c.codec_name);
            // Checked both in ffprobe's parsed view and in the raw bytes below, since a tag that
            // ffprobe does not expose could still hold the text.
            EXPECT_EQ(QString::fromStdString(probed.dump()).indexOf(MARK), -1)
                << "source metadata carried over";
            const QByteArray bytes = read_all(destination);
            EXPECT_EQ(bytes.indexOf(MARK.toUtf8()), -1);
            // The PNG file signature; finding it means the picture was embedded.
            EXPECT_EQ(bytes.indexOf("\x89PNG"), -1) << "source picture carried over";

            if (c.format == OutputFormat::MP3) {
                // ffprobe reports bit_rate as a string in bits per second, so 320k appears as
                // "320000".
                EXPECT_EQ(stream["bit_rate"], "320000");
            }
            if (c.format == OutputFormat::OPUS) {
                // Opus output is expected in an Ogg container.
                EXPECT_EQ(probed["format"]["format_name"], "ogg");
            }
            if (c.format == OutputFormat::M4A) {
                // "+faststart" puts the index before the audio data.
                ASSERT_NE(bytes.indexOf("moov"), -1);
                // If mdat is absent, indexOf gives -1 and the comparison fails.
                EXPECT_LT(bytes.indexOf("moov"), bytes.indexOf("mdat"));
            }
        }
    }
}

TEST_F(AudioConverter, OverwritesAnExistingDestination) {
    TempDir out;
    const QString destination = out.file("old.flac");
    // Non-audio bytes at the destination; the conversion must replace them rather than fail.
    test::write_bytes(destination, "stale bytes that are not audio");
    convert_audio(file("tagged.wav"), destination, OutputFormat::FLAC);
    EXPECT_EQ(ffprobe_json(destination)["streams"][0]["codec_name"], "flac");
}

// Relative names are handed to ffmpeg in their absolute form, so "-y.flac" is not an option and
// "http:x.wav" not a protocol.
TEST_F(AudioConverter, NamesThatLookLikeOptionsOrProtocolsAreFiles) {
    TempDir dir;
    // Makes the temporary folder the working directory for this scope, so the relative names below
    // resolve inside it.
    WorkingFolder here(dir.path());
    for (const QString& stem : {QStringLiteral("-y"), QStringLiteral("http:x")}) {
        SCOPED_TRACE(stem.toStdString());
        ASSERT_TRUE(QFile::copy(file("tagged.wav"), dir.file(stem + ".wav")));
        // Source and destination are both passed relative, for example "-y.wav" to "-y.flac".
        convert_audio(stem + ".wav", stem + ".flac", OutputFormat::FLAC);
        EXPECT_TRUE(QFileInfo(dir.file(stem + ".flac")).isFile());
        EXPECT_EQ(ffprobe_json(dir.file(stem + ".flac"))["streams"][0]["codec_name"], "flac");
    }
}

TEST_F(AudioConverter, UnreadableSourcesFailWithTheFormatAndFileName) {
    TempDir dir;
    // The tone is made in a temporary folder that is removed when the lambda returns; only its
    // bytes survive.
    const QByteArray flac = [] {
        TempDir tmp;
        test::make_tone(tmp.file("t.flac"));
        return read_all(tmp.file("t.flac"));
    }();
    // An empty file, plain text, and the first 20 bytes of a valid FLAC.
    const std::vector<std::pair<QString, QByteArray>> cases{
        {"empty.wav", QByteArray()},
        {"notes.wav", QByteArray("This is a text file, not audio.\n")},
        {"cut.flac", flac.left(20)},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name.toStdString());
        test::write_bytes(dir.file(name), bytes);
        try {
            // Every case writes to the same out.mp3; only the error matters.
            convert_audio(dir.file(name), dir.file("out.mp3"), OutputFormat::MP3);
            ADD_FAILURE() << "no error";
        } catch (const ProcessingError& error) {
            // The prefix names the target format with its bitrate label and the source's bare file
            // name, without its folder.
            const QString prefix = "Не удалось создать MP3 — 320 кбит/с из файла " + name + ". ";
            EXPECT_TRUE(error.message().startsWith(prefix)) << error.message().toStdString();
            // Something must follow the prefix: the reason taken from ffmpeg.
            EXPECT_GT(error.message().size(), prefix.size()) << "ffmpeg's own reason is missing";
        }
    }
}

TEST_F(AudioConverter, OggHoldingOpusIsReadByContent) {
    TempDir dir;
    test::make_tone(dir.file("opus.ogg"), 1.0, 48000, 2, {"-c:a", "libopus"});
    convert_audio(dir.file("opus.ogg"), dir.file("out.flac"), OutputFormat::FLAC);
    EXPECT_EQ(ffprobe_json(dir.file("out.flac"))["streams"][0]["codec_name"], "flac");
}

#ifndef Q_OS_WIN
// A stand-in ffmpeg named by KRT_FFMPEG: it records its arguments and then succeeds, fails with
// a prepared error output, or exits cleanly without writing anything.
class FakeFfmpeg {
  public:
    // bin_ is declared before locator_, so the folder exists before KRT_FFMPEG names the script in
    // it, and the variable is restored before the folder is removed. The script resets PATH to
    // system folders and writes each argument on its own line to args.txt. It then takes its last
    // argument as the output and acts by mode.txt: ok writes a few bytes there and exits 0, fail
    // prints two lines plus blank ones to stderr and exits 1, silent exits 1 quietly, and nothing
    // exits 0 without writing.
    FakeFfmpeg() : locator_("KRT_FFMPEG", bin_.file("ffmpeg").toLocal8Bit()) {
        const QString script = bin_.file("ffmpeg");
        test::write_bytes(script,
                          "#!/bin/sh\n"
                          "PATH=/usr/bin:/bin\n"
                          "dir=$(dirname \"$0\")\n"
                          "printf '%s\\n' \"$@\" > \"$dir/args.txt\"\n"
                          "for last; do :; done\n"
                          "case $(cat \"$dir/mode.txt\") in\n"
                          "  ok) printf 'audio' > \"$last\"; exit 0;;\n"
                          "  fail) printf 'first problem\\n  last problem  \\n\\n   \\n' >&2; "
                          "exit 1;;\n"
                          "  silent) exit 1;;\n"
                          "  nothing) exit 0;;\n"
                          "esac\n");
        // The script is run directly, so it needs the owner's execute bit.
        QFile::setPermissions(script, QFile::permissions(script) | QFileDevice::ExeOwner);
        // The default mode, so a test that never calls mode() sees a successful run.
        mode("ok");
    }
    // The script reads mode.txt on each run, so changing it between conversions changes the next
    // outcome.
    void mode(const QByteArray& name) { test::write_bytes(bin_.file("mode.txt"), name); }
    // args.txt appears only once the script has run.
    bool ran() const { return QFileInfo::exists(bin_.file("args.txt")); }
    QStringList arguments() const {
        // Empty lines are skipped, so an empty argument would not appear in the list.
        return QString::fromUtf8(read_all(bin_.file("args.txt"))).split('\n', Qt::SkipEmptyParts);
    }

  private:
    TempDir bin_;
    EnvOverride locator_;
};

TEST_F(AudioConverter, RunsFfmpegWithTheExactCommandLine) {
    FakeFfmpeg fake;
    TempDir out;
    for (const auto& c : format_cases()) {
        SCOPED_TRACE(c.extension.toStdString());
        const QString destination = out.file("out." + c.extension);
        convert_audio(file("tagged.wav"), destination, c.format);
        // Every format shares this prefix: overwrite, quiet logging, the source after -i, all
        // source metadata dropped and video left out. The format's encoder options and then the
        // destination follow.
        QStringList expected{"-y", "-hide_banner",     "-loglevel",     "error",
                             "-i", file("tagged.wav"), "-map_metadata", "-1",
                             "-vn"};
        expected += c.encoder_arguments;
        expected << destination;
        EXPECT_EQ(fake.arguments(), expected);
    }
}

// A conversion stops as soon as the build is cancelled: the child is terminated and reaped
// and the build's cancellation comes back.
TEST_F(AudioConverter, CancellationStopsTheRunningConversion) {
    TempDir out;
    const QString source = out.file("long.flac");
    test::make_tone(source, 30.0, 44100, 2);
    test::RealTimeFfmpeg slow;
    QElapsedTimer clock;
    clock.start();
    qint64 asked_at = -1;
    // Declines for the first second of the clock, then cancels on every call and notes when it was
    // first asked. stopped_after measures from that first request to the exception; for example,
    // asked at 1000 ms and caught at 1250 ms gives 250.
    const CancelCallback cancel_after_a_second = [&] {
        if (clock.elapsed() < 1000) return false;
        if (asked_at < 0) asked_at = clock.elapsed();
        return true;
    };
    try {
        // The conversion must end in BuildCancelled; a normal return fails the test.
        convert_audio(source, out.file("out.mp3"), OutputFormat::MP3, cancel_after_a_second);
        ADD_FAILURE() << "no cancellation";
    } catch (const BuildCancelled& error) {
        EXPECT_EQ(error.message(), QStringLiteral("Сборка отменена пользователем."));
    }
    const qint64 stopped_after = clock.elapsed() - asked_at;
    // Exactly one ffmpeg process was started, and none is left running once convert_audio returns.
    EXPECT_EQ(slow.started().size(), 1);
    EXPECT_EQ(slow.alive(), 0);
    // The conversion alone would take 30 s; the bound is loose so that a heavily loaded machine
    // does not fail the test.
    EXPECT_LT(stopped_after, 5000);
}

TEST_F(AudioConverter, SourceFormatIsRefusedWithoutRunningAnything) {
    FakeFfmpeg fake;
    TempDir out;
    try {
        // SOURCE asks for no transcoding, so convert_audio must refuse it before starting any
        // process.
        convert_audio(file("tagged.wav"), out.file("out.wav"), OutputFormat::SOURCE);
        ADD_FAILURE() << "no error";
    } catch (const InvalidInputError& error) {
        EXPECT_EQ(error.message(),
                  QStringLiteral("Для исходного формата перекодирование не требуется."));
    }
    // args.txt was never written, so the script was not started.
    EXPECT_FALSE(fake.ran());
}

TEST_F(AudioConverter, FailureNamesTheFormatTheSourceAndTheLastErrorLine) {
    FakeFfmpeg fake;
    TempDir out;
    struct Case {
        QByteArray mode;
        OutputFormat format;
        QString message;
    };
    // In fail mode, the last non-blank stderr line, trimmed, ends the message. In silent mode,
    // nothing follows the prefix. In nothing mode, a zero exit that writes no output still counts
    // as a failure. Each message carries the format's own label, for example Opus at 192 and FLAC
    // as lossless.
    const std::vector<Case> cases{
        {"fail", OutputFormat::OPUS,
         "Не удалось создать Opus — 192 кбит/с из файла tagged.wav. last problem"},
        {"silent", OutputFormat::M4A,
         "Не удалось создать M4A / AAC — 256 кбит/с из файла tagged.wav. "},
        {"nothing", OutputFormat::FLAC,
         "Не удалось создать FLAC — без потерь из файла tagged.wav. "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode.toStdString());
        fake.mode(c.mode);
        try {
            // One destination serves all three cases; the script never writes it in these modes.
            convert_audio(file("tagged.wav"), out.file("out.x"), c.format);
            ADD_FAILURE() << "no error";
        } catch (const ProcessingError& error) {
            EXPECT_EQ(error.message(), c.message);
        }
    }
}
#endif

#ifdef Q_OS_LINUX
// FFmpeg writing to a full disk: the failure says so in Russian, naming the file being written.
TEST_F(AudioConverter, AFullDiskIsDiskFullNamingTheFileBeingWritten) {
    TempDir out;
    // A name with the container's extension that writes to /dev/full, where every write fails as
    // on a full disk.
    const QString full = out.file(QStringLiteral("full.flac"));
    // Writes through the link go to /dev/full, where every write fails with the no-space error.
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/full"), full));
    try {
        convert_audio(file("tagged.wav"), full, OutputFormat::FLAC);
        ADD_FAILURE() << "no error";
    } catch (const DiskFullError& error) {
        // The message names the link path, in native separators, as convert_audio was given it.
        EXPECT_EQ(error.message(), QStringLiteral("Не удалось записать файл «%1»: на диске не "
                                                  "хватило места.")
                                       .arg(QDir::toNativeSeparators(full)));
    }
}
#endif

}  // namespace
}  // namespace vornax

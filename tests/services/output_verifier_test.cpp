/*
 * Tests `OutputVerifier::verify`, which checks a ready audio file in several steps. It probes the
 * stream (ffprobe, or a full FFmpeg decode when ffprobe is absent), reads the tags back with
 * TagLib and compares them to what the track and release imply, and compares embedded pictures to
 * the expected cover. It also checks that the sidecar cover exists and, for MP3, judges 320 kbit/s
 * CBR compatibility. Results land in an `OutputVerification` with per-check flags, warnings, a
 * `checks` JSON with the details, `ok()` and `failure_summary()`. Fixtures make tones with FFmpeg
 * and tag them with `MetadataWriter`, and some edit ID3 frames through TagLib directly. The
 * POSIX-only tests replace ffprobe on PATH with shell scripts.
 */
#include "vornax_music/services/output_verifier.h"

#include <gtest/gtest.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>
#include <taglib/mpegfile.h>
#include <taglib/textidentificationframe.h>

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include "support/fixtures.h"
#include "vornax_music/platform/errors.h"
#include "vornax_music/platform/image.h"
#include "vornax_music/services/metadata_writer.h"

namespace vornax {
namespace {

using test::TempDir;

// Renders the whole record as JSON text for failure messages.
std::string dump(const OutputVerification& v) { return to_std(json_text(v.to_dict())); }

// One 3000 × 3000 JPEG shared by the tests, as the normaliser would deliver it.
const QByteArray& cover_jpeg() {
    // Built once on first use and shared, so every test compares against the same bytes.
    static const QByteArray bytes = Image::solid(3000, 3000, {200, 40, 60}).jpeg(90);
    return bytes;
}

// No track genre is set anywhere, so expected genres fall back to this release genre.
Release make_release() {
    Release release;
    release.artist = QStringLiteral("Анна");
    release.title = QStringLiteral("Дождь & гром");
    release.release_date = QDate(2024, 3, 1);
    release.genre = QStringLiteral("Поп");
    return release;
}

// The slash in the title and the "feat." in the artist must survive the tag round trip unchanged.
Track make_track(const QString& source, int number = 3) {
    Track track(source, number);
    track.title = QStringLiteral("Песня / вторая");
    track.artist = QStringLiteral("Анна feat. Борис");
    return track;
}

// Returns the path so it can be passed straight in as the sidecar argument; the default content is
// the shared cover.
QString write_sidecar(const TempDir& dir, const QByteArray& bytes = cover_jpeg()) {
    const QString path = dir.file(QStringLiteral("cover.jpg"));
    test::write_bytes(path, bytes);
    return path;
}

// A tagged delivery in the format the extension names, made from a one-second tone.
QString tagged_file(const TempDir& dir, const QString& name, const QStringList& codec,
                    const std::optional<QByteArray>& cover, const Track& track,
                    const Release& release) {
    // The extension of `name` chooses the container; `codec` gives FFmpeg's encoder options.
    const QString path = dir.file(name);
    test::make_tone(path, 1.0, 44100, 2, codec);
    MetadataWriter().write(path, track, release, cover);
    return path;
}

struct FormatCase {
    const char* name;
    QStringList codec;
    bool mp3;
};

TEST(OutputVerifier, EveryDeliveryFormatReadsBackWithItsCover) {
    const FormatCase cases[] = {
        {"a.mp3", {"-c:a", "libmp3lame", "-b:a", "320k"}, true},
        {"a.flac", {"-c:a", "flac"}, false},
        {"a.m4a", {"-c:a", "aac", "-b:a", "256k"}, false},
        {"a.ogg", {"-c:a", "libvorbis", "-q:a", "6"}, false},
        {"a.opus", {"-c:a", "libopus", "-b:a", "192k"}, false},
    };
    for (const FormatCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const Release release = make_release();
        const QString path = dir.file(QString::fromLatin1(c.name));
        const Track track = make_track(path);
        tagged_file(dir, QString::fromLatin1(c.name), c.codec, cover_jpeg(), track, release);
        // The trailing arguments are the expected cover bytes, the sidecar path, an empty cancel
        // callback and whether 320 CBR is required, which is true only for MP3.
        const OutputVerification v = OutputVerifier().verify(path, track, release, cover_jpeg(),
                                                             write_sidecar(dir), {}, c.mp3);
        EXPECT_TRUE(v.ok()) << dump(v);
        EXPECT_EQ(v.probe_tool, QStringLiteral("ffprobe"));
        EXPECT_EQ(v.cover_embedded, std::optional<bool>(true));
        EXPECT_TRUE(v.warnings.isEmpty()) << dump(v);
        // A full round trip means the expected and actual tag maps are identical.
        EXPECT_EQ(v.checks["expected_metadata"], v.checks["actual_metadata"]) << dump(v);
        EXPECT_EQ(v.checks["cover"]["count"], 1);
        // Each picture is summarised as format, width and height.
        EXPECT_EQ(v.checks["cover"]["pictures"][0]["image"], Json::array({"JPEG", 3000, 3000}));
        EXPECT_EQ(v.checks["technical"]["sample_rate"].is_number(), true);
    }
}

// Rewrites the ID3v2 tag of an MP3 in place, for pictures and frames the writer never makes.
template <typename Edit>
void edit_id3(const QString& path, Edit&& edit) {
    // TagLib takes a local 8-bit path, hence `encodeName`.
    const QByteArray name = QFile::encodeName(path);
    TagLib::MPEG::File file(name.constData());
    ASSERT_TRUE(file.isValid());
    // `ID3v2Tag(true)` creates the tag if the file lacks one.
    edit(*file.ID3v2Tag(true));
    // Saves only the ID3v2 tag as version 2.4; `StripNone` leaves any other tags in place.
    ASSERT_TRUE(file.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripNone, TagLib::ID3v2::v4));
}

TagLib::ID3v2::AttachedPictureFrame* picture_frame(const QByteArray& data, int type) {
    // Allocated raw: `addFrame` hands the frame to the tag, which then owns and deletes it.
    auto* frame = new TagLib::ID3v2::AttachedPictureFrame;
    frame->setMimeType("image/jpeg");
    frame->setType(static_cast<TagLib::ID3v2::AttachedPictureFrame::Type>(type));
    frame->setPicture(TagLib::ByteVector(data.constData(), static_cast<unsigned>(data.size())));
    return frame;
}

const QStringList MP3_320{"-c:a", "libmp3lame", "-b:a", "320k"};

// Any embedded picture set other than exactly one front cover equal to the expected bytes must
// fail the cover check.
TEST(OutputVerifier, EmbeddedPicturesMustBeExactlyTheOneCover) {
    // Flipping the lowest bit of the middle byte gives a cover that differs by one byte and is
    // still the same size.
    QByteArray one_byte_off = cover_jpeg();
    one_byte_off[one_byte_off.size() / 2] = char(one_byte_off[one_byte_off.size() / 2] ^ 0x01);
    struct Case {
        const char* what;
        std::function<void(TagLib::ID3v2::Tag&)> edit;
        QByteArray expected;
        // Otherwise the number of pictures the check is expected to count.
        int count;  // -1: the check itself fails
        const char* warning;
    };
    const Case cases[] = {
        {"two identical front covers",
         [](TagLib::ID3v2::Tag& tag) { tag.addFrame(picture_frame(cover_jpeg(), 3)); },
         cover_jpeg(), 2, "Найдены конфликтующие или дублирующиеся обложки."},
        {"one picture of type 0",
         [](TagLib::ID3v2::Tag& tag) {
             tag.removeFrames("APIC");
             tag.addFrame(picture_frame(cover_jpeg(), 0));
         },
         cover_jpeg(), 1, nullptr},
        {"a cover one byte different from the expected one", [](TagLib::ID3v2::Tag&) {},
         one_byte_off, 1, nullptr},
        {"a picture that is no image",
         [](TagLib::ID3v2::Tag& tag) {
             tag.removeFrames("APIC");
             tag.addFrame(picture_frame(QByteArray("not a picture"), 3));
         },
         cover_jpeg(), -1, "Не удалось проверить встроенную обложку: "},
    };
    TempDir dir;
    const Release release = make_release();
    const QString base = dir.file(QStringLiteral("base.mp3"));
    tagged_file(dir, QStringLiteral("base.mp3"), MP3_320, cover_jpeg(), make_track(base), release);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = dir.file(QStringLiteral("case.mp3"));
        // Removed first because `QFile::copy` does not overwrite an existing file.
        QFile::remove(path);
        ASSERT_TRUE(QFile::copy(base, path));
        edit_id3(path, c.edit);
        // The sidecar holds the expected bytes so that only the embedded check can fail.
        const QString sidecar = write_sidecar(dir, c.expected);
        const OutputVerification v =
            OutputVerifier().verify(path, make_track(path), release, c.expected, sidecar, {}, true);
        EXPECT_EQ(v.cover_embedded, std::optional<bool>(false)) << dump(v);
        EXPECT_FALSE(v.ok());
        EXPECT_EQ(v.failure_summary(), QStringLiteral("встроенная обложка не подтвердилась"));
        if (c.count < 0) {
            EXPECT_EQ(v.checks["cover"], Json::object());
        } else {
            EXPECT_EQ(v.checks["cover"]["count"], c.count);
        }
        if (c.warning) {
            ASSERT_EQ(v.warnings.size(), 1) << dump(v);
            EXPECT_TRUE(v.warnings[0].startsWith(QString::fromUtf8(c.warning))) << dump(v);
        } else {
            EXPECT_TRUE(v.warnings.isEmpty()) << dump(v);
        }
    }
}

// A track number stored with a total still counts as matching the bare number.
TEST(OutputVerifier, TrackNumberWithTotalMatchesItsNumber) {
    TempDir dir;
    const Release release = make_release();
    const QString mp3 = dir.file(QStringLiteral("a.mp3"));
    tagged_file(dir, QStringLiteral("a.mp3"), MP3_320, std::nullopt, make_track(mp3), release);
    edit_id3(mp3, [](TagLib::ID3v2::Tag& tag) {
        auto* frame = new TagLib::ID3v2::TextIdentificationFrame("TRCK", TagLib::String::UTF8);
        // ID3 keeps the text as written, so "3/12" is what reads back.
        frame->setText("3/12");
        tag.removeFrames("TRCK");
        tag.addFrame(frame);
    });
    const QString m4a = dir.file(QStringLiteral("a.m4a"));
    tagged_file(dir, QStringLiteral("a.m4a"), {"-c:a", "aac"}, std::nullopt, make_track(m4a),
                release);
    {
        const QByteArray name = QFile::encodeName(m4a);
        TagLib::MP4::File file(name.constData());
        file.tag()->setItem("trkn", TagLib::MP4::Item(3, 12));
        ASSERT_TRUE(file.save());
    }
    // MP4's number pair reads back as "3" only, while the MP3 keeps "3/12"; both must match track
    // number 3.
    for (const auto& [path, stored] : {std::pair{mp3, "3/12"}, std::pair{m4a, "3"}}) {
        SCOPED_TRACE(path.toStdString());
        const OutputVerification v = OutputVerifier().verify(path, make_track(path), release);
        EXPECT_TRUE(v.ok()) << dump(v);
        EXPECT_EQ(v.checks["actual_metadata"]["tracknumber"], stored);
        EXPECT_EQ(v.checks["metadata_fields"]["tracknumber"], true);
    }
}

// FFmpeg keeps the mixed-case names in the FLAC comments, so the match must ignore case.
TEST(OutputVerifier, VorbisCommentNamesMatchWhateverTheirCase) {
    TempDir dir;
    const Release release = make_release();
    const QString path = dir.file(QStringLiteral("lower.flac"));
    const Track track = make_track(path);
    // Written by FFmpeg, which keeps the names as spelt.
    test::run_ffmpeg({"-f", "lavfi", "-i", "sine=duration=0.5", "-metadata", "tItLe=" + track.title,
                      "-metadata", "artist=" + track.artist, "-metadata", "album=" + release.title,
                      "-metadata", "tracknumber=3", "-metadata", "Date=2024-03-01", "-metadata",
                      "genre=Поп", path});
    const OutputVerification v = OutputVerifier().verify(path, track, release);
    EXPECT_TRUE(v.metadata_verified) << dump(v);
    EXPECT_EQ(v.checks["expected_metadata"], v.checks["actual_metadata"]);
}

// An empty date is left out of the comparison with a warning. The genre comes from the release
// when the track has none.
TEST(OutputVerifier, MissingDateIsNotComparedAndGenreFallsBackToTheRelease) {
    TempDir dir;
    Release release = make_release();
    release.release_date.reset();
    release.copyright_year = 0;  // a year of 0 counts as missing
    const QString path = dir.file(QStringLiteral("a.flac"));
    const Track track = make_track(path);
    tagged_file(dir, QStringLiteral("a.flac"), {"-c:a", "flac"}, std::nullopt, track, release);
    const OutputVerification v = OutputVerifier().verify(path, track, release);
    EXPECT_TRUE(v.ok()) << dump(v);
    // Only the date is reported as unfilled, since the zero year is not compared on its own here.
    EXPECT_EQ(v.warnings,
              QStringList{QStringLiteral("Не заполнены поля: date. Их нельзя сверить.")});
    EXPECT_FALSE(v.checks["metadata_fields"].contains("date"));
    EXPECT_EQ(v.checks["expected_metadata"]["genre"], "Поп");
    EXPECT_EQ(v.checks["metadata_fields"]["genre"], true);
    // Without a cover nothing about pictures is expected.
    EXPECT_EQ(v.cover_embedded, std::nullopt);
    EXPECT_TRUE(v.sidecar_created);
    // With no expected cover, the cover details stay an empty object and `cover_embedded` stays
    // unknown.
    EXPECT_EQ(v.checks["cover_expected"], false);
    EXPECT_EQ(v.checks["cover"], Json::object());

    // A copyright year stands in for the missing date; a tag that differs fails.
    release.copyright_year = 2023;
    Track changed = track;
    changed.genre = QStringLiteral("Рок");
    const OutputVerification other = OutputVerifier().verify(path, changed, release);
    // The year becomes the expected date, "2023", which the file written without a date cannot
    // match.
    EXPECT_EQ(other.checks["expected_metadata"]["date"], "2023");
    EXPECT_EQ(other.checks["metadata_fields"]["date"], false);
    EXPECT_EQ(other.checks["metadata_fields"]["genre"], false);
    EXPECT_FALSE(other.metadata_verified);
    // The summary names only the metadata part, because the other checks still pass.
    EXPECT_EQ(other.failure_summary(), QStringLiteral("новые данные трека не подтвердились"));
}

// WAV files get no picture search even when a cover is expected, but still need the sidecar.
TEST(OutputVerifier, WavIsNotSearchedForPicturesButNeedsItsSidecar) {
    TempDir dir;
    const Release release = make_release();
    const QString path = dir.file(QStringLiteral("a.wav"));
    const Track track = make_track(path);
    // An empty codec list lets FFmpeg pick its default encoder for the extension.
    tagged_file(dir, QStringLiteral("a.wav"), {}, cover_jpeg(), track, release);
    const QString wav_warning = QStringLiteral(
        "Для WAV используется cover.jpg: отображение встроенной обложки зависит от плеера.");

    const OutputVerification with_sidecar =
        OutputVerifier().verify(path, track, release, cover_jpeg(), write_sidecar(dir));
    EXPECT_TRUE(with_sidecar.ok()) << dump(with_sidecar);
    // Unknown rather than false, so the WAV still passes with only the display warning.
    EXPECT_EQ(with_sidecar.cover_embedded, std::nullopt);
    EXPECT_EQ(with_sidecar.warnings, QStringList{wav_warning});

    // A sidecar path that does not exist fails the result through the sidecar flag alone.
    const OutputVerification without = OutputVerifier().verify(
        path, track, release, cover_jpeg(), dir.file(QStringLiteral("missing.jpg")));
    EXPECT_FALSE(without.ok());
    EXPECT_EQ(without.failure_summary(), QStringLiteral("не создан файл cover.jpg"));
}

// A WAV without tags is readable, but the tag comparison fails and its maps stay empty.
TEST(OutputVerifier, FileWithoutTagsFailsTheMetadataCheck) {
    TempDir dir;
    const QString path = dir.file(QStringLiteral("bare.wav"));
    test::make_tone(path, 1.0);
    const OutputVerification v = OutputVerifier().verify(path, make_track(path), make_release());
    EXPECT_TRUE(v.readable);
    EXPECT_FALSE(v.metadata_verified);
    EXPECT_EQ(v.warnings,
              QStringList{QStringLiteral("TagLib не смог прочитать контейнер или теги.")});
    EXPECT_EQ(v.checks["actual_metadata"], Json::object());
    EXPECT_EQ(v.checks["metadata_fields"], Json::object());
    // The probe still fills the technical data, so readability and tags are judged separately.
    EXPECT_EQ(v.checks["technical"]["sample_rate"], 44100);
}

// When 320 CBR is required and not met, the stream counts as unreadable. When it is not required,
// a non-320 MP3 passes with a note that its mode was kept.
TEST(OutputVerifier, Mp3StreamRules) {
    struct Case {
        const char* what;
        QStringList codec;
        bool required;
        const char* mode;
        Json confirmed;
        bool compatible;
        bool readable;
        const char* warning;
    };
    const char* not_cbr = "MP3 не подтверждён как CBR-совместимый 320 кбит/с.";
    const char* kept =
        "Режим битрейта исходного MP3 сохранён без изменений; CBR 320 для этого "
        "варианта не требуется.";
    const Case cases[] = {
        {"320 CBR", MP3_320, true, "CBR", true, true, true, nullptr},
        {"320 without an Info header", MP3_320 + QStringList{"-write_xing", "0"}, true, "UNKNOWN",
         nullptr, true, true, nullptr},
        {"256 CBR required",
         {"-c:a", "libmp3lame", "-b:a", "256k"},
         true,
         "CBR",
         true,
         false,
         false,
         not_cbr},
        {"256 CBR kept from the source",
         {"-c:a", "libmp3lame", "-b:a", "256k"},
         false,
         "CBR",
         true,
         false,
         true,
         kept},
        {"VBR", {"-c:a", "libmp3lame", "-q:a", "0"}, true, "VBR", false, false, false, not_cbr},
    };
    const Release release = make_release();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const QString path = dir.file(QStringLiteral("a.mp3"));
        const Track track = make_track(path);
        tagged_file(dir, QStringLiteral("a.mp3"), c.codec, std::nullopt, track, release);
        // The cover and sidecar are left out, so only the stream rules decide the warnings.
        const OutputVerification v = OutputVerifier().verify(path, track, release, std::nullopt,
                                                             std::nullopt, {}, c.required);
        const Json& technical = v.checks["technical"];
        EXPECT_EQ(technical["bitrate_mode"], c.mode) << dump(v);
        EXPECT_EQ(technical["mp3_bitrate_mode_confirmed_cbr"], c.confirmed);
        EXPECT_EQ(technical["mp3_320_cbr_compatible"], c.compatible);
        EXPECT_EQ(technical["mp3_320_cbr_required"], c.required);
        EXPECT_EQ(v.readable, c.readable);
        EXPECT_EQ(v.warnings,
                  c.warning ? QStringList{QString::fromUtf8(c.warning)} : QStringList{});
    }
}

// The accepted rate is 315000 to 325000 bit/s inclusive. An unknown or empty mode neither confirms
// nor blocks CBR, and the mode is compared regardless of case.
TEST(OutputVerifier, Mp3BitRateBounds) {
    struct Case {
        std::int64_t bitrate;
        const char* mode;
        bool bitrate_ok;
        std::optional<bool> confirmed;
        bool compatible;
    };
    const Case cases[] = {
        {315000, "CBR", true, true, true},
        {325000, "CBR", true, true, true},
        {314999, "CBR", false, true, false},
        {325001, "CBR", false, true, false},
        {320000, "", true, std::nullopt, true},
        {320000, "BitrateMode.UNKNOWN", true, std::nullopt, true},
        {320000, "vbr", true, false, false},
        {0, "CBR", false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.bitrate) + " " + c.mode);
        const Mp3Compatibility got = mp3_320_compatibility(c.bitrate, QString::fromUtf8(c.mode));
        EXPECT_EQ(got.bitrate_compatible, c.bitrate_ok);
        EXPECT_EQ(got.mode_confirmed_cbr, c.confirmed);
        EXPECT_EQ(got.compatible, c.compatible);
    }
}

// `ok()` holds exactly when no part has failed. `failure_summary` joins the failed parts with "; "
// in the order audio, metadata, cover, sidecar, and falls back to a generic text when nothing
// failed.
TEST(OutputVerification, OkSummaryAndDictionaryForm) {
    struct Case {
        bool readable, metadata;
        std::optional<bool> cover;
        bool sidecar;
        const char* summary;
    };
    const Case cases[] = {
        {true, true, std::nullopt, true, "неизвестная ошибка проверки"},
        {false, true, true, false,
         "аудиофайл не прошёл техническую проверку; не создан файл cover.jpg"},
        {true, false, false, true,
         "новые данные трека не подтвердились; встроенная обложка не подтвердилась"},
    };
    for (const Case& c : cases) {
        OutputVerification v;
        v.readable = c.readable;
        v.metadata_verified = c.metadata;
        v.cover_embedded = c.cover;
        v.sidecar_created = c.sidecar;
        EXPECT_EQ(v.failure_summary(), QString::fromUtf8(c.summary));
        EXPECT_EQ(v.ok(), std::string_view(c.summary) == "неизвестная ошибка проверки");
    }
    OutputVerification v;
    v.path = QStringLiteral("/tmp/a b/01.flac");
    v.readable = v.metadata_verified = v.sidecar_created = true;
    v.probe_tool = QStringLiteral("ffprobe");
    v.warnings << QStringLiteral("Внимание");
    const Json dict = v.to_dict();
    std::vector<std::string> keys;
    for (const auto& item : dict.items()) keys.push_back(item.key());
    // Dictionary keys come in a fixed order, with `ok` derived last.
    EXPECT_EQ(keys, (std::vector<std::string>{"path", "readable", "probe_tool", "metadata_verified",
                                              "cover_embedded", "sidecar_created", "warnings",
                                              "checks", "ok"}));
    // The path is stored with native separators.
    EXPECT_EQ(dict["path"], to_std(QDir::toNativeSeparators(v.path)));
    EXPECT_EQ(dict["cover_embedded"], nullptr);
    EXPECT_EQ(dict["warnings"], Json::array({"Внимание"}));
    EXPECT_EQ(dict["ok"], true);
}

#ifndef Q_OS_WIN
// Puts a folder first on PATH (and optionally pins KRT_FFMPEG) for one test.
class PathOverride {
  public:
    // Pins the FFmpeg override variable to the ffmpeg found on the real PATH before PATH changes.
    // The decode fallback still finds FFmpeg when PATH holds only the given folder (`keep_rest`
    // false).
    explicit PathOverride(const QString& first_folder, bool keep_rest = true)
        : path_(qgetenv("PATH")), ffmpeg_(qgetenv("KRT_FFMPEG")) {
        const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
        qputenv("KRT_FFMPEG", QFile::encodeName(ffmpeg));
        qputenv("PATH", keep_rest ? QFile::encodeName(first_folder) + ':' + path_
                                  : QFile::encodeName(first_folder));
    }
    // An originally empty variable is unset rather than restored, so empty and unset are treated
    // alike.
    ~PathOverride() {
        qputenv("PATH", path_);
        if (ffmpeg_.isEmpty()) {
            qunsetenv("KRT_FFMPEG");
        } else {
            qputenv("KRT_FFMPEG", ffmpeg_);
        }
    }

  private:
    QByteArray path_;
    QByteArray ffmpeg_;
};

// Adds a shell shebang and the owner's execute bit so the folder on PATH can run it as ffprobe.
void write_script(const QString& path, const QByteArray& body) {
    test::write_bytes(path, "#!/bin/sh\n" + body);
    QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::ExeOwner);
}

// A failing exit, output that is not JSON, an empty stream list or no stream list all make the
// file unreadable; one stream is enough to be readable.
TEST(OutputVerifier, FfprobeOutcomesDecideReadability) {
    struct Case {
        const char* script;
        bool readable;
    };
    const Case cases[] = {
        {"exit 1\n", false},
        {"echo 'not json'\n", false},
        {"echo '{\"streams\": []}'\n", false},
        {"echo '{\"programs\": []}'\n", false},
        {"echo \"$@\" > \"$(dirname \"$0\")/args\"\necho '{\"streams\": [{\"codec_name\": "
         "\"flac\"}]}'\n",
         true},
    };
    TempDir dir;
    const Release release = make_release();
    const QString path = dir.file(QStringLiteral("a b.flac"));
    const Track track = make_track(path);
    tagged_file(dir, QStringLiteral("a b.flac"), {"-c:a", "flac"}, std::nullopt, track, release);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        TempDir bin;
        write_script(bin.file(QStringLiteral("ffprobe")), c.script);
        // Scoped to one iteration, so each case sees only its own script.
        PathOverride override(bin.path());
        const OutputVerification v = OutputVerifier().verify(path, track, release);
        EXPECT_EQ(v.readable, c.readable);
        EXPECT_EQ(v.probe_tool, QStringLiteral("ffprobe"));
        // Tags are read by TagLib independently of the probe, so metadata passes in every case.
        EXPECT_TRUE(v.metadata_verified);
        if (c.readable) {
            QFile args(bin.file(QStringLiteral("args")));
            ASSERT_TRUE(args.open(QIODevice::ReadOnly));
            // The last script records its arguments, which pin the exact ffprobe call: the first
            // audio stream, the listed fields, JSON output, then the path.
            EXPECT_EQ(QString::fromUtf8(args.readAll()).trimmed(),
                      QStringLiteral("-v error -select_streams a:0 -show_entries "
                                     "stream=codec_name,sample_rate,channels,bits_per_sample,"
                                     "bit_rate,sample_fmt,channel_layout:format=duration,size "
                                     "-of json ") +
                          path);
        }
    }
}

// A cancel callback that always returns true makes `verify` throw while the probe is still
// running, instead of waiting for the script.
TEST(OutputVerifier, CancellingWhileFfprobeRunsStopsTheCheck) {
    TempDir dir;
    const QString path = dir.file(QStringLiteral("a.flac"));
    test::make_tone(path, 1.0);
    TempDir bin;
    write_script(bin.file(QStringLiteral("ffprobe")), "sleep 20\n");
    PathOverride override(bin.path());
    try {
        OutputVerifier().verify(path, make_track(path), make_release(), std::nullopt, std::nullopt,
                                [] { return true; });
        FAIL() << "no error";
    } catch (const ProcessingError& error) {
        EXPECT_EQ(error.kind(), QStringLiteral("ProcessingError"));
        EXPECT_EQ(error.message(), QStringLiteral("Проверка результата отменена пользователем."));
    }
}

// PATH holds only an empty folder, so ffprobe is missing and a full FFmpeg decode through the
// pinned variable decides readability.
TEST(OutputVerifier, WithoutFfprobeTheWholeFileIsDecoded) {
    TempDir dir;
    const Release release = make_release();
    const QString good = dir.file(QStringLiteral("good.flac"));
    const Track track = make_track(good);
    tagged_file(dir, QStringLiteral("good.flac"), {"-c:a", "flac"}, std::nullopt, track, release);
    const QString broken = dir.file(QStringLiteral("broken.flac"));
    test::write_bytes(broken, "this is no audio at all");
    TempDir empty_bin;
    PathOverride override(empty_bin.path(), false);
    const QString fallback_warning =
        QStringLiteral("ffprobe не найден; выполнена полная проверка декодированием через FFmpeg.");

    const OutputVerification ok = OutputVerifier().verify(good, track, release);
    EXPECT_TRUE(ok.ok()) << dump(ok);
    EXPECT_EQ(ok.probe_tool, QStringLiteral("ffmpeg-decode-fallback"));
    // The fallback adds its warning even when the file checks out.
    EXPECT_EQ(ok.warnings, QStringList{fallback_warning});

    // An undecodable file still has its tags compared, so its record shows every finding.
    const OutputVerification bad = OutputVerifier().verify(broken, make_track(broken), release);
    EXPECT_FALSE(bad.readable);
    EXPECT_FALSE(bad.metadata_verified);
    // The fallback warning comes first, then TagLib's failure, so probing still runs before the
    // tag reading.
    EXPECT_EQ(bad.warnings,
              (QStringList{fallback_warning, QStringLiteral("TagLib не смог прочитать "
                                                            "контейнер или теги.")}));
    // A failed decode leaves the bit rate null in the technical details.
    EXPECT_EQ(bad.checks["technical"]["bitrate"], nullptr);
    EXPECT_EQ(bad.failure_summary(), QStringLiteral("аудиофайл не прошёл техническую проверку; "
                                                    "новые данные трека не подтвердились"));
}
#endif

}  // namespace
}  // namespace vornax

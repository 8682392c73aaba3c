/*
 * Tests the tag writer on every supported container. A parameterised round trip writes three value
 * sets into eight extensions and reads them back three ways: with this program's reader, with its
 * OutputVerifier, and with ffprobe. Targeted tests then parse the written bytes by hand (ID3v2
 * frames, RIFF and FORM chunks, Ogg picture comments, MP4 atoms), so those expectations do not
 * depend on the program's own parsing. Values and expected_of fix each role's output, and
 * ffprobe_expectation maps the roles to the key names FFmpeg shows for each family. Further tests
 * cover refused extensions, links at the partial path, removal of old tags, and damaged files,
 * which must stay unchanged with no partial file left behind.
 */
#include "vornax_music/services/tag_writer.h"

#include <gtest/gtest.h>
#include <taglib/apetag.h>
#include <taglib/flacfile.h>
#include <taglib/id3v2frame.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>
#include <taglib/mpegfile.h>
#include <taglib/opusfile.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>
#include <taglib/xiphcomment.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageWriter>
#include <algorithm>

#include "services/tag_fixtures.h"
#include "support/fixtures.h"
#include "vornax_music/platform/errors.h"
#include "vornax_music/platform/files.h"
#include "vornax_music/services/metadata_writer.h"
#include "vornax_music/services/output_verifier.h"
#include "vornax_music/services/tag_reader.h"

namespace vornax {
namespace {

using test::TempDir;

// ---- value sets ----

struct Values {
    // The pair every test hands to the writer; the expectations are derived from the same pair
    // through expected_of.
    Track track;
    Release release;
};

// Every text field filled, with Cyrillic, emoji, quotes and slashes; the album artist is left
// empty so the release artist stands in.
Values full_values() {
    // The second Track argument is the track number, as expected_of's use of track.number and the
    // MP4 pair (7, 0) further below show.
    Values v{Track(QString(), 7), Release()};
    v.track.title = QStringLiteral("Дождь «в» городе / “Rain” 🌧");
    v.track.artist = QStringLiteral("Анна Ли");
    v.track.composer = QStringLiteral("Пётр Ильич");
    v.track.lyricist = QStringLiteral("Марина \"М\" / Ц");
    v.track.isrc = QStringLiteral("RUA1D2300001");
    v.track.version = QStringLiteral("Remix");    // never written
    v.track.featuring = QStringLiteral("Гость");  // never written
    v.track.language = QStringLiteral("rus");     // never written
    v.release.artist = QStringLiteral("Анна Ли и группа");
    v.release.title = QStringLiteral("Альбом: 2/3 ☂");
    v.release.release_date = QDate(2024, 3, 5);
    v.release.copyright_year = 2023;
    v.release.genre = QStringLiteral("Инди-поп");
    // ID3 families write this owner with a "© " prefix; Vorbis and MP4 write it bare.
    v.release.c_owner = QStringLiteral("ООО «Звук»");
    v.release.label = QStringLiteral("Лейбл 🎧");
    // Disc 2 appears as TPOS, DISCNUMBER or the MP4 pair (2, 0), depending on the family.
    v.release.disc_number = 2;
    v.release.upc = QStringLiteral("4600000000000");  // never written
    return v;
}

// Only the copyright year for a date, no owner, label, composer, lyricist or ISRC; the track's
// own genre wins over the release's.
Values year_only_values() {
    // With no release date, the date falls back to "2023". The album artist is set, so it wins
    // over the release artist, and the track genre "Jazz" wins over the release's "Rock".
    Values v{Track(QString(), 12), Release()};
    v.track.title = QStringLiteral("Solo");
    v.track.artist = QStringLiteral("Bob");
    v.track.genre = QStringLiteral("Jazz");
    v.release.artist = QStringLiteral("Bob");
    v.release.album_artist = QStringLiteral("Various 'VA'");
    v.release.title = QStringLiteral("Solo / EP");
    v.release.genre = QStringLiteral("Rock");
    v.release.copyright_year = 2023;
    return v;
}

// Neither a date nor a copyright year.
Values no_date_values() {
    Values v = year_only_values();
    // Clearing the year leaves the date empty, so no date key or frame may be written at all.
    v.release.copyright_year.reset();
    // Track 3 instead of 12, so this set also differs from year_only in its number.
    v.track.number = 3;
    return v;
}

// The mapped values by their role; an empty text means "not written".
struct Expected {
    QString title, artist, album, album_artist, track, disc, date, genre, composer, lyricist, isrc,
        owner, label;
};

Expected expected_of(const Values& v) {
    return {v.track.title,
            v.track.artist,
            v.release.title,
            v.release.album_artist.isEmpty() ? v.release.artist : v.release.album_artist,
            QString::number(v.track.number),
            QString::number(v.release.disc_number),
            v.release.release_date     ? v.release.release_date->toString(Qt::ISODate)
            : v.release.copyright_year ? QString::number(*v.release.copyright_year)
                                       : QString(),
            v.track.genre.isEmpty() ? v.release.genre : v.track.genre,
            v.track.composer,
            v.track.lyricist,
            v.track.isrc,
            v.release.c_owner,
            v.release.label};
}

// ---- FFmpeg's names for the mapped values, per container family ----

enum class Family { Id3v23, Id3v24, Vorbis, Mp4 };

// Key (lower-cased) under which ffprobe shows each value, and the keys it may show besides.
std::map<std::string, std::string> ffprobe_expectation(Family family, const Expected& e) {
    // Keys of the families' tag names, lower-cased as ffprobe_tags lower-cases what ffprobe shows.
    std::map<std::string, std::string> out;
    // Empty roles add no key, so the exact map comparison also fails when a role that should stay
    // unwritten appears.
    const auto put = [&out](const char* key, const QString& value) {
        if (!value.isEmpty()) out[key] = value.toStdString();
    };
    put("title", e.title);
    put("artist", e.artist);
    put("album", e.album);
    put("genre", e.genre);
    put("composer", e.composer);
    switch (family) {
        case Family::Id3v23:
        case Family::Id3v24:
            put("album_artist", e.album_artist);
            put("track", e.track);
            put("disc", e.disc);
            put("date", e.date);
            put("text", e.lyricist);
            put("tsrc", e.isrc);
            put("copyright", e.owner.isEmpty() ? QString() : QStringLiteral("© ") + e.owner);
            put("publisher", e.label);
            break;
        case Family::Vorbis:
            put("album_artist", e.album_artist);
            put("track", e.track);
            put("disc", e.disc);
            put("date", e.date);
            put("lyricist", e.lyricist);
            put("isrc", e.isrc);
            put("copyright", e.owner);
            put("label", e.label);
            break;
        case Family::Mp4:
            put("album_artist", e.album_artist);
            put("track", e.track);  // (n, 0): no total
            put("disc", e.disc);
            put("date", e.date);
            put("lyricist", e.lyricist);
            put("isrc", e.isrc);
            put("copyright", e.owner);
            put("label", e.label);
            break;
    }
    return out;
}

// Keys FFmpeg derives from the container itself rather than from the tags.
std::set<std::string> container_keys(Family family) {
    // These keys are erased from ffprobe's view before comparing, because they come from the
    // container itself and no writer can remove them.
    if (family == Family::Vorbis) return {"encoder"};  // the vendor string
    if (family == Family::Mp4) return {"major_brand", "minor_version", "compatible_brands"};
    return {};
}

// One supported extension, the tag family it gets, and the encoder arguments the fixture needs.
struct Container {
    const char* extension;
    Family family;
    QStringList codec;  // encoder arguments for the fixture
};

// Built once as a static. MP3 gets ID3v2.3; WAV, AIF and AIFF get ID3v2.4; FLAC, Ogg and Opus get
// Vorbis comments; M4A gets MP4 atoms. An empty codec list leaves the encoding to make_tone.
const std::vector<Container>& containers() {
    static const std::vector<Container> all{
        {".mp3", Family::Id3v23, {}},
        {".wav", Family::Id3v24, {}},
        {".aif", Family::Id3v24, {}},
        {".aiff", Family::Id3v24, {}},
        {".flac", Family::Vorbis, {}},
        {".ogg", Family::Vorbis, {QStringLiteral("-c:a"), QStringLiteral("libvorbis")}},
        {".opus", Family::Vorbis, {QStringLiteral("-c:a"), QStringLiteral("libopus")}},
        {".m4a", Family::Mp4, {QStringLiteral("-c:a"), QStringLiteral("aac")}},
    };
    return all;
}

// An encoder-tagged fixture: FFmpeg writes title, comment and encoder tags the writer must drop.
QString make_source(const TempDir& dir, const QString& name, const QStringList& codec) {
    // The "Old title" and the comment must both be gone after writing. The title is replaced, and
    // the comment has no mapped role, so any leftover shows up in the ffprobe comparison.
    const QString path = dir.file(name);
    QStringList arguments = codec;
    arguments << QStringLiteral("-metadata") << QStringLiteral("title=Old title")
              << QStringLiteral("-metadata") << QStringLiteral("comment=old comment");
    test::make_tone(path, 0.5, 44100, 2, arguments);
    return path;
}

// ---- the round trip through every container ----

struct RoundTrip {
    Container container;
    // Selects full_values, year_only_values or no_date_values in the test body.
    int value_set;  // 0 full, 1 year only, 2 no date
    bool with_cover;
};

// Turns a parameter into a test name such as "m4a_year_only_no_cover". mid(1) drops the dot,
// because GoogleTest names may only hold letters, digits and underscores.
std::string round_trip_name(const testing::TestParamInfo<RoundTrip>& info) {
    const char* sets[] = {"full", "year_only", "no_date"};
    return QString::fromLatin1(info.param.container.extension).mid(1).toStdString() + "_" +
           sets[info.param.value_set] + (info.param.with_cover ? "_cover" : "_no_cover");
}

// Lets GoogleTest print a parameter readably in failure messages instead of as raw bytes.
void PrintTo(const RoundTrip& trip, std::ostream* out) {
    *out << trip.container.extension << " set " << trip.value_set
         << (trip.with_cover ? " with cover" : " without cover");
}

class TagRoundTrip : public testing::TestWithParam<RoundTrip> {};

// Writes through MetadataWriter, then checks the same file with three readers, the
// attached-picture count, a full decode and a byte-exact picture extraction.
TEST_P(TagRoundTrip, EveryMappedValueAndThePictureReadBack) {
    const RoundTrip& param = GetParam();
    TempDir dir;
    const QString extension = QString::fromLatin1(param.container.extension);
    const QString path =
        make_source(dir, QStringLiteral("track") + extension, param.container.codec);
    const Values values = param.value_set == 0   ? full_values()
                          : param.value_set == 1 ? year_only_values()
                                                 : no_date_values();
    const QByteArray jpeg = test::make_jpeg(48, 32);
    // Without a cover, std::nullopt is passed, and the picture count must then be zero.
    const std::optional<QByteArray> cover =
        param.with_cover ? std::optional<QByteArray>(jpeg) : std::nullopt;

    MetadataWriter().write(path, values.track, values.release, cover);

    const Expected e = expected_of(values);
    // This program's reader.
    const ReadTags read = read_tags(path);
    // The reader exposes only these six text fields plus has_cover; the other roles are checked
    // through ffprobe below.
    EXPECT_EQ(read.title, e.title);
    EXPECT_EQ(read.artist, e.artist);
    EXPECT_EQ(read.album, e.album);
    EXPECT_EQ(read.track_number, e.track);
    EXPECT_EQ(read.date, e.date);
    EXPECT_EQ(read.genre, e.genre);
    EXPECT_EQ(read.has_cover, param.with_cover);

    // The output verifier reads the same values back through its own path and expects what the
    // writer was given.
    const OutputVerification verified = OutputVerifier().verify(path, values.track, values.release);
    // On failure, the verifier's whole result is printed as JSON.
    EXPECT_TRUE(verified.metadata_verified) << to_std(json_text(verified.to_dict()));
    // Built with the verifier's key names ("tracknumber", not "track_number") from what read_tags
    // returned, so the verifier must read exactly the same values.
    const Json read_back{{"title", to_std(read.title)}, {"artist", to_std(read.artist)},
                         {"album", to_std(read.album)}, {"tracknumber", to_std(read.track_number)},
                         {"date", to_std(read.date)},   {"genre", to_std(read.genre)}};
    EXPECT_EQ(verified.checks["actual_metadata"], read_back);

    // FFmpeg's reader: exactly the mapped values, nothing left from the source or the encoder.
    const Json probe = test::ffprobe(path);
    std::map<std::string, std::string> shown = test::ffprobe_tags(probe);
    // The container's own keys are removed before the exact comparison.
    for (const std::string& key : container_keys(param.container.family)) shown.erase(key);
    const auto wanted = ffprobe_expectation(param.container.family, e);
    // Exact equality: a tag left over from the source or the encoder, or one written under an
    // unexpected name, fails as surely as a missing one.
    EXPECT_EQ(shown, wanted);

    // ASSERT rather than EXPECT, so a wrong picture count ends the test before extraction is
    // attempted.
    ASSERT_EQ(test::attached_pictures(probe), param.with_cover ? 1 : 0);
    // The audio still decodes from start to end, and the picture comes out byte for byte.
    const QByteArray picture = test::decode_and_extract_picture(
        path, param.with_cover ? dir.file(QStringLiteral("out.jpg")) : QString());
    if (param.with_cover) {
        EXPECT_EQ(picture, jpeg);
    }
}

// Three parameters per container (full with cover, year-only without, no-date with cover), giving
// 24 instances over the eight containers.
std::vector<RoundTrip> round_trips() {
    std::vector<RoundTrip> out;
    for (const Container& container : containers()) {
        out.push_back({container, 0, true});
        out.push_back({container, 1, false});
        out.push_back({container, 2, true});
    }
    return out;
}

INSTANTIATE_TEST_SUITE_P(AllContainers, TagRoundTrip, testing::ValuesIn(round_trips()),
                         round_trip_name);

// ---- helpers that read the written bytes without the program's own code ----

QString taglib_text(const TagLib::String& text) {
    // to8Bit(true) gives UTF-8, so non-Latin text survives the conversion to QString.
    return QString::fromStdString(text.to8Bit(true));
}

// Reads a big-endian 32-bit value. Each byte is cast to quint8 first so that a char above 0x7F is
// not sign-extended; the bytes 00 00 01 02 give 258.
quint32 be32(const QByteArray& b, qsizetype at) {
    return (quint32(quint8(b[at])) << 24) | (quint32(quint8(b[at + 1])) << 16) |
           (quint32(quint8(b[at + 2])) << 8) | quint32(quint8(b[at + 3]));
}
// Little-endian counterpart: the bytes 02 01 00 00 give 258.
quint32 le32(const QByteArray& b, qsizetype at) {
    return quint32(quint8(b[at])) | (quint32(quint8(b[at + 1])) << 8) |
           (quint32(quint8(b[at + 2])) << 16) | (quint32(quint8(b[at + 3])) << 24);
}
// Reads an ID3 syncsafe size of 7 bits per byte; the bytes 00 00 01 7F give 1×128 + 127 = 255.
quint32 syncsafe(const QByteArray& b, qsizetype at) {
    return (quint32(quint8(b[at])) << 21) | (quint32(quint8(b[at + 1])) << 14) |
           (quint32(quint8(b[at + 2])) << 7) | quint32(quint8(b[at + 3]));
}

// A version of 0 means no tag was found. The size includes the 10-byte header, so after.mid(size)
// is whatever follows the tag.
struct Id3Tag {
    int version = 0;
    qsizetype size = 0;  // header included
    std::vector<std::pair<QByteArray, QByteArray>> frames;
};

// Parses the ID3v2 tag at the start of `bytes` (version 3 or 4, no unsynchronisation).
Id3Tag parse_id3(const QByteArray& bytes) {
    Id3Tag tag;
    if (!bytes.startsWith("ID3")) return tag;
    // The major version byte: 3 or 4 for the tags tested here.
    tag.version = bytes[3];
    // Syncsafe size from bytes 6 to 9, plus the 10-byte header it does not count.
    tag.size = 10 + syncsafe(bytes, 6);
    qsizetype at = 10;
    // Stops at the padding (a zero byte where a frame ID would start) or when no full 10-byte
    // frame header fits.
    while (at + 10 <= tag.size && bytes[at] != '\0') {
        const QByteArray id = bytes.mid(at, 4);
        // ID3v2.3 frame sizes are plain big-endian; ID3v2.4 frame sizes are syncsafe.
        const qsizetype size = tag.version == 3 ? be32(bytes, at + 4) : syncsafe(bytes, at + 4);
        // Skips the 4-byte ID, the 4-byte size and the 2 flag bytes to reach the body.
        tag.frames.emplace_back(id, bytes.mid(at + 10, size));
        at += 10 + size;
    }
    return tag;
}

// Sorted, so the comparison ignores frame order but keeps duplicates: two APIC frames would show
// up twice.
std::vector<QByteArray> frame_ids(const Id3Tag& tag) {
    std::vector<QByteArray> ids;
    for (const auto& frame : tag.frames) ids.push_back(frame.first);
    std::sort(ids.begin(), ids.end());
    return ids;
}

// Body of the first frame with that ID, or an empty array when there is none.
QByteArray frame_body(const Id3Tag& tag, const char* id) {
    for (const auto& frame : tag.frames) {
        if (frame.first == id) return frame.second;
    }
    return {};
}

// Builds the expected ID3 UTF-16 text: the BOM FF FE, then each UTF-16 code unit low byte first,
// with an emoji as two surrogate units. "A" becomes FF FE 41 00.
QByteArray utf16le_with_bom(const QString& text) {
    QByteArray out("\xFF\xFE", 2);
    for (const QChar c : text) out.append(char(c.unicode() & 0xFF)).append(char(c.unicode() >> 8));
    return out;
}

// One chunk's four-character ID and its payload without the pad byte.
struct Chunk {
    QByteArray id;
    QByteArray payload;
};

// The chunk list of a RIFF or FORM file; `exact` tells whether the chunks, with their pad
// bytes, end exactly at the end of the file and the form size says so.
std::vector<Chunk> parse_chunks(const QByteArray& bytes, bool little, bool* exact) {
    // Walks the chunks after the 12-byte header (RIFF or FORM, form size, form type), reading each
    // chunk's size in the file's byte order.
    std::vector<Chunk> chunks;
    const auto number = [&](qsizetype at) { return little ? le32(bytes, at) : be32(bytes, at); };
    qsizetype at = 12;
    while (at + 8 <= bytes.size()) {
        const quint32 size = number(at + 4);
        chunks.push_back({bytes.mid(at, 4), bytes.mid(at + 8, size)});
        // An odd payload is followed by one pad byte: an 8001-byte audio chunk advances 8 + 8001 +
        // 1.
        at += 8 + size + (size % 2);
    }
    *exact = at == bytes.size() && number(4) == quint32(bytes.size() - 8);
    return chunks;
}

// The first chunk with that ID, or null when there is none.
const Chunk* find_chunk(const std::vector<Chunk>& chunks, const char* id) {
    for (const Chunk& chunk : chunks) {
        if (chunk.id == id) return &chunk;
    }
    return nullptr;
}

// Writes JPEGs that differ in width (p0.jpg 8 pixels wide, p1.jpg 9, and so on) and returns their
// -i arguments. After a lavfi input at index 0, they are inputs 1 to count.
QStringList picture_inputs(const TempDir& dir, int count) {
    QStringList arguments;
    for (int i = 0; i < count; ++i) {
        const QString jpeg = dir.file(QStringLiteral("p%1.jpg").arg(i));
        test::write_bytes(jpeg, test::make_jpeg(8 + i, 8));
        arguments << QStringLiteral("-i") << jpeg;
    }
    return arguments;
}

// ---- extensions ----

TEST(WriteTags, OtherExtensionsAreUnsupported) {
    // The message names the lower-cased text after the last dot: "track.TXT" gives ".txt" and
    // "track.mp3.bak" gives ".bak". A name with no dot, or only a leading one like ".mp3", gets an
    // empty extension.
    const Values v = full_values();
    const struct {
        const char* name;
        const char* message;
    } cases[] = {
        {"track.wma", "Встраивание тегов не поддерживается для .wma"},
        {"track.TXT", "Встраивание тегов не поддерживается для .txt"},
        {"track.mp3.bak", "Встраивание тегов не поддерживается для .bak"},
        {"track", "Встраивание тегов не поддерживается для "},
        {".mp3", "Встраивание тегов не поддерживается для "},
    };
    TempDir dir;
    for (const auto& c : cases) {
        const QString path = dir.file(QString::fromUtf8(c.name));
        // The file exists with content, so the refusal comes from the name alone; a missing file
        // instead raises FileSystemError, as the last test shows.
        test::write_bytes(path, "data");
        try {
            write_tags(path, v.track, v.release, std::nullopt);
            ADD_FAILURE() << c.name << " was accepted";
        } catch (const UnsupportedTagFormat& error) {
            EXPECT_EQ(error.message(), QString::fromUtf8(c.message)) << c.name;
            // kind() gives the error class name as text.
            EXPECT_EQ(error.kind(), QStringLiteral("UnsupportedTagFormat"));
        }
    }
}

TEST(WriteTags, ExtensionIsMatchedIgnoringCaseAndLeadingDots) {
    TempDir dir;
    // The release builder's partial names start with a dot and keep the real extension last.
    const QString path = dir.file(QStringLiteral(".01 - Ann.vornax-part.FLAC"));
    // "-f flac" makes the fixture FLAC regardless of how the unusual name is read.
    test::make_tone(path, 0.5, 44100, 2, {QStringLiteral("-f"), QStringLiteral("flac")});
    const Values v = full_values();
    write_tags(path, v.track, v.release, std::nullopt);
    EXPECT_EQ(read_tags(path).title, v.track.title);
}

#ifndef Q_OS_WIN
// A link at the rewritten file's partial name is never followed: a stale one planted before is
// replaced, and one planted again and again while tags are written, also between the removal of
// a stale entry and the creation of the partial file, makes a write fail rather than land there.
TEST(WriteTags, LinksPlantedAtTheRewrittenFilesPartialNameAreNeverFollowed) {
    TempDir dir;
    TempDir elsewhere;
    const QString path = dir.file(QStringLiteral("song.mp3"));
    test::make_tone(path, 0.5, 44100, 2, {QStringLiteral("-c:a"), QStringLiteral("libmp3lame")});
    const QString victim = elsewhere.file(QStringLiteral("victim.mp3"));
    test::write_bytes(victim, "keep");
    const QString missing = elsewhere.file(QStringLiteral("made.mp3"));
    const Values v = full_values();

    // A link planted beforehand at the partial path, pointing at a file elsewhere.
    ASSERT_TRUE(QFile::link(victim, partial_path(path)));
    write_tags(path, v.track, v.release, std::nullopt);
    // The victim keeps its content, the result at the real path is a regular file carrying the new
    // title, and no partial entry remains.
    EXPECT_EQ(test::read_all(victim), QByteArray("keep"));
    EXPECT_FALSE(QFileInfo(path).isSymLink());
    EXPECT_EQ(read_tags(path).title, v.track.title);
    EXPECT_FALSE(QFileInfo(partial_path(path)).exists() ||
                 QFileInfo(partial_path(path)).isSymLink());

    // One target that exists and one that must never be created, with links planted repeatedly at
    // the partial path while write_tags runs.
    for (const QString& target : {victim, missing}) {
        SCOPED_TRACE(target.toStdString());
        test::write_while_links_are_planted(partial_path(path), target, 300, [&] {
            write_tags(path, v.track, v.release, std::nullopt);
        });
        EXPECT_EQ(test::read_all(victim), QByteArray("keep"));
        EXPECT_FALSE(QFileInfo::exists(missing));
        EXPECT_FALSE(QFileInfo(path).isSymLink());
        // Clears any link still standing so the next target starts from a clean partial path.
        QFile::remove(partial_path(path));
    }
    // The file itself stays a taggable MP3.
    write_tags(path, v.track, v.release, std::nullopt);
    // After the races, a plain write still succeeds on the same file.
    EXPECT_EQ(read_tags(path).title, v.track.title);
}
#endif

// ---- ID3v2.3 in MP3 ----

TEST(WriteTags, Mp3GetsOnlyTheMappedFramesAsId3v23WithUtf16AndTdrc) {
    // The source carries three APIC frames and a COMM frame in an ID3v2.3 tag, all of which must
    // be replaced.
    TempDir dir;
    const QString path = dir.file(QStringLiteral("three.mp3"));
    // A source carrying three pictures, a comment frame and the encoder's frames.
    QStringList arguments{QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                          QStringLiteral("sine=duration=0.5")};
    arguments << picture_inputs(dir, 3);
    arguments << QStringLiteral("-map") << QStringLiteral("0:a");
    // Maps inputs 1 to 3 (the JPEGs from picture_inputs) alongside the audio, so each becomes a
    // picture frame.
    for (int i = 1; i <= 3; ++i) arguments << QStringLiteral("-map") << QString::number(i);
    arguments << QStringLiteral("-c:a") << QStringLiteral("libmp3lame") << QStringLiteral("-c:v")
              << QStringLiteral("copy") << QStringLiteral("-id3v2_version") << QStringLiteral("3")
              << QStringLiteral("-metadata") << QStringLiteral("comment=old") << path;
    test::run_ffmpeg(arguments);
    {
        // Adds the comment through TagLib, saving as ID3v2.3 with StripNone so the other tags in
        // the file are kept.
        TagLib::MPEG::File source(QFile::encodeName(path).constData());
        source.ID3v2Tag()->setComment("old comment");
        ASSERT_TRUE(
            source.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripNone, TagLib::ID3v2::v3));
    }
    const QByteArray before = test::read_all(path);
    const Id3Tag old_tag = parse_id3(before);
    // Preconditions that the source really holds three APIC frames and a comment.
    ASSERT_EQ(std::count_if(old_tag.frames.begin(), old_tag.frames.end(),
                            [](const auto& f) { return f.first == "APIC"; }),
              3);
    ASSERT_FALSE(frame_body(old_tag, "COMM").isEmpty());

    const Values v = full_values();
    const QByteArray jpeg = test::make_jpeg(20, 10);
    write_tags(path, v.track, v.release, jpeg);

    const QByteArray after = test::read_all(path);
    const Id3Tag tag = parse_id3(after);
    EXPECT_EQ(tag.version, 3);
    EXPECT_EQ(after[4], '\0');  // revision
    EXPECT_EQ(after[5], '\0');  // no unsynchronisation, no extended header
    // Exactly fourteen frames. The three old pictures become one APIC, COMM is gone, and version,
    // featuring, language and UPC have no frame.
    const std::vector<QByteArray> wanted{"APIC", "TALB", "TCOM", "TCON", "TCOP", "TDRC", "TEXT",
                                         "TIT2", "TPE1", "TPE2", "TPOS", "TPUB", "TRCK", "TSRC"};
    EXPECT_EQ(frame_ids(tag), wanted);
    // Encoding byte 1 means UTF-16 with a BOM, which covers Cyrillic and emoji.
    EXPECT_EQ(frame_body(tag, "TIT2"), QByteArray(1, '\x01') + utf16le_with_bom(v.track.title));
    // A TDRC frame holds the date even though the tag is version 3.
    EXPECT_EQ(frame_body(tag, "TDRC"), QByteArray(1, '\x01') + utf16le_with_bom("2024-03-05"));
    EXPECT_EQ(frame_body(tag, "TCOP"),
              QByteArray(1, '\x01') + utf16le_with_bom(QStringLiteral("© ООО «Звук»")));
    // APIC body: encoding 1, the MIME type with its null terminator, picture type 3 (front cover),
    // "Cover" in UTF-16 with a BOM, a two-byte terminator, then the JPEG bytes unchanged.
    EXPECT_EQ(frame_body(tag, "APIC"),
              QByteArray(1, '\x01') + QByteArray("image/jpeg\0", 11) + QByteArray(1, '\x03') +
                  utf16le_with_bom(QStringLiteral("Cover")) + QByteArray(2, '\0') + jpeg);
    // The audio is kept byte for byte, and no ID3v1 tag was added.
    EXPECT_EQ(after.mid(tag.size), before.mid(old_tag.size));
    // An ID3v1 tag is the last 128 bytes starting with "TAG"; the source had none, so none may
    // appear.
    EXPECT_FALSE(after.right(128).startsWith("TAG"));
}

// Old tags go wherever they sit: one ID3v2 tag in front (as the encoder leaves it), several
// stacked, one with a footer, and an APE tag at the end. What remains is the new tag and the
// audio, byte for byte.
TEST(WriteTags, Mp3OldTagsGoWhereverTheySit) {
    TempDir dir;
    const QString bare = dir.file(QStringLiteral("bare.mp3"));
    // "-id3v2_version 0" yields bare MPEG audio, which every case below must come back to exactly.
    test::make_tone(bare, 0.5, 44100, 2,
                    {QStringLiteral("-c:a"), QStringLiteral("libmp3lame"),
                     QStringLiteral("-id3v2_version"), QStringLiteral("0")});
    const QByteArray audio = test::read_all(bare);
    ASSERT_FALSE(audio.startsWith("ID3"));
    // Encodes a size as four 7-bit bytes, filled from the last byte forward: 300 becomes 00 00 02
    // 2C.
    const auto synchsafe = [](qint64 size) {
        QByteArray out(4, '\0');
        for (int i = 3; i >= 0; --i, size >>= 7) out[i] = char(size & 0x7F);
        return out;
    };
    // A hand-made tag with one text frame; version 4 may carry a footer.
    const auto tag = [&](int version, bool footer) {
        // The text frame body: encoding byte 0 followed by "Old".
        const QByteArray text = QByteArray(1, '\0') + "Old";
        QByteArray frame = "TIT2";
        // The frame size is syncsafe in version 4 and plain big-endian in version 3; one byte is
        // enough for the 4-byte body.
        frame += version == 4 ? synchsafe(text.size()) : QByteArray("\0\0\0", 3) + char(text.size());
        frame += QByteArray(2, '\0') + text;
        const QByteArray flags(1, footer ? '\x10' : '\0');
        // Header: "ID3", major version, revision 0, flags, and the syncsafe tag size, which
        // excludes the header and the footer.
        const QByteArray head = "ID3" + QByteArray(1, char(version)) + QByteArray(1, '\0') + flags +
                                synchsafe(frame.size());
        QByteArray out = head + frame;
        // The footer repeats the header after "3DI".
        if (footer) out += "3DI" + head.mid(3);
        return out;
    };
    const QString ape = dir.file(QStringLiteral("ape.mp3"));
    test::write_bytes(ape, audio);
    {
        // TagLib appends an APE tag at the end of the file, leaving the front of the file as it
        // was.
        TagLib::MPEG::File file(QFile::encodeName(ape).constData());
        file.APETag(true)->setTitle("Old");
        ASSERT_TRUE(file.save(TagLib::MPEG::File::APE, TagLib::File::StripNone));
    }
    const QByteArray with_ape = test::read_all(ape);
    ASSERT_TRUE(with_ape.contains("APETAGEX"));
    const struct {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"one in front", tag(4, false) + audio},
        {"stacked", tag(3, false) + tag(4, false) + audio},
        {"with a footer", tag(4, true) + audio},
        {"APE at the end", tag(3, false) + with_ape},
    };
    const Values v = full_values();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.file(QStringLiteral("song.mp3"));
        test::write_bytes(path, c.bytes);
        write_tags(path, v.track, v.release, std::nullopt);
        const QByteArray after = test::read_all(path);
        const Id3Tag written = parse_id3(after);
        EXPECT_EQ(written.version, 3);
        EXPECT_EQ(frame_body(written, "TIT2"),
                  QByteArray(1, '\x01') + utf16le_with_bom(v.track.title));
        // The new tag is followed by exactly the bare audio, so every old ID3v2 tag, the footer
        // and the APE tag have all been removed.
        EXPECT_EQ(after.mid(written.size), audio);
    }
}

TEST(WriteTags, Mp3Id3v1IsRewrittenWhenPresent) {
    TempDir dir;
    const QString path = dir.file(QStringLiteral("v1.mp3"));
    // FFmpeg writes an ID3v1 tag at the end alongside its ID3v2 tag.
    test::make_tone(path, 0.5, 44100, 2,
                    {QStringLiteral("-write_id3v1"), QStringLiteral("1"),
                     QStringLiteral("-metadata"), QStringLiteral("title=Old title"),
                     QStringLiteral("-metadata"), QStringLiteral("album=Old album")});
    ASSERT_TRUE(test::read_all(path).right(128).startsWith("TAG"));
    Values v = full_values();
    v.track.title = QStringLiteral("Rain Дождь");
    v.release.title = QStringLiteral("Album");
    write_tags(path, v.track, v.release, std::nullopt);

    const QByteArray after = test::read_all(path);
    const QByteArray v1 = after.right(128);
    ASSERT_TRUE(v1.startsWith("TAG"));
    // Only one ID3v1 block: the old one was replaced rather than a second one appended before it.
    EXPECT_FALSE(after.right(256).startsWith("TAG"));
    // Latin-1 only: letters outside it become question marks.
    EXPECT_EQ(v1.mid(3, 30), QByteArray("Rain ?????").leftJustified(30, '\0'));
    // Fields at fixed offsets, each null-padded to 30 bytes: the title at 3, the album at 63, and
    // the 4-byte year at 93, taken from the release date.
    EXPECT_EQ(v1.mid(63, 30), QByteArray("Album").leftJustified(30, '\0'));
    EXPECT_EQ(v1.mid(93, 4), QByteArray("2024"));
    EXPECT_EQ(quint8(v1[126]), 7);  // ID3v1.1 track byte
    // The ID3v2.3 tag in front still holds the full Unicode title that ID3v1 cannot carry.
    EXPECT_EQ(parse_id3(after).version, 3);
    EXPECT_EQ(read_tags(path).title, v.track.title);
}

// ---- ID3v2.4 chunks in WAV and AIFF ----

TEST(WriteTags, WavAndAiffGetOneId3v24ChunkAndKeepTheirAudio) {
    // WAV gets a lower-case "id3 " chunk and AIFF an upper-case "ID3 " one. Each fixture carries
    // old tag chunks that must be gone afterwards.
    const struct {
        const char* extension;
        bool little;
        const char* tag_chunk;
        std::vector<QByteArray> gone;  // old tag chunks the fixture carries
        QString codec;                 // 8-bit mono at 8001 Hz: an odd-sized audio chunk
    } cases[] = {
        {".wav", true, "id3 ", {"ID3 ", "LIST"}, QStringLiteral("pcm_u8")},
        {".aiff", false, "ID3 ", {"NAME", "ANNO"}, QStringLiteral("pcm_s8")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extension);
        TempDir dir;
        const QString path = dir.file(QStringLiteral("track") + QLatin1String(c.extension));
        test::make_tone(path, 1.0, 8001, 1,
                        {QStringLiteral("-c:a"), c.codec, QStringLiteral("-metadata"),
                         QStringLiteral("title=Old"), QStringLiteral("-metadata"),
                         QStringLiteral("comment=c")});
        // Only the WAV fixture gets the extra tag, written with TagLib.
        if (c.little) {
            // The tag library's own WAV writer adds an upper-case "ID3 " chunk.
            TagLib::RIFF::WAV::File old(QFile::encodeName(path).constData());
            old.ID3v2Tag()->setTitle("Old ID3");
            ASSERT_TRUE(old.save());
        }
        bool exact = false;
        const std::vector<Chunk> before = parse_chunks(test::read_all(path), c.little, &exact);
        // Precondition that every old tag chunk is present before writing.
        for (const QByteArray& id : c.gone)
            ASSERT_TRUE(find_chunk(before, id.constData())) << id.toStdString();

        Values v = full_values();
        // Two writes whose tags differ in length by one byte: the pad byte must follow the
        // size's parity, and the second write must replace, not add, the tag chunk.
        for (const QString& title : {QStringLiteral("Дождь"), QStringLiteral("Дождь!")}) {
            // "Дождь!" is one byte longer than "Дождь", which flips the tag chunk's size parity
            // between the two writes.
            v.track.title = title;
            write_tags(path, v.track, v.release, test::make_jpeg(9, 9));
            const std::vector<Chunk> after = parse_chunks(test::read_all(path), c.little, &exact);
            // Each write must leave the chunks, their pad bytes and the form size agreeing with
            // the file length.
            EXPECT_TRUE(exact);
            std::vector<QByteArray> ids;
            for (const Chunk& chunk : after) ids.push_back(chunk.id);
            // Only the format and audio chunks remain, followed by the single tag chunk last. The
            // old ID3, LIST, NAME and ANNO chunks are gone, and the second write does not add
            // another tag chunk.
            const std::vector<QByteArray> wanted_ids =
                c.little ? std::vector<QByteArray>{"fmt ", "data", "id3 "}
                         : std::vector<QByteArray>{"COMM", "SSND", "ID3 "};
            EXPECT_EQ(ids, wanted_ids);
            // Audio and format payloads must survive byte for byte. IDs that belong to the other
            // container are absent from before and skipped.
            for (const char* kept : {"fmt ", "data", "COMM", "SSND"}) {
                const Chunk* old_chunk = find_chunk(before, kept);
                const Chunk* new_chunk = find_chunk(after, kept);
                if (old_chunk) {
                    EXPECT_TRUE(new_chunk && new_chunk->payload == old_chunk->payload) << kept;
                }
            }
            const Chunk* tag_chunk = find_chunk(after, c.tag_chunk);
            ASSERT_TRUE(tag_chunk);
            const Id3Tag tag = parse_id3(tag_chunk->payload);
            EXPECT_EQ(tag.version, 4);
            // The ID3 tag fills its chunk exactly, with no padding inside.
            EXPECT_EQ(tag.size, tag_chunk->payload.size());
            // In ID3v2.4, encoding byte 3 is UTF-8, which needs no BOM.
            EXPECT_EQ(frame_body(tag, "TIT2"), QByteArray(1, '\x03') + title.toUtf8());
            // The first 18 bytes of APIC: UTF-8 encoding, the MIME type with its terminator, type
            // 3, and "Cover" with its terminator.
            EXPECT_EQ(frame_body(tag, "APIC").left(18), QByteArray("\x03image/jpeg\0\x03"
                                                                   "Cover\0",
                                                                   18));
            EXPECT_EQ(read_tags(path).title, title);
        }
    }
}

// ---- FLAC ----

TEST(WriteTags, FlacCommentsAndPicturesAreReplaced) {
    TempDir dir;
    const QString path = dir.file(QStringLiteral("track.flac"));
    QStringList arguments{QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                          QStringLiteral("sine=duration=0.5")};
    // One JPEG input mapped as an attached picture, plus a comment, both of which the writer must
    // replace.
    arguments << picture_inputs(dir, 1) << QStringLiteral("-map") << QStringLiteral("0:a")
              << QStringLiteral("-map") << QStringLiteral("1") << QStringLiteral("-c:v")
              << QStringLiteral("copy") << QStringLiteral("-disposition:v")
              << QStringLiteral("attached_pic") << QStringLiteral("-metadata")
              << QStringLiteral("comment=old") << path;
    test::run_ffmpeg(arguments);
    {
        const TagLib::FLAC::File before(QFile::encodeName(path).constData());
        ASSERT_EQ(const_cast<TagLib::FLAC::File&>(before).pictureList().size(), 1u);
    }
    const Values v = year_only_values();
    const QByteArray jpeg = test::make_jpeg(30, 20);
    // Three writes in turn to the same file. A JPEG gives one picture, while both std::nullopt and
    // an empty array give none, so each write removes the previous picture.
    const std::vector<std::pair<std::optional<QByteArray>, int>> covers{
        {jpeg, 1}, {std::nullopt, 0}, {QByteArray(), 0}};
    for (const auto& [cover, pictures] : covers) {
        write_tags(path, v.track, v.release, cover);
        TagLib::FLAC::File file(QFile::encodeName(path).constData());
        ASSERT_EQ(int(file.pictureList().size()), pictures);
        if (pictures == 1) {
            const TagLib::FLAC::Picture* picture = file.pictureList().front();
            EXPECT_EQ(picture->type(), TagLib::FLAC::Picture::FrontCover);
            EXPECT_EQ(picture->mimeType(), "image/jpeg");
            EXPECT_EQ(picture->description(), "Cover");
            // FLAC picture dimensions, depth and colour count are left at zero, unlike the Ogg
            // block below, which fills them in.
            EXPECT_EQ(picture->width(), 0);
            EXPECT_EQ(picture->height(), 0);
            EXPECT_EQ(picture->colorDepth(), 0);
            EXPECT_EQ(picture->numColors(), 0);
            EXPECT_EQ(picture->data(), TagLib::ByteVector(jpeg.constData(), jpeg.size()));
        }
        std::vector<std::string> keys;
        // Each key must hold exactly one value, so no old value is left beside a new one.
        for (const auto& [key, values] : file.xiphComment()->fieldListMap()) {
            EXPECT_EQ(values.size(), 1u) << key.to8Bit();
            keys.push_back(key.to8Bit());
        }
        // Sorted the way TagLib's map returns them. year_only has no composer, lyricist, ISRC,
        // owner or label, so only these eight keys remain, and the old COMMENT is gone.
        const std::vector<std::string> wanted{"ALBUM",      "ALBUMARTIST", "ARTIST", "DATE",
                                              "DISCNUMBER", "GENRE",       "TITLE",  "TRACKNUMBER"};
        EXPECT_EQ(keys, wanted);
    }
}

TEST(WriteTags, FlacLosesAnId3TagGluedToItsStart) {
    TempDir dir;
    const QString path = dir.file(QStringLiteral("track.flac"));
    test::make_tone(path, 0.5);
    // An ID3v2.4 tag with one TIT2 frame "Old", written in front of the stream.
    QByteArray id3(
        "ID3\x04\x00\x00\x00\x00\x00\x0E"
        "TIT2\x00\x00\x00\x04\x00\x00\x03Old",
        24);
    // The ID3 tag is prepended to a valid FLAC, which must again start with "fLaC" after writing.
    test::write_bytes(path, id3 + test::read_all(path));
    const Values v = full_values();
    write_tags(path, v.track, v.release, std::nullopt);
    EXPECT_TRUE(test::read_all(path).startsWith("fLaC"));
    EXPECT_EQ(read_tags(path).title, v.track.title);
}

// ---- Ogg Vorbis and Ogg Opus ----

TEST(WriteTags, OggPictureCommentCarriesTheJpegSize) {
    const struct {
        const char* extension;
        const char* codec;
        // Opus gets a progressive JPEG, so the size must be read from both baseline and
        // progressive files.
        bool progressive;
    } cases[] = {{".ogg", "libvorbis", false}, {".opus", "libopus", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extension);
        TempDir dir;
        const QString path = dir.file(QStringLiteral("track") + QLatin1String(c.extension));
        test::make_tone(path, 0.5, 48000, 2,
                        {QStringLiteral("-c:a"), QString::fromLatin1(c.codec),
                         QStringLiteral("-metadata"), QStringLiteral("comment=old")});
        QImage image(48, 32, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        QByteArray jpeg;
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, "JPG");
        writer.setProgressiveScanWrite(c.progressive);
        ASSERT_TRUE(writer.write(image));

        {
            // An old back cover that must not survive.
            const QByteArray name = QFile::encodeName(path);
            // The pointer is passed to addPicture and not deleted here.
            auto* old = new TagLib::FLAC::Picture;
            old->setType(TagLib::FLAC::Picture::BackCover);
            old->setMimeType("image/png");
            old->setData("old picture");
            if (QLatin1String(c.extension) == QLatin1String(".opus")) {
                TagLib::Ogg::Opus::File file(name.constData());
                file.tag()->addPicture(old);
                ASSERT_TRUE(file.save());
            } else {
                TagLib::Ogg::Vorbis::File file(name.constData());
                file.tag()->addPicture(old);
                ASSERT_TRUE(file.save());
            }
            // Precondition that the old picture comment is in the file.
            ASSERT_TRUE(test::read_all(path).contains("METADATA_BLOCK_PICTURE="));
        }
        const Values v = full_values();
        write_tags(path, v.track, v.release, jpeg);

        // The comment, read from the raw file: "METADATA_BLOCK_PICTURE=" + Base64 text, preceded
        // by its little-endian length.
        const QByteArray bytes = test::read_all(path);
        const QByteArray key("METADATA_BLOCK_PICTURE=");
        // Exactly one picture comment after writing, so the old back cover was removed.
        const qsizetype at = bytes.indexOf(key);
        ASSERT_GE(at, 4);
        EXPECT_EQ(bytes.indexOf(key, at + 1), -1);
        // The 32-bit little-endian length just before the key counts the key and the Base64 text
        // together.
        const qsizetype length = le32(bytes, at - 4);
        const QByteArray base64 = bytes.mid(at + key.size(), length - key.size());
        // The Base64 text is padded to a multiple of four characters.
        EXPECT_EQ(base64.size() % 4, 0);
        const auto decoded =
            QByteArray::fromBase64Encoding(base64, QByteArray::AbortOnBase64DecodingErrors);
        ASSERT_TRUE(decoded);
        const QByteArray block = *decoded;
        qsizetype pos = 0;
        // Reads the next big-endian 32-bit field of the FLAC picture block and advances past it.
        const auto next = [&]() {
            const quint32 value = be32(block, pos);
            pos += 4;
            return value;
        };
        // Picture type 3, the front cover.
        EXPECT_EQ(next(), 3u);
        const quint32 mime_length = next();
        EXPECT_EQ(block.mid(pos, mime_length), QByteArray("image/jpeg"));
        pos += mime_length;
        const quint32 description_length = next();
        EXPECT_EQ(block.mid(pos, description_length), QByteArray("Cover"));
        pos += description_length;
        // Width and height match the 48×32 image and the depth is 24, for the baseline and the
        // progressive JPEG alike.
        EXPECT_EQ(next(), 48u);  // width
        EXPECT_EQ(next(), 32u);  // height
        EXPECT_EQ(next(), 24u);  // colour depth
        EXPECT_EQ(next(), 0u);   // colour count
        // The data length field, followed by the JPEG bytes unchanged.
        EXPECT_EQ(next(), quint32(jpeg.size()));
        EXPECT_EQ(block.mid(pos), jpeg);
    }
}

TEST(WriteTags, OggWithUnreadableCoverFailsAndLeavesTheFile) {
    TempDir dir;
    const QString path = dir.file(QStringLiteral("track.ogg"));
    test::make_tone(path, 0.5, 44100, 2, {QStringLiteral("-c:a"), QStringLiteral("libvorbis")});
    const QByteArray before = test::read_all(path);
    const Values v = full_values();
    // Three covers that cannot be read as images; each must raise InvalidInputError.
    for (const QByteArray& cover : {QByteArray("not an image"), QByteArray("\xFF\xD8\xFF\xD9", 4),
                                    test::make_jpeg(4, 4).left(20)}) {
        EXPECT_THROW(write_tags(path, v.track, v.release, cover), InvalidInputError);
    }
    // After all three failures the file is byte-for-byte what it was.
    EXPECT_EQ(test::read_all(path), before);
}

// ---- MP4 ----

TEST(WriteTags, Mp4PairsFreeformAtomsAndCover) {
    TempDir dir;
    const QString path = dir.file(QStringLiteral("track.m4a"));
    test::make_tone(path, 0.5, 44100, 2, {QStringLiteral("-c:a"), QStringLiteral("aac")});
    const Values v = full_values();
    const QByteArray jpeg = test::make_jpeg(12, 12);
    write_tags(path, v.track, v.release, jpeg);

    TagLib::MP4::File file(QFile::encodeName(path).constData());
    const TagLib::MP4::Tag* tag = file.tag();
    ASSERT_TRUE(tag);
    const auto track = tag->item("trkn").toIntPair();
    // The total is 0, meaning no total is written.
    EXPECT_EQ(std::make_pair(track.first, track.second), std::make_pair(7, 0));
    const auto disc = tag->item("disk").toIntPair();
    EXPECT_EQ(std::make_pair(disc.first, disc.second), std::make_pair(2, 0));
    EXPECT_EQ(taglib_text(tag->item("cprt").toStringList().front()), v.release.c_owner);
    const TagLib::MP4::CoverArtList covers = tag->item("covr").toCoverArtList();
    ASSERT_EQ(covers.size(), 1u);
    EXPECT_EQ(covers.front().format(), TagLib::MP4::CoverArt::JPEG);
    EXPECT_EQ(covers.front().data(), TagLib::ByteVector(jpeg.constData(), jpeg.size()));
    // Each freeform atom is "----" holding "mean" (com.apple.iTunes), "name" and one UTF-8
    // "data" item, one after the other.
    const QByteArray bytes = test::read_all(path);
    // An atom is a big-endian 32-bit size that counts its own 8-byte header, then the type, then
    // the payload.
    const auto atom = [](const char* type, const QByteArray& payload) {
        const quint32 size = quint32(8 + payload.size());
        QByteArray out;
        for (int shift = 24; shift >= 0; shift -= 8) out.append(char((size >> shift) & 0xFF));
        return out + QByteArray(type, 4) + payload;
    };
    for (const auto& [name, value] :
         {std::make_pair("LYRICIST", v.track.lyricist), std::make_pair("ISRC", v.track.isrc),
          std::make_pair("LABEL", v.release.label)}) {
        // "mean" and "name" start with 4 zero bytes of version and flags. "data" carries type 1
        // (UTF-8) and a zero locale before the value. Searching for the whole nested atom also
        // checks the order and that no other item sits inside it.
        const QByteArray inner =
            atom("mean", QByteArray(4, '\0') + "com.apple.iTunes") +
            atom("name", QByteArray(4, '\0') + name) +
            atom("data", QByteArray("\x00\x00\x00\x01", 4) + QByteArray(4, '\0') + value.toUtf8());
        EXPECT_GE(bytes.indexOf(atom("----", inner)), 0) << name;
    }
}

// ---- damaged and foreign files ----

TEST(WriteTags, FilesThatAreNotTheirExtensionFailClearly) {
    // Real files of other formats, used under mismatched extensions and as truncated copies.
    TempDir sources;
    const QString flac = sources.file(QStringLiteral("s.flac"));
    test::make_tone(flac, 0.5);
    const QString opus = sources.file(QStringLiteral("s.opus"));
    test::make_tone(opus, 0.5, 48000, 2, {QStringLiteral("-c:a"), QStringLiteral("libopus")});
    const QString vorbis = sources.file(QStringLiteral("s.ogg"));
    test::make_tone(vorbis, 0.5, 44100, 2, {QStringLiteral("-c:a"), QStringLiteral("libvorbis")});
    const QString wav = sources.file(QStringLiteral("s.wav"));
    test::make_tone(wav, 0.5);
    const QString m4a = sources.file(QStringLiteral("s.m4a"));
    test::make_tone(m4a, 0.5, 44100, 2, {QStringLiteral("-c:a"), QStringLiteral("aac")});

    const QByteArray text("Это просто текст, а не звук.\n");
    const struct {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"text.wav", text},
        {"text.mp3", text},
        {"text.aiff", text},
        {"text.m4a", text},
        {"zero.mp3", QByteArray()},
        {"zero.wav", QByteArray()},
        {"zero.flac", QByteArray()},
        {"zero.m4a", QByteArray()},
        {"opus.ogg", test::read_all(opus)},
        {"vorbis.opus", test::read_all(vorbis)},
        {"flac.mp3", test::read_all(flac)},
        {"truncated.flac", test::read_all(flac).left(60)},
        {"truncated.wav", test::read_all(wav).left(2000)},
        {"truncated.m4a", test::read_all(m4a).left(100)},
    };
    const Values v = full_values();
    for (const auto& c : cases) {
        TempDir dir;
        const QString path = dir.file(QString::fromLatin1(c.name));
        test::write_bytes(path, c.bytes);
        try {
            // A cover is passed too, so the picture handling runs before the failure is raised.
            write_tags(path, v.track, v.release, test::make_jpeg(4, 4));
            ADD_FAILURE() << c.name << " was tagged";
        } catch (const LibraryError& error) {
            // The message names the file and states that it is damaged ("повреждён").
            EXPECT_TRUE(error.message().contains(QString::fromLatin1(c.name))) << c.name;
            EXPECT_TRUE(error.message().contains(QStringLiteral("повреждён"))) << c.name;
        }
        // Nothing was written: the file is unchanged and no partial file is left.
        EXPECT_EQ(test::read_all(path), c.bytes) << c.name;
        // A fresh directory per case holds only the fixture, so a count of one, hidden entries
        // included, shows that no partial file was left behind.
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1) << c.name;
    }
}

// The tag library trusts an MP4 file's tables: a chunk-offset table claiming a billion entries
// once made tagging write gigabytes. Such a file is refused before the library sees it.
TEST(WriteTags, AnM4aWhoseTableClaimsMoreThanItHoldsIsRefusedUnchanged) {
    TempDir dir;
    const QString path = dir.file(QStringLiteral("damaged.m4a"));
    test::make_tone(path, 0.3, 44100, 2, {QStringLiteral("-c:a"), QStringLiteral("aac")});
    QByteArray bytes = test::read_all(path);
    // The first "stco" is the chunk-offset table's type; its entry count sits 8 bytes on, after
    // the 4-byte type and the 4 version and flag bytes.
    const qsizetype stco = bytes.indexOf("stco");
    ASSERT_GT(stco, 0);
    bytes.replace(stco + 8, 4, QByteArray("\x40\0\0\0", 4));  // 0x40000000 entries
    test::write_bytes(path, bytes);
    const Values v = full_values();
    try {
        write_tags(path, v.track, v.release, test::make_jpeg(4, 4));
        ADD_FAILURE() << "the damaged file was tagged";
    } catch (const LibraryError& error) {
        // The message starts with the native path, the table's path in the file, and 1073741824,
        // which is the 0x40000000 just written; what the table actually holds is left unchecked.
        EXPECT_TRUE(error.message().startsWith(
            QStringLiteral("Не удалось записать теги: файл «%1» повреждён: таблица "
                           "«moov/trak/mdia/minf/stbl/stco» объявляет 1073741824 записей, "
                           "а вмещает ")
                .arg(QDir::toNativeSeparators(path))))
            << error.message().toStdString();
    }
    // The refused file is unchanged and no partial file remains.
    EXPECT_EQ(test::read_all(path), bytes);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

// A missing file raises FileSystemError, distinct from the LibraryError raised for damaged files.
TEST(WriteTags, MissingFileIsAFileSystemError) {
    TempDir dir;
    const Values v = full_values();
    EXPECT_THROW(
        write_tags(dir.file(QStringLiteral("absent.mp3")), v.track, v.release, std::nullopt),
        FileSystemError);
}

}  // namespace
}  // namespace vornax

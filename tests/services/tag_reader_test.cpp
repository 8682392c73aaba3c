/*
 * Tests the tag reader against files written by FFmpeg, by this program's own tag writer, and
 * directly through TagLib. It compares read_tags' fields (through to_dict), read_pictures' bytes
 * and verify_tags' verdict with what each writer stored. Every test builds its fixtures in a
 * TempDir with test::make_tone and then reads them back. The Ogg and FLAC cover tests edit and
 * save the comment blocks with TagLib first, so the order is tone, then edit and save, then read.
 * Damaged files of known formats must throw LibraryError naming the file, while unknown extensions
 * read as an empty ReadTags.
 */
#include "vornax_music/services/tag_reader.h"

#include <gtest/gtest.h>
#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>
#include <taglib/opusfile.h>
#include <taglib/vorbisfile.h>
#include <taglib/xiphcomment.h>

#include <QFile>

#include "services/tag_fixtures.h"
#include "support/fixtures.h"
#include "vornax_music/platform/errors.h"
#include "vornax_music/services/tag_support.h"
#include "vornax_music/services/tag_writer.h"

namespace vornax {
namespace {

using test::TempDir;

// Builds FFmpeg "-metadata key=value" pairs, reading each C string as UTF-8 so Cyrillic values
// arrive intact; {"title=T", "track=3"} becomes four arguments.
QStringList metadata(std::initializer_list<const char*> pairs) {
    QStringList out;
    for (const char* pair : pairs) out << QStringLiteral("-metadata") << QString::fromUtf8(pair);
    return out;
}

// Returns a newly allocated picture holding an 8×8 JPEG of the given type; each caller passes the
// pointer straight to addPicture and never deletes it here.
TagLib::FLAC::Picture* picture(TagLib::FLAC::Picture::Type type) {
    const QByteArray jpeg = test::make_jpeg(8, 8);
    auto* p = new TagLib::FLAC::Picture;
    p->setType(type);
    p->setMimeType("image/jpeg");
    p->setData(TagLib::ByteVector(jpeg.constData(), jpeg.size()));
    return p;
}

// Each case is encoded by FFmpeg with its metadata and the whole to_dict is compared, so a field
// that should read as empty but carries text also fails. The wanted values are in ReadTags' order:
// title, artist, album, track number, date, genre, has_cover.
TEST(ReadTags, ValuesAsStoredByOtherWriters) {
    const struct {
        const char* name;
        QStringList arguments;
        ReadTags wanted;
    } cases[] = {
        // Lower-case comment keys; no artist comment at all.
        {"lower.flac",
         metadata({"title=Дождь", "album=Альбом", "date=2021-06-01", "genre=Rock", "track=3"}),
         {"Дождь", "", "Альбом", "3", "2021-06-01", "Rock", false}},
        // A track number with a total is read as stored, not parsed.
        {"total.mp3",
         metadata({"title=T", "artist=A", "track=5/12", "date=2020"}),
         {"T", "A", "", "5/12", "2020", "", false}},
        {"v23.mp3",
         metadata({"title=Старое", "track=2/9", "genre=Jazz", "date=2019"}) +
             QStringList{QStringLiteral("-id3v2_version"), QStringLiteral("3")},
         {"Старое", "", "", "2/9", "2019", "Jazz", false}},
        // The MP4 pair (5, 12) reads as its first number.
        {"pair.m4a",
         metadata({"title=T", "track=5/12", "album=Al"}) +
             QStringList{QStringLiteral("-c:a"), QStringLiteral("aac")},
         {"T", "", "Al", "5", "", "", false}},
        // An ".ogg" holding Opus is read by its comments all the same.
        {"opus.ogg",
         metadata({"title=Opus", "artist=B"}) +
             QStringList{QStringLiteral("-c:a"), QStringLiteral("libopus")},
         {"Opus", "B", "", "", "", "", false}},
        // A WAV whose title is only in its "LIST"/"INFO" chunk has no ID3 tag to read.
        {"info.wav", metadata({"title=Info title", "artist=X"}), {}},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const QString path = dir.file(QString::fromLatin1(c.name));
        test::make_tone(path, 0.5, 48000, 2, c.arguments);
        // Comparing the dictionaries rather than single fields makes the failure message show
        // every key at once.
        EXPECT_EQ(read_tags(path).to_dict(), c.wanted.to_dict()) << c.name;
    }
}

// Before the reader is asked, the raw bytes must contain the lower-case "title=Quiet", which
// proves the reader is really matched against a key stored in lower case.
TEST(ReadTags, LowerCaseKeyIsReallyStoredLowerCase) {
    TempDir dir;
    const QString path = dir.file(QStringLiteral("lower.flac"));
    test::make_tone(path, 0.5, 44100, 2, metadata({"title=Quiet"}));
    ASSERT_TRUE(test::read_all(path).contains("title=Quiet"));
    EXPECT_EQ(read_tags(path).title, QStringLiteral("Quiet"));
}

// A writer-then-reader round trip over four families. The title is stored with a trailing blank
// ("Песня "), so verify_tags' exact comparison can be probed with the same text minus that blank.
TEST(ReadTags, TagsWrittenByTheWriterReadBack) {
    TempDir dir;
    Track track(QString(), 5);
    track.title = QStringLiteral("Песня ");
    track.artist = QStringLiteral("Исполнитель");
    Release release;
    release.artist = QStringLiteral("Исполнитель");
    release.title = QStringLiteral("Альбом");
    release.copyright_year = 2022;
    for (const char* name : {"t.m4a", "t.mp3", "t.opus", "t.aif"}) {
        const QString path = dir.file(QString::fromLatin1(name));
        test::make_tone(path, 0.5, 48000, 2);
        write_tags(path, track, release, test::make_jpeg(6, 6));
        const ReadTags read = read_tags(path);
        EXPECT_EQ(read.track_number, QStringLiteral("5")) << name;
        EXPECT_EQ(read.date, QStringLiteral("2022")) << name;
        EXPECT_TRUE(read.has_cover) << name;

        // Exact comparison: the stored title ends with a blank, the expected one does not.
        const auto [ok, tags] =
            verify_tags(path, QStringLiteral("Песня"), track.artist, release.title, false);
        // The check fails on the trailing blank alone, yet the tags it returns equal read_tags'
        // result, so a failing check still reports the values actually found.
        EXPECT_FALSE(ok) << name;
        EXPECT_EQ(tags, read);
        // The title exactly as stored, with the cover required, passes because write_tags embedded
        // the 6×6 JPEG.
        EXPECT_TRUE(verify_tags(path, track.title, track.artist, release.title, true).first)
            << name;
        // An album differing only in letter case fails: the comparison is case-sensitive.
        EXPECT_FALSE(
            verify_tags(path, track.title, track.artist, QStringLiteral("альбом"), false).first)
            << name;
    }
    // Without a cover, a required cover fails the check.
    const QString bare = dir.file(QStringLiteral("bare.flac"));
    test::make_tone(bare, 0.5);
    // std::nullopt writes no picture, which the two checks below rely on.
    write_tags(bare, track, release, std::nullopt);
    // With the last argument false a missing cover does not matter; with true the same file fails.
    EXPECT_TRUE(verify_tags(bare, track.title, track.artist, release.title, false).first);
    EXPECT_FALSE(verify_tags(bare, track.title, track.artist, release.title, true).first);
}

// Each family starts with no picture. After write_tags it must hold exactly one, whose bytes are
// the given JPEG unchanged and whose MIME type is "image/jpeg".
TEST(ReadPictures, EveryFamilyGivesThePictureBytesAsStored) {
    TempDir dir;
    Track track(QString(), 1);
    track.title = QStringLiteral("Title");
    Release release;
    const QByteArray cover = test::make_jpeg(10, 7);
    for (const char* name : {"t.mp3", "t.wav", "t.aif", "t.flac", "t.opus", "t.m4a"}) {
        SCOPED_TRACE(name);
        const QString path = dir.file(QString::fromLatin1(name));
        test::make_tone(path, 0.3, 48000, 2);
        EXPECT_TRUE(read_pictures(path).empty());
        write_tags(path, track, release, cover);
        const std::vector<tags::StoredPicture> pictures = read_pictures(path);
        ASSERT_EQ(pictures.size(), 1u);
        EXPECT_EQ(pictures[0].data, cover);
        EXPECT_EQ(pictures[0].mime, QStringLiteral("image/jpeg"));
    }
    // Nothing to read: no file, or no audio file at all.
    EXPECT_TRUE(read_pictures(dir.file(QStringLiteral("missing.mp3"))).empty());
    // A text file named .m4a gives an empty list rather than an exception, unlike read_tags, which
    // throws on the same kind of file further below.
    const QString text = dir.file(QStringLiteral("text.m4a"));
    test::write_bytes(text, "not an audio file\n");
    EXPECT_TRUE(read_pictures(text).empty());
}

// For Ogg, has_cover is true only when a front-cover picture block can be decoded. Back covers and
// undecodable METADATA_BLOCK_PICTURE values do not count, and one damaged value ahead of a valid
// front cover must not end the search. Every case runs for both Vorbis and Opus.
TEST(ReadTags, OggCoverMeansAFrontCoverBlock) {
    struct Case {
        const char* name;
        std::function<void(TagLib::Ogg::XiphComment*)> tag;
        bool has_cover;
    };
    const Case cases[] = {
        {"back only",
         [](TagLib::Ogg::XiphComment* c) {
             c->addPicture(picture(TagLib::FLAC::Picture::BackCover));
         },
         false},
        // The library writes plain fields before pictures, so the damaged value comes first.
        {"damaged, then front",
         [](TagLib::Ogg::XiphComment* c) {
             // A value that is not Base64 at all, so the reader must skip over a decoding failure.
             c->addField("METADATA_BLOCK_PICTURE", "%%not base64%%", false);
             c->addField("METADATA_BLOCK_PICTURE", "QUJD", false);  // Base64 of a short block
             c->addPicture(picture(TagLib::FLAC::Picture::FrontCover));
         },
         true},
        {"back, then front",
         [](TagLib::Ogg::XiphComment* c) {
             c->addPicture(picture(TagLib::FLAC::Picture::BackCover));
             c->addPicture(picture(TagLib::FLAC::Picture::FrontCover));
         },
         true},
        {"damaged only",
         [](TagLib::Ogg::XiphComment* c) { c->addField("METADATA_BLOCK_PICTURE", "QUJD", false); },
         false},
    };
    TempDir dir;
    for (const Case& c : cases) {
        // The same case is written once as Ogg Vorbis and once as Ogg Opus, because the two use
        // different TagLib file classes.
        for (const char* extension : {".ogg", ".opus"}) {
            const QString path = dir.file(QStringLiteral("t") + QLatin1String(extension));
            const bool opus = QLatin1String(extension) == QLatin1String(".opus");
            test::make_tone(path, 0.5, 48000, 2,
                            {QStringLiteral("-c:a"),
                             opus ? QStringLiteral("libopus") : QStringLiteral("libvorbis")});
            {
                // The inner scope destroys the TagLib file after save, before read_tags opens the
                // same path.
                const QByteArray name = QFile::encodeName(path);
                if (opus) {
                    TagLib::Ogg::Opus::File file(name.constData());
                    c.tag(file.tag());
                    ASSERT_TRUE(file.save());
                } else {
                    TagLib::Ogg::Vorbis::File file(name.constData());
                    c.tag(file.tag());
                    ASSERT_TRUE(file.save());
                }
            }
            EXPECT_EQ(read_tags(path).has_cover, c.has_cover) << c.name << extension;
        }
    }
}

// Unlike Ogg, FLAC counts a picture block of any type; a single block of type Other is enough.
TEST(ReadTags, FlacCoverIsAnyPictureBlock) {
    TempDir dir;
    const QString path = dir.file(QStringLiteral("t.flac"));
    test::make_tone(path, 0.5);
    EXPECT_FALSE(read_tags(path).has_cover);
    {
        TagLib::FLAC::File file(QFile::encodeName(path).constData());
        file.addPicture(picture(TagLib::FLAC::Picture::Other));
        ASSERT_TRUE(file.save());
    }
    EXPECT_TRUE(read_tags(path).has_cover);
}

// Known extensions holding text, nothing, or only the first 60 bytes of a real FLAC must throw
// LibraryError with the file name in its message. Unknown extensions, or no extension at all, read
// as a default ReadTags without throwing.
TEST(ReadTags, DamagedFilesFailAndUnknownOnesAreEmpty) {
    TempDir dir;
    const QString flac = dir.file(QStringLiteral("good.flac"));
    test::make_tone(flac, 0.5);
    const QByteArray text("не звук\n");
    const struct {
        const char* name;
        QByteArray bytes;
        bool fails;
    } cases[] = {
        {"text.wav", text, true},
        {"text.aiff", text, true},
        {"text.mp3", text, true},
        {"text.m4a", text, true},
        {"zero.mp3", QByteArray(), true},
        {"zero.flac", QByteArray(), true},
        {"truncated.flac", test::read_all(flac).left(60), true},
        {"text.xyz", text, false},
        {"noextension", text, false},
    };
    for (const auto& c : cases) {
        const QString path = dir.file(QString::fromLatin1(c.name));
        test::write_bytes(path, c.bytes);
        if (c.fails) {
            try {
                read_tags(path);
                // Reached only when read_tags returned normally for a case that should have
                // thrown.
                ADD_FAILURE() << c.name << " was read";
            } catch (const LibraryError& error) {
                EXPECT_TRUE(error.message().contains(QString::fromLatin1(c.name))) << c.name;
            }
        } else {
            EXPECT_EQ(read_tags(path), ReadTags()) << c.name;
        }
    }
    // A missing file throws the same LibraryError type even though its extension is supported.
    EXPECT_THROW(read_tags(dir.file(QStringLiteral("absent.mp3"))), LibraryError);
}

// The aggregate is filled in the same field order the JSON keys follow. json_text prints two-space
// indentation, keeps the keys in to_dict's order rather than sorting them, and writes has_cover as
// a JSON boolean.
TEST(ReadTags, DictionaryKeepsTheKeysInOrder) {
    const ReadTags tags{"T", "A", "Al", "5/12", "2024-01-02", "Поп", true};
    EXPECT_EQ(json_text(tags.to_dict()),
              QStringLiteral("{\n  \"title\": \"T\",\n  \"artist\": \"A\",\n  \"album\": \"Al\",\n"
                             "  \"track_number\": \"5/12\",\n  \"date\": \"2024-01-02\",\n"
                             "  \"genre\": \"Поп\",\n  \"has_cover\": true\n}"));
}

// Sources are opened for reading only; the tag library's default stream would open them for
// writing as well.
TEST(ReadTags, SourcesAreOpenedReadOnly) {
    // Four common formats, each opened through tags::ReadOnlyFile and then through a plain
    // TagLib::FileRef.
    TempDir dir;
    const struct {
        const char* name;
        QStringList encoding;
    } sources[] = {
        {"a.wav", {}},
        {"a.flac", {QStringLiteral("-c:a"), QStringLiteral("flac")}},
        {"a.mp3", {QStringLiteral("-c:a"), QStringLiteral("libmp3lame")}},
        {"a.m4a", {QStringLiteral("-c:a"), QStringLiteral("aac")}},
    };
    for (const auto& source : sources) {
        SCOPED_TRACE(source.name);
        const QString path = dir.file(QString::fromLatin1(source.name));
        test::make_tone(path, 0.3, 44100, 2, source.encoding);
        {
            // Within this scope the wrapper's own stream and the FileRef's file both report
            // read-only, and the audio properties are still parsed (sample rate above zero).
            const tags::ReadOnlyFile opened(path);
            EXPECT_TRUE(opened.stream().readOnly());
            ASSERT_FALSE(opened.ref().isNull());
            EXPECT_TRUE(opened.ref().file()->readOnly());
            EXPECT_GT(opened.ref().audioProperties()->sampleRate(), 0);
        }
        // What the library does unasked: a writable file is opened for writing.
        const tags::TaglibPath name(path);
        // The same writable file opened through a plain FileRef is not read-only, so the read-only
        // flag shown above comes from ReadOnlyFile and not from the file's permissions.
        EXPECT_FALSE(TagLib::FileRef(name.name()).file()->readOnly());
    }
}

}  // namespace
}  // namespace vornax

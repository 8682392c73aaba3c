// Embedded pictures and the audio check: only the audio stream decides whether a file is damaged.
// The files are made here, by FFmpeg (the audio), TagLib (ID3v2, FLAC and MP4 pictures,
// well-formed, broken and cut short) and metaflac (a FLAC PICTURE block imported from a broken
// image).

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QProcess>
#include <functional>
#include <memory>

#include <taglib/attachedpictureframe.h>
#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/mpegfile.h>

#include "services/tag_fixtures.h"
#include "support/fixtures.h"
#include "vornax_music/domain/release_checks.h"
#include "vornax_music/services/audio_check.h"

namespace vornax {
namespace {

using test::TempDir;

const QString PICTURE_WARNING =
    QStringLiteral("встроенная картинка файла повреждена; в готовый файл она не попадёт.");

QByteArray make_png(int width, int height) {
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(qRgba(200, 40, 90, 180));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(image.save(&buffer, "PNG"));
    return bytes;
}

TagLib::ByteVector bytes_of(const QByteArray& data) {
    return TagLib::ByteVector(data.constData(), static_cast<unsigned int>(data.size()));
}

struct Picture {
    const char* mime;
    QByteArray data;
};

// Adds the pictures as APIC frames, written as ID3v2.`version` by TagLib.
void add_id3_pictures(const QString& path, const std::vector<Picture>& pictures, int version) {
    TagLib::MPEG::File file(QFile::encodeName(path).constData());
    ASSERT_TRUE(file.isValid());
    TagLib::ID3v2::Tag* tag = file.ID3v2Tag(true);
    for (const Picture& picture : pictures) {
        auto* frame = new TagLib::ID3v2::AttachedPictureFrame;
        frame->setMimeType(picture.mime);
        frame->setType(TagLib::ID3v2::AttachedPictureFrame::FrontCover);
        frame->setDescription("cover");
        frame->setPicture(bytes_of(picture.data));
        tag->addFrame(frame);
    }
    ASSERT_TRUE(file.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripOthers,
                          version == 3 ? TagLib::ID3v2::v3 : TagLib::ID3v2::v4));
}

// Adds the pictures as FLAC PICTURE blocks written by TagLib.
void add_flac_pictures(const QString& path, const std::vector<Picture>& pictures) {
    TagLib::FLAC::File file(QFile::encodeName(path).constData());
    ASSERT_TRUE(file.isValid());
    for (const Picture& picture : pictures) {
        auto* block = new TagLib::FLAC::Picture;
        block->setMimeType(picture.mime);
        block->setType(TagLib::FLAC::Picture::FrontCover);
        block->setData(bytes_of(picture.data));
        file.addPicture(block);
    }
    ASSERT_TRUE(file.save());
}

// Puts the pictures into the "covr" atom, written by TagLib.
void add_mp4_pictures(const QString& path, const std::vector<Picture>& pictures) {
    TagLib::MP4::File file(QFile::encodeName(path).constData());
    ASSERT_TRUE(file.isValid());
    TagLib::MP4::CoverArtList covers;
    for (const Picture& picture : pictures) {
        const bool png = QByteArray(picture.mime) == "image/png";
        covers.append(
            TagLib::MP4::CoverArt(png ? TagLib::MP4::CoverArt::PNG : TagLib::MP4::CoverArt::JPEG,
                                  bytes_of(picture.data)));
    }
    file.tag()->setItem("covr", TagLib::MP4::Item(covers));
    ASSERT_TRUE(file.save());
}

// metaflac --import-picture-from=ARG, the argument in metaflac's own form (type|mime|description|size|file).
void metaflac_import(const QString& flac, const QString& picture_from) {
    QProcess process;
    process.start(QStringLiteral("metaflac"),
                  {QStringLiteral("--import-picture-from=") + picture_from, flac});
    ASSERT_TRUE(process.waitForFinished(60000)) << "metaflac did not end";
    ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
}

class AudioCheckPicturesTest : public ::testing::Test {
  public:
    static void SetUpTestSuite() {
        dir_ = std::make_unique<TempDir>();
        test::make_tone(file("tone.mp3"), 2.0, 44100, 2,
                        {"-c:a", "libmp3lame", "-b:a", "192k"});
        test::make_tone(file("tone.flac"), 2.0, 44100, 2);
        test::make_tone(file("tone.m4a"), 2.0, 44100, 2, {"-c:a", "aac", "-b:a", "128k"});
        jpeg_ = test::make_jpeg(64, 48);
        png_ = make_png(40, 40);
        test::write_bytes(file("good.jpg"), jpeg_);
        test::write_bytes(file("broken.jpg"), QByteArray("this is no picture at all"));
    }
    static void TearDownTestSuite() { dir_.reset(); }

    static QString file(const QString& name) { return dir_->file(name); }

    // A copy of the tone in `name`'s container.
    static QString tone_copy(const QString& name) {
        const QString path = file(name);
        QFile::remove(path);
        const QString tone = file(QStringLiteral("tone.") + QFileInfo(name).suffix());
        EXPECT_TRUE(QFile::copy(tone, path));
        QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::WriteOwner);
        return path;
    }

    static inline QByteArray jpeg_;
    static inline QByteArray png_;

  private:
    static std::unique_ptr<TempDir> dir_;
};

std::unique_ptr<TempDir> AudioCheckPicturesTest::dir_;

void expect_intact_audio(const AudioCheck& check, const QString& name) {
    EXPECT_FALSE(check.damaged) << name.toStdString() << ": " << check.problem.toStdString();
    EXPECT_TRUE(check.problem.isEmpty()) << name.toStdString();
    EXPECT_TRUE(check.ffmpeg_error.isEmpty())
        << name.toStdString() << ": " << check.ffmpeg_error.toStdString();
    // The whole audio was measured.
    EXPECT_TRUE(check.integrated_lufs.has_value()) << name.toStdString();
    EXPECT_TRUE(check.true_peak_dbtp.has_value()) << name.toStdString();
    ASSERT_TRUE(check.decoded_seconds.has_value()) << name.toStdString();
    EXPECT_NEAR(*check.decoded_seconds, 2.0, 0.1) << name.toStdString();
}

// The warnings validation gives for one track with this check.
std::vector<Issue> findings_for(const QString& path, const AudioCheck& check) {
    Project project;
    project.tracks.emplace_back(path, 1);
    return release_checks(project, {{0, check}});
}

TEST_F(AudioCheckPicturesTest, BrokenPictureIsAWarningNotDamage) {
    std::vector<QString> files;
    // An ID3v2.4 APIC whose bytes are no picture at all (FFmpeg: "No JPEG data found").
    files.push_back(tone_copy("apic-garbage-v24.mp3"));
    add_id3_pictures(files.back(), {{"image/jpeg", QByteArray("not a jpeg, just text")}}, 4);
    // An ID3v2.3 APIC that is not what its MIME type says: a JPEG labelled PNG.
    files.push_back(tone_copy("apic-jpeg-as-png-v23.mp3"));
    add_id3_pictures(files.back(), {{"image/png", jpeg_}}, 3);
    // A good cover followed by a broken second picture.
    files.push_back(tone_copy("apic-good-then-broken.mp3"));
    add_id3_pictures(files.back(),
                     {{"image/jpeg", jpeg_}, {"image/png", QByteArray("PNG? no.")}}, 4);
    // metaflac imports a "JPEG" that is text, its size given so that it takes the file as is.
    files.push_back(tone_copy("metaflac-broken.flac"));
    metaflac_import(files.back(), QStringLiteral("3|image/jpeg||64x48x24|") + file("broken.jpg"));
    // A FLAC PICTURE block written by TagLib with bytes that are no PNG.
    files.push_back(tone_copy("taglib-broken.flac"));
    add_flac_pictures(files.back(), {{"image/png", QByteArray("garbage, not a png")}});

    for (const QString& path : files) {
        const AudioCheck check = check_audio(path);
        expect_intact_audio(check, path);
        EXPECT_FALSE(check.picture_error.isEmpty()) << path.toStdString();

        const std::vector<Issue> issues = findings_for(path, check);
        ASSERT_EQ(issues.size(), 1u) << path.toStdString();
        EXPECT_FALSE(issues[0].is_error());
        EXPECT_EQ(issues[0].message,
                  QStringLiteral("Трек № 1 («%1»): ").arg(QFileInfo(path).fileName()) +
                      PICTURE_WARNING);
    }
}

TEST_F(AudioCheckPicturesTest, ValidPicturesOfEveryKindGiveNoWarning) {
    std::vector<QString> files;
    files.push_back(tone_copy("jpeg-v24.mp3"));
    add_id3_pictures(files.back(), {{"image/jpeg", jpeg_}}, 4);
    files.push_back(tone_copy("png-v23.mp3"));
    add_id3_pictures(files.back(), {{"image/png", png_}}, 3);
    files.push_back(tone_copy("png-v24.mp3"));
    add_id3_pictures(files.back(), {{"image/png", png_}}, 4);
    files.push_back(tone_copy("several-v24.mp3"));
    add_id3_pictures(files.back(),
                     {{"image/jpeg", jpeg_}, {"image/png", png_}, {"image/jpeg", jpeg_}}, 4);
    // metaflac reads the JPEG's size and type itself.
    files.push_back(tone_copy("metaflac-jpeg.flac"));
    metaflac_import(files.back(), QStringLiteral("3||||") + file("good.jpg"));
    files.push_back(tone_copy("taglib-several.flac"));
    add_flac_pictures(files.back(), {{"image/png", png_}, {"image/jpeg", jpeg_}});

    for (const QString& path : files) {
        ASSERT_GE(test::attached_pictures(test::ffprobe(path)), 1) << path.toStdString();
        const AudioCheck check = check_audio(path);
        expect_intact_audio(check, path);
        EXPECT_TRUE(check.picture_error.isEmpty())
            << path.toStdString() << ": " << check.picture_error.toStdString();
        EXPECT_TRUE(findings_for(path, check).empty()) << path.toStdString();
    }
}

// FFmpeg says nothing of an embedded JPEG whose tail was cut off, nor of a PNG without its end
// chunk, so the check reads the pictures itself: a JPEG with no end-of-image marker after its
// scan, a PNG without its end chunk. Whole pictures, with or without trailing junk, are not cut.
TEST_F(AudioCheckPicturesTest, PictureCutShortIsAWarningInEveryContainer) {
    // A larger JPEG than the shared one, so that a cut lands well inside its scan.
    const QByteArray jpeg = test::make_jpeg(300, 200);
    ASSERT_TRUE(jpeg.endsWith(QByteArray::fromHex("ffd9")));
    QImage noise(120, 120, QImage::Format_RGB32);
    for (int y = 0; y < noise.height(); ++y) {
        for (int x = 0; x < noise.width(); ++x) {
            noise.setPixel(x, y, qRgb(x * y % 251, x * 7, y * 3));
        }
    }
    QByteArray png;
    QBuffer png_buffer(&png);
    png_buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(noise.save(&png_buffer, "PNG"));
    ASSERT_TRUE(png.endsWith(QByteArray::fromHex("0000000049454e44ae426082")));

    struct Kind {
        const char* what;
        Picture picture;
        bool warned;
    };
    const Kind kinds[] = {
        {"cut-jpeg", {"image/jpeg", jpeg.left(jpeg.size() * 2 / 3)}, true},
        // Only the end-of-image marker is missing.
        {"jpeg-without-end", {"image/jpeg", jpeg.chopped(2)}, true},
        // FFmpeg's PNG decoder complains of this one itself.
        {"cut-png", {"image/png", png.left(png.size() * 2 / 3)}, true},
        // Only the end chunk is missing.
        {"png-without-end", {"image/png", png.chopped(12)}, true},
        {"whole-jpeg", {"image/jpeg", jpeg}, false},
        {"jpeg-and-junk",
         {"image/jpeg", jpeg + QByteArray::fromHex("ff00ffd8") + "trailing junk"},
         false},
        {"whole-png", {"image/png", png}, false},
    };
    struct Container {
        const char* name;
        std::function<void(const QString&, const std::vector<Picture>&)> add;
    };
    const Container containers[] = {
        {"v23.mp3",
         [](const QString& p, const auto& pictures) { add_id3_pictures(p, pictures, 3); }},
        {"v24.mp3",
         [](const QString& p, const auto& pictures) { add_id3_pictures(p, pictures, 4); }},
        {"taglib.flac", add_flac_pictures},
        {"taglib.m4a", add_mp4_pictures},
    };
    for (const Container& container : containers) {
        for (const Kind& kind : kinds) {
            const QString path = tone_copy(QStringLiteral("%1-%2").arg(
                QLatin1String(kind.what), QLatin1String(container.name)));
            SCOPED_TRACE(path.toStdString());
            container.add(path, {kind.picture});
            ASSERT_EQ(test::attached_pictures(test::ffprobe(path)), 1);
            const AudioCheck check = check_audio(path);
            expect_intact_audio(check, path);
            EXPECT_EQ(check.picture_error.isEmpty(), !kind.warned)
                << check.picture_error.toStdString();
            const std::vector<Issue> issues = findings_for(path, check);
            EXPECT_EQ(issues.size(), kind.warned ? 1u : 0u);
            if (kind.warned && issues.size() == 1) {
                EXPECT_FALSE(issues[0].is_error());
                EXPECT_EQ(issues[0].message,
                          QStringLiteral("Трек № 1 («%1»): ").arg(QFileInfo(path).fileName()) +
                              PICTURE_WARNING);
            }
        }
    }
}

TEST_F(AudioCheckPicturesTest, DamagedAudioStaysDamagedWhateverThePicture) {
    // An MP3 with a good cover, a stretch of its frames overwritten.
    const QString mp3 = tone_copy("damaged-good-cover.mp3");
    add_id3_pictures(mp3, {{"image/jpeg", jpeg_}}, 4);
    QByteArray bytes = test::read_all(mp3);
    for (qsizetype i = bytes.size() / 2; i < bytes.size() / 2 + 3000; ++i) bytes[i] = 0x55;
    test::write_bytes(mp3, bytes);
    // A FLAC with a broken picture, cut in the middle of its audio.
    const QString flac = tone_copy("cut-broken-picture.flac");
    add_flac_pictures(flac, {{"image/png", QByteArray("garbage, not a png")}});
    const QByteArray whole = test::read_all(flac);
    test::write_bytes(flac, whole.left(whole.size() * 6 / 10));

    const AudioCheck mp3_check = check_audio(mp3);
    EXPECT_TRUE(mp3_check.damaged);
    EXPECT_FALSE(mp3_check.ffmpeg_error.isEmpty());
    EXPECT_TRUE(mp3_check.picture_error.isEmpty()) << mp3_check.picture_error.toStdString();

    const AudioCheck flac_check = check_audio(flac);
    EXPECT_TRUE(flac_check.damaged);
    EXPECT_FALSE(flac_check.picture_error.isEmpty());
    // The audio's reason is given, not the picture's.
    EXPECT_FALSE(flac_check.problem.contains(QLatin1String("PNG"))) << flac_check.problem.toStdString();
    const std::vector<Issue> issues = findings_for(flac, flac_check);
    ASSERT_EQ(issues.size(), 2u);
    EXPECT_TRUE(issues[0].is_error());
    EXPECT_TRUE(issues[0].message.contains(QStringLiteral("повреждён")));
    EXPECT_TRUE(issues[1].message.endsWith(PICTURE_WARNING));
}

}  // namespace
}  // namespace vornax

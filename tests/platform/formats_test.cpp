/*
 * Checks the format helpers. It covers how an extension is taken from a path, the open-dialog
 * filter strings and membership tests for audio and cover extensions, and which entries of a
 * folder count as audio files to add.
 */
#include "vornax_music/platform/formats.h"

#include <gtest/gtest.h>

#include <QDir>

#include "support/fixtures.h"

namespace vornax {
namespace {

// Going by these cases, a name that is only dots plus letters (".wav", "..wav") or that ends in a
// dot has no extension. A dot in a folder name never counts, and non-ASCII paths work the same
// way.
TEST(Formats, TheLastExtensionOfTheFileNameLowerCased) {
    const struct {
        const char* path;
        const char* extension;
    } cases[] = {
        {"/music/Track.MP3", ".mp3"},
        {"/music/mix.final.WAV", ".wav"},
        {"/music/.wav", ""},
        {"/music/..wav", ""},
        {"/music/.a.vornax-part.Opus", ".opus"},
        {"/music/track.", ""},
        {"/music.d/track", ""},
        {"C:/Музыка/песня.Flac", ".flac"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(lower_extension(QString::fromUtf8(c.path)), QString::fromUtf8(c.extension))
            << c.path;
    }
}

TEST(Formats, DialogFiltersListEveryExtensionOfTheirKindThenAllFiles) {
    EXPECT_EQ(audio_dialog_filter(),
              QStringLiteral("Аудио (*.wav *.flac *.mp3 *.m4a *.aac *.aif *.aiff *.ogg *.opus);;"
                             "Все файлы (*)"));
    EXPECT_EQ(cover_dialog_filter(),
              QStringLiteral("Изображения (*.jpg *.jpeg *.png *.tif *.tiff);;Все файлы (*)"));
    EXPECT_EQ(cover_formats_text(), QStringLiteral("JPEG, PNG и TIFF"));
    // Each audio extension is matched whatever its case, and no audio extension is taken for a
    // cover.
    for (const QString& extension : SOURCE_AUDIO_EXTENSIONS) {
        EXPECT_TRUE(is_source_audio(QStringLiteral("a") + extension.toUpper()))
            << extension.toStdString();
        EXPECT_FALSE(is_cover_file(QStringLiteral("a") + extension)) << extension.toStdString();
    }
    for (const QString& extension : COVER_EXTENSIONS) {
        EXPECT_TRUE(is_cover_file(QStringLiteral("a") + extension.toUpper()))
            << extension.toStdString();
    }
    // An image type outside COVER_EXTENSIONS is refused as a cover.
    EXPECT_FALSE(is_cover_file(QStringLiteral("a.webp")));
}

TEST(Formats, FolderAddingTakesTheDirectAudioFilesSortedByPath) {
    test::TempDir dir;
    QDir(dir.path()).mkdir(QStringLiteral("inner"));
    // Only regular files directly in the folder are taken. The expected list leaves out the
    // "loop.wav" directory, the file in "inner", "c.txt" and ".wav", which has no extension under
    // lower_extension.
    QDir(dir.path()).mkdir(QStringLiteral("loop.wav"));
    for (const char* name : {"b.ogg", "a.WAV", "c.txt", "inner/d.wav", "e.opus", ".wav"}) {
        test::write_bytes(dir.file(QString::fromUtf8(name)), "x");
    }
    EXPECT_EQ(audio_files_in_folder(dir.path()),
              (QStringList{dir.file(QStringLiteral("a.WAV")), dir.file(QStringLiteral("b.ogg")),
                           dir.file(QStringLiteral("e.opus"))}));
}

}  // namespace
}  // namespace vornax

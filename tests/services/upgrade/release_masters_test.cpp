/*
 * Exercises the release-upgrade helpers on in-memory projects and temporary files. release_album
 * derives per-track album choices from a Project, apply_source_swaps and revert_source_swaps
 * exchange a track's source facts and restore them, and master_swaps picks exported masters as new
 * sources. The local helpers build Tracks with every metadata field filled and SourceFacts that
 * differ from them, so a test can tell which fields a swap touched. The swaps that
 * apply_source_swaps returns carry the facts they replaced, and those swaps are what
 * revert_source_swaps takes as input.
 */
#include "vornax_music/services/upgrade/release_masters.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

#include "support/fixtures.h"
#include "vornax_music/platform/errors.h"
#include "vornax_music/services/checksum_service.h"

namespace vornax::upgrade {
namespace {

// Fills every metadata field from the number, so tracks differ field by field; only track 2 is
// explicit, and the ISRC ends in the number padded to two digits, e.g. 3 gives "...03".
Track track_of(const QString& source, int number, const QString& title) {
    Track track(source, number);
    track.title = title;
    track.composer = QStringLiteral("Композитор %1").arg(number);
    track.isrc = QStringLiteral("RUA0123456%1").arg(number, 2, 10, QLatin1Char('0'));
    track.explicit_content = number == 2;
    track.source_sha256 = QStringLiteral("digest-%1").arg(number);
    track.info.format = QStringLiteral("WAV");
    track.status = QStringLiteral("Теги прочитаны");
    return track;
}

// The format, bit depth and digest all differ from track_of's values, so a swap shows in each of
// those fields.
SourceFacts facts_of(const QString& source, const QString& digest) {
    SourceFacts facts;
    facts.source = source;
    facts.info.format = QStringLiteral("FLAC");
    facts.info.bit_depth = 24;
    facts.source_sha256 = digest;
    return facts;
}

// Facts holding only a path; used as the "before" side of a wanted swap, where the path alone
// selects the track.
SourceFacts at(const QString& source) {
    SourceFacts facts;
    facts.source = source;
    return facts;
}

TEST(ReleaseAlbumTest, TracksFollowTheReleaseWhereTheirOwnFieldsAreBlank) {
    Project project;
    // The spaces around the name are expected to be trimmed from the album artist.
    project.release.artist = QStringLiteral(" Анна ");
    project.release.title = QStringLiteral("Пластинка");
    project.release.genre = QStringLiteral("Поп");
    project.cover_source = QStringLiteral("cover.jpg");
    Track own = track_of(QStringLiteral("/music/01.wav"), 1, QStringLiteral("Гроза"));
    own.artist = QStringLiteral("Борис");
    own.genre = QStringLiteral("Рок");
    // The second title is only whitespace, so it counts as blank.
    project.tracks = {own, track_of(QStringLiteral("/music/02 intro.flac"), 2, QStringLiteral(" "))};

    const ReleaseAlbum album = release_album(project);
    ASSERT_EQ(album.tracks.size(), 2u);
    EXPECT_EQ(album.artist, QStringLiteral("Анна"));
    EXPECT_EQ(album.album, QStringLiteral("Пластинка"));
    // A titled track is listed under its title and its own source path.
    EXPECT_EQ(album.tracks[0], (AlbumTrack{QStringLiteral("Гроза"), QStringLiteral("/music/01.wav")}));
    // A track without a title is named by its file and exported under its stem.
    EXPECT_EQ(album.tracks[1].name, QStringLiteral("02 intro.flac"));
    EXPECT_EQ(album.choices[1].title, QStringLiteral("02 intro"));
    // The first track's own artist and genre win over the release's; the second track's blank ones
    // fall back to the release.
    EXPECT_EQ(album.choices[0].artist, QStringLiteral("Борис"));
    EXPECT_EQ(album.choices[1].artist, QStringLiteral("Анна"));
    EXPECT_EQ(album.choices[0].genre, QStringLiteral("Рок"));
    EXPECT_EQ(album.choices[1].genre, QStringLiteral("Поп"));
    EXPECT_EQ(album.choices[1].album, QStringLiteral("Пластинка"));
    ASSERT_TRUE(album.choices[1].cover_source);
    // The relative cover name "cover.jpg" is made absolute for each choice.
    EXPECT_TRUE(QFileInfo(*album.choices[1].cover_source).isAbsolute());
}

TEST(SourceSwapTest, SwapsReplaceOnlyTheSourceFactsAndRevertingBringsThemBack) {
    test::TempDir dir;
    const QString a = dir.file(QStringLiteral("a.wav"));
    const QString b = dir.file(QStringLiteral("b.wav"));
    const QString c = dir.file(QStringLiteral("c.wav"));
    const std::vector<Track> original = {track_of(a, 1, QStringLiteral("Один")),
                                         track_of(b, 2, QStringLiteral("Два")),
                                         track_of(c, 3, QStringLiteral("Три"))};
    std::vector<Track> tracks = original;
    // The first track is named under another spelling of its path; the third is not swapped.
    const std::vector<SourceSwap> wanted = {
        {at(dir.path() + QStringLiteral("/x/../a.wav")), facts_of(dir.file("a.flac"), "new-a")},
        {at(b), facts_of(dir.file("b.flac"), "new-b")},
    };
    // The third track has no wanted swap, so two swaps come back, in the order requested.
    const std::vector<SourceSwap> applied = apply_source_swaps(tracks, wanted);
    ASSERT_EQ(applied.size(), 2u);
    // Each applied swap records the facts the track had before, which is what a revert restores.
    EXPECT_EQ(applied[0].before, source_facts_of(original[0]));
    EXPECT_EQ(tracks[0].source, dir.file("a.flac"));
    EXPECT_EQ(tracks[1].source_sha256, QStringLiteral("new-b"));
    EXPECT_EQ(tracks[1].info.format, QStringLiteral("FLAC"));
    // The status becomes "Готов" although facts_of sets none.
    EXPECT_EQ(tracks[1].status, QStringLiteral("Готов"));
    EXPECT_EQ(tracks[2], original[2]);
    // Rebuilds the expected track from the original, taking only the four source-side fields from
    // the result.
    for (std::size_t i = 0; i < 2; ++i) {
        Track expected = original[i];
        expected.source = tracks[i].source;
        expected.info = tracks[i].info;
        expected.source_sha256 = tracks[i].source_sha256;
        expected.status = tracks[i].status;
        EXPECT_EQ(tracks[i], expected) << "every metadata field is kept, track " << i;
    }

    // Edited meanwhile: the title stays; the second track's source was replaced by the user, so
    // it stays on the user's file.
    tracks[0].title = QStringLiteral("Один (новый)");
    tracks[1].source = dir.file(QStringLiteral("chosen.wav"));
    // Only the first swap is reverted: the second track's source no longer matches what the swap
    // put there, so it is left alone and the count is 1.
    EXPECT_EQ(revert_source_swaps(tracks, applied), 1);
    EXPECT_EQ(tracks[0].source, a);
    EXPECT_EQ(tracks[0].source_sha256, original[0].source_sha256);
    EXPECT_EQ(tracks[0].info, original[0].info);
    EXPECT_EQ(tracks[0].status, original[0].status);
    // The title edited after the swap survives the revert.
    EXPECT_EQ(tracks[0].title, QStringLiteral("Один (новый)"));
    EXPECT_EQ(tracks[1].source, dir.file(QStringLiteral("chosen.wav")));
}

TEST(SourceSwapTest, MastersAreCheckedLikeAddedFilesAndMustBe24Bit) {
    test::TempDir dir;
    const QString flac = dir.file(QStringLiteral("01 - Гроза.flac"));
    const QString wav = dir.file(QStringLiteral("01 - Гроза.wav"));
    const QString mp3 = dir.file(QStringLiteral("01 - Гроза.mp3"));
    // The FLAC uses a 32-bit sample format and the WAV uses pcm_s24le; the MP3 takes the fixture's
    // defaults.
    test::make_tone(flac, 1.0, 48000, 2, {QStringLiteral("-sample_fmt"), QStringLiteral("s32")});
    test::make_tone(wav, 1.0, 48000, 2, {QStringLiteral("-c:a"), QStringLiteral("pcm_s24le")});
    test::make_tone(mp3, 1.0);

    AlbumExportResult exported;
    exported.tracks.resize(2);
    // The first export also lists a cover, a WAV, an MP3 and a report; only the FLAC must be
    // chosen.
    exported.tracks[0].created_files = {dir.file("cover.jpg"), wav, flac, mp3,
                                        dir.file("processing-report.json")};
    exported.tracks[1].created_files = {wav};
    const std::vector<QString> sources = {dir.file("a.wav"), dir.file("b.wav")};
    // Makes one swap per source, pairing sources[i] with exported.tracks[i].
    const std::vector<SourceSwap> swaps = master_swaps(sources, exported);
    ASSERT_EQ(swaps.size(), 2u);
    EXPECT_EQ(swaps[0].before.source, sources[0]);
    // The FLAC is preferred; a WAV-only export gives its WAV.
    EXPECT_EQ(swaps[0].after.source, flac);
    EXPECT_EQ(swaps[1].after.source, wav);
    // The new facts are read from the master itself: its digest, format and bit depth.
    EXPECT_EQ(swaps[0].after.source_sha256, sha256_file(flac));
    EXPECT_EQ(swaps[0].after.info.format, QStringLiteral("FLAC"));
    EXPECT_EQ(swaps[1].after.info.bit_depth, 24);
    EXPECT_EQ(swaps[0].after.status, QStringLiteral("Готов"));

    exported.tracks[1].created_files = {mp3};
    // A track whose export holds only an MP3 has no acceptable master.
    EXPECT_THROW(master_swaps(sources, exported), InvalidInputError);
    // One source for two exported tracks is refused as invalid input.
    EXPECT_THROW(master_swaps({sources[0]}, exported), InvalidInputError);
    exported.tracks[1].created_files = {wav};
    // A cancel callback that already answers true stops the work with Cancelled.
    EXPECT_THROW(master_swaps(sources, exported, [] { return true; }), Cancelled);
}

}  // namespace
}  // namespace vornax::upgrade

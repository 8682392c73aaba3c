#include "vornax_music/domain/naming.h"

#include <gtest/gtest.h>

namespace vornax {
namespace {

QString u(const char* text) { return QString::fromUtf8(text); }

TEST(SafeComponent, CleansNamesForWindows) {
    struct Case {
        const char* value;
        const char* expected;
    };
    const Case cases[] = {
        {"  AC/DC: Live?  ", "AC-DC- Live-"},
        {"a<>:\"/\\|?*b", "a---------b"},
        {"Song...", "Song"},
        {"Song . . ", "Song"},
        {". . .", "Без названия"},
        {"", "Без названия"},
        {" \t ", "Без названия"},
        {".hidden", ".hidden"},
        {"nul", "_nul"},
        {"Con.", "_Con"},
        {"lpt9", "_lpt9"},
        {"COM10", "COM10"},
        {"COM0", "COM0"},
        {"CON.txt", "CON.txt"},
        // Control characters become "-" before white space is collapsed.
        {"Rain\tDrops", "Rain-Drops"},
        {"Rain\nDrops", "Rain-Drops"},
        {"Rain \t Drops", "Rain - Drops"},
        {"a\x01z", "a-z"},
        {"Rain\u00a0\u00a0Drops", "Rain Drops"},
        {"Rain   Drops", "Rain Drops"},
        {"\u00a0Rain\u2003", "Rain"},
        {"Cafe\u0301", "Caf\u00e9"},
        {"Песня", "Песня"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(safe_component(u(c.value)), u(c.expected)) << c.value;
    }
    EXPECT_EQ(safe_component(QString(), QStringLiteral("untitled")), QStringLiteral("untitled"));
    EXPECT_EQ(safe_component(QStringLiteral("..."), QStringLiteral("aux")), QStringLiteral("_aux"));
}

TEST(TrackFilename, FillsTheTemplate) {
    struct Case {
        int number;
        const char* artist;
        const char* title;
        const char* version;
        const char* source;
        std::optional<QString> extension;
        const char* expected;
    };
    const QString flac = QStringLiteral("flac");
    const Case cases[] = {
        {3, "Ann", "Rain", "Acoustic", "/m/x.wav", flac, "03 - Ann - Rain (Acoustic).flac"},
        {3, "Ann", "Rain", "", "/m/x.wav", flac, "03 - Ann - Rain.flac"},
        {3, "Ann", "Rain", "  \u00a0", "/m/x.wav", flac, "03 - Ann - Rain.flac"},
        {3, "Ann", "Rain", "Live?", "/m/x.wav", flac, "03 - Ann - Rain (Live-).flac"},
        {12, "Ann", "Rain", "", "/m/x.WAV", std::nullopt, "12 - Ann - Rain.wav"},
        {123, "Ann", "Rain", "", "/m/x.Mp3", QString(), "123 - Ann - Rain.mp3"},
        {1, "", " ", "", "/m/x.wav", flac, "01 - Без названия - Без названия.flac"},
        {1, "AC/DC", "Back: Black", "", "/m/x.wav", flac, "01 - AC-DC - Back- Black.flac"},
        // No extension anywhere: the final full stop goes.
        {1, "Ann", "Rain", "", "/m/noext", std::nullopt, "01 - Ann - Rain"},
        // Text from the metadata is never read as a placeholder.
        {1, "{title}", "{ext}", "", "/m/x.wav", flac, "01 - {title} - {ext}.flac"},
    };
    for (const Case& c : cases) {
        Track track(u(c.source), c.number);
        track.artist = u(c.artist);
        track.title = u(c.title);
        track.version = u(c.version);
        EXPECT_EQ(track_filename(track, DEFAULT_NAMING_TEMPLATE, c.extension), u(c.expected))
            << c.expected;
    }
}

TEST(TrackFilename, EveryOfferedTemplateWorks) {
    Track track(QStringLiteral("/m/x.wav"), 7);
    track.artist = QStringLiteral("Ann");
    track.title = QStringLiteral("Rain");
    track.version = QStringLiteral("Edit");
    ASSERT_EQ(TEMPLATES.size(), 3u);
    EXPECT_EQ(track_filename(track, TEMPLATES[0].second),
              QStringLiteral("07 - Ann - Rain (Edit).wav"));
    EXPECT_EQ(track_filename(track, TEMPLATES[1].second), QStringLiteral("07 - Rain (Edit).wav"));
    EXPECT_EQ(track_filename(track, TEMPLATES[2].second), QStringLiteral("Ann - Rain (Edit).wav"));
}

TEST(ReleaseFolderName, JoinsArtistTitleAndYear) {
    EXPECT_EQ(release_folder_name(QStringLiteral("A"), QStringLiteral("B"), 2020),
              QStringLiteral("A - B (2020)"));
    EXPECT_EQ(release_folder_name(QStringLiteral("A"), QStringLiteral("B"), std::nullopt),
              QStringLiteral("A - B"));
    EXPECT_EQ(release_folder_name(QStringLiteral("A"), QStringLiteral("B"), 0),
              QStringLiteral("A - B"));
    // Cleaned as a whole: only the end of the whole name loses its full stops.
    EXPECT_EQ(release_folder_name(QStringLiteral("AC/DC"), QStringLiteral("Live..."), std::nullopt),
              QStringLiteral("AC-DC - Live"));
    EXPECT_EQ(release_folder_name(QStringLiteral("A."), QStringLiteral("B"), 1999),
              QStringLiteral("A. - B (1999)"));
}

Track titled(const char* source, int number, const char* title) {
    Track track(u(source), number);
    track.artist = QStringLiteral("A");
    track.title = u(title);
    return track;
}

TEST(DuplicateNames, FoldsCaseFully) {
    const QString artist_title = TEMPLATES[2].second;
    EXPECT_EQ(duplicate_names({titled("/m/1.wav", 1, "Intro"), titled("/m/2.wav", 2, "INTRO")},
                              artist_title),
              std::set<QString>{QStringLiteral("a - intro.wav")});
    EXPECT_EQ(duplicate_names({titled("/m/1.wav", 1, "Straße"), titled("/m/2.wav", 2, "STRASSE")},
                              artist_title),
              std::set<QString>{QStringLiteral("a - strasse.wav")});
    // Three of a kind are reported once; a distinct name is not reported.
    EXPECT_EQ(duplicate_names({titled("/m/1.wav", 1, "X"), titled("/m/2.wav", 2, "x"),
                               titled("/m/3.wav", 3, "X"), titled("/m/4.wav", 4, "Y")},
                              artist_title),
              std::set<QString>{QStringLiteral("a - x.wav")});
}

TEST(DuplicateNames, UseTheDeliveredExtension) {
    const std::vector<Track> tracks{titled("/m/1.wav", 1, "Song"), titled("/m/2.mp3", 2, "Song")};
    const QString artist_title = TEMPLATES[2].second;
    EXPECT_TRUE(duplicate_names(tracks, artist_title).empty());
    EXPECT_TRUE(duplicate_names(tracks, artist_title, OutputFormat::SOURCE).empty());
    EXPECT_EQ(duplicate_names(tracks, artist_title, OutputFormat::MP3),
              std::set<QString>{QStringLiteral("a - song.mp3")});
}

TEST(DuplicateNames, NumberedTemplatesNeverCollide) {
    const std::vector<Track> tracks{titled("/m/1.wav", 1, "Song"), titled("/m/2.wav", 2, "Song"),
                                    titled("/m/3.mp3", 3, "SONG")};
    for (const int index : {0, 1}) {
        for (const OutputFormat format : enum_members<OutputFormat>()) {
            EXPECT_TRUE(duplicate_names(tracks, TEMPLATES[index].second, format).empty())
                << TEMPLATES[index].first.toStdString();
        }
    }
}

}  // namespace
}  // namespace vornax

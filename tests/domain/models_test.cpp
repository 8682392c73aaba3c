#include "vornax_music/domain/models.h"

#include <gtest/gtest.h>

#include "vornax_music/domain/naming.h"

namespace vornax {
namespace {

TEST(ExtensionFor, TakesTheSourcesLastExtensionOnlyForSource) {
    struct Case {
        OutputFormat format;
        const char* source;
        const char* expected;
    };
    const Case cases[] = {
        {OutputFormat::SOURCE, "/music/Song.WAV", "wav"},
        {OutputFormat::SOURCE, "/music/mix.final.Flac", "flac"},
        {OutputFormat::SOURCE, "/music/Song", ""},
        {OutputFormat::SOURCE, "/music.d/Song", ""},
        {OutputFormat::M4A, "/music/Song.WAV", "m4a"},
        {OutputFormat::M4A, "/music/Song", "m4a"},
        {OutputFormat::MP3, "a.flac", "mp3"},
        {OutputFormat::FLAC, "a.mp3", "flac"},
        {OutputFormat::OGG, "a.wav", "ogg"},
        {OutputFormat::OPUS, "a.wav", "opus"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(extension_for(c.format, QString::fromUtf8(c.source)),
                  QString::fromUtf8(c.expected))
            << c.source << " as " << member_name(c.format).toStdString();
    }
}

TEST(EnumLookup, ComparesDisplayTextsExactly) {
    EXPECT_EQ(enum_from_text<ReleaseType>(QStringLiteral("EP")), ReleaseType::EP);
    EXPECT_EQ(enum_from_text<ReleaseType>(QStringLiteral("сингл")), ReleaseType::SINGLE);
    EXPECT_EQ(enum_from_text<OutputFormat>(QStringLiteral("M4A / AAC — 256 кбит/с")),
              OutputFormat::M4A);
    for (const char* text : {"ep", "Сингл", "SINGLE", ""}) {
        EXPECT_THROW(enum_from_text<ReleaseType>(QString::fromUtf8(text)), InvalidInputError)
            << text;
    }
}

TEST(EnumLookup, EveryMemberRoundTripsThroughItsText) {
    for (const OutputFormat f : enum_members<OutputFormat>())
        EXPECT_EQ(enum_from_text<OutputFormat>(display_text(f)), f);
    for (const ReleaseType t : enum_members<ReleaseType>())
        EXPECT_EQ(enum_from_text<ReleaseType>(display_text(t)), t);
    for (const ValidationProfile p : enum_members<ValidationProfile>())
        EXPECT_EQ(enum_from_text<ValidationProfile>(display_text(p)), p);
}

TEST(Records, DefaultsAreThoseOfANewProject) {
    const Project project;
    EXPECT_TRUE(project.tagged_pack);
    EXPECT_FALSE(project.distribution_pack);
    EXPECT_EQ(project.output_format, OutputFormat::SOURCE);
    EXPECT_EQ(project.profile, ValidationProfile::UNIVERSAL);
    EXPECT_EQ(project.naming_template, TEMPLATES.front().second);
    EXPECT_TRUE(project.tracks.empty());
    EXPECT_FALSE(project.cover_source.has_value());
    EXPECT_FALSE(project.output_dir.has_value());
    EXPECT_EQ(project.release.release_type, ReleaseType::SINGLE);
    EXPECT_EQ(project.release.disc_number, 1);

    const Track track(QStringLiteral("/a.wav"), 1);
    EXPECT_EQ(track.status, QStringLiteral("Готов"));
    EXPECT_FALSE(track.explicit_content);
    EXPECT_EQ(track.info, AudioInfo());
    EXPECT_EQ(track.info.size, 0);
}

TEST(Records, EqualFieldsMakeEqualRecords) {
    EXPECT_EQ(Issue(QStringLiteral("error"), QStringLiteral("m"), QStringLiteral("tracks")),
              Issue(QStringLiteral("error"), QStringLiteral("m"), QStringLiteral("tracks")));
    EXPECT_NE(Issue(QStringLiteral("error"), QStringLiteral("m")),
              Issue(QStringLiteral("warning"), QStringLiteral("m")));
    EXPECT_NE(Issue(QStringLiteral("error"), QStringLiteral("m"), QStringLiteral("tracks")),
              Issue(QStringLiteral("error"), QStringLiteral("m")));

    Track a(QStringLiteral("/a.wav"), 1);
    Track b = a;
    EXPECT_EQ(a, b);
    b.info.duration = 1.5;
    EXPECT_NE(a, b);
}

}  // namespace
}  // namespace vornax

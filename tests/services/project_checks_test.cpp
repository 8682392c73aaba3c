#include "vornax_music/services/project_checks.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "support/fixtures.h"

namespace vornax {
namespace {

TEST(OutputInsideSource, ComparesResolvedFolders) {
    test::TempDir temp;
    const QString root = temp.path();
    ASSERT_TRUE(QDir(root).mkpath(QStringLiteral("src/sub")));
    ASSERT_TRUE(QDir(root).mkpath(QStringLiteral("src2")));
    const std::vector<Track> tracks{Track(root + QStringLiteral("/src/a.wav"), 1)};

    struct Case {
        QString output;
        bool inside;
    };
    const Case cases[] = {
        {root + QStringLiteral("/src"), true},
        {root + QStringLiteral("/src/"), true},
        {root + QStringLiteral("/src/sub"), true},
        {root + QStringLiteral("/src/new/deeper"), true},
        {root + QStringLiteral("/src2/../src/new"), true},
        {root + QStringLiteral("/src2"), false},
        {root + QStringLiteral("/out"), false},
        {root, false},
        {QStringLiteral("/"), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_output_inside_source(c.output, tracks), c.inside) << c.output.toStdString();
    }
    EXPECT_FALSE(is_output_inside_source(root + QStringLiteral("/src"), {}));
}

TEST(OutputInsideSource, NeedsNoExistingPaths) {
    const QString base = QStringLiteral("/nonexistent-krt-test/music");
    const std::vector<Track> tracks{Track(QStringLiteral("/elsewhere/a.wav"), 1),
                                    Track(base + QStringLiteral("/album/b.flac"), 2)};
    EXPECT_TRUE(is_output_inside_source(base + QStringLiteral("/album"), tracks));
    EXPECT_TRUE(is_output_inside_source(base + QStringLiteral("/album/release"), tracks));
    EXPECT_FALSE(is_output_inside_source(base, tracks));
    EXPECT_FALSE(is_output_inside_source(base + QStringLiteral("/album-out"), tracks));
}

TEST(OutputInsideSource, FollowsLinks) {
    test::TempDir temp;
    const QString root = temp.path();
    ASSERT_TRUE(QDir(root).mkpath(QStringLiteral("src")));
    ASSERT_TRUE(QFile::link(root + QStringLiteral("/src"), root + QStringLiteral("/alias")));
    const std::vector<Track> tracks{Track(root + QStringLiteral("/src/a.wav"), 1)};
    EXPECT_TRUE(is_output_inside_source(root + QStringLiteral("/alias/out"), tracks));
    // A source reached through the link resolves to the same folder.
    EXPECT_TRUE(is_output_inside_source(root + QStringLiteral("/src/out"),
                                        {Track(root + QStringLiteral("/alias/a.wav"), 1)}));
}

TEST(ProjectFacts, ReadFromTheFileSystem) {
    test::TempDir temp;
    const QString root = temp.path();
    ASSERT_TRUE(QDir(root).mkpath(QStringLiteral("src/folder.flac")));
    ASSERT_TRUE(QDir(root).mkpath(QStringLiteral("out")));
    test::write_bytes(root + QStringLiteral("/src/a.flac"), "12345");
    test::write_bytes(root + QStringLiteral("/src/b.wav"), "123");

    Project project;
    project.tracks = {Track(root + QStringLiteral("/src/a.flac"), 1),
                      Track(root + QStringLiteral("/src/missing.flac"), 2),
                      Track(root + QStringLiteral("/src/folder.flac"), 3),
                      Track(root + QStringLiteral("/src/b.wav"), 4)};
    ProjectFacts facts = gather_project_facts(project);
    EXPECT_EQ(facts.source_is_file, (std::vector<bool>{true, false, false, true}));
    EXPECT_EQ(facts.source_bytes, 8);
    // No output folder chosen (absent or empty): nothing is asked about it.
    EXPECT_FALSE(facts.output_inside_source);
    EXPECT_FALSE(facts.output_free_bytes.has_value());
    project.output_dir = QString();
    EXPECT_FALSE(gather_project_facts(project).output_free_bytes.has_value());

    project.output_dir = root + QStringLiteral("/out");
    facts = gather_project_facts(project);
    EXPECT_FALSE(facts.output_inside_source);
    ASSERT_TRUE(facts.output_free_bytes.has_value());
    EXPECT_GT(*facts.output_free_bytes, 0);

    project.output_dir = root + QStringLiteral("/src/not-yet");
    facts = gather_project_facts(project);
    EXPECT_TRUE(facts.output_inside_source);
    EXPECT_FALSE(facts.output_free_bytes.has_value());
}

}  // namespace
}  // namespace vornax

#include "vornax_music/platform/paths.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "support/fixtures.h"

namespace vornax {
namespace {

TEST(Paths, ResolvedFollowsLinksWhereTheyExistAndNormalisesTheRest) {
    test::TempDir temp;
    const QString root = QDir(temp.path()).canonicalPath();
    ASSERT_TRUE(QDir(root).mkpath(QStringLiteral("real/sub")));
    ASSERT_TRUE(QFile::link(root + QStringLiteral("/real"), root + QStringLiteral("/alias")));
    test::write_bytes(root + QStringLiteral("/real/a.wav"), "x");

    struct Case {
        QString path;
        QString expected;
    };
    const Case cases[] = {
        {root + "/real/a.wav", root + "/real/a.wav"},
        {root + "/alias/a.wav", root + "/real/a.wav"},
        {root + "/alias/sub/../a.wav", root + "/real/a.wav"},
        {root + "/alias/not-yet/deeper/", root + "/real/not-yet/deeper"},
        {root + "/missing/../real/./sub", root + "/real/sub"},
        {"/nonexistent-krt-test/x/../y.wav", "/nonexistent-krt-test/y.wav"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(resolved_path(c.path), c.expected) << c.path.toStdString();
    }

    // A relative path is taken from the working folder.
    test::WorkingFolder cwd(root + QStringLiteral("/alias"));
    EXPECT_EQ(resolved_path(QStringLiteral("a.wav")), root + QStringLiteral("/real/a.wav"));
}

TEST(Paths, SameAndBelowCompareResolvedPaths) {
    test::TempDir temp;
    const QString root = temp.path();
    ASSERT_TRUE(QDir(root).mkpath(QStringLiteral("src/sub")));
    ASSERT_TRUE(QFile::link(root + QStringLiteral("/src"), root + QStringLiteral("/alias")));

    EXPECT_TRUE(
        same_path(root + QStringLiteral("/alias/x.wav"), root + QStringLiteral("/src/x.wav")));
    EXPECT_FALSE(
        same_path(root + QStringLiteral("/src/x.wav"), root + QStringLiteral("/src/y.wav")));
#ifndef Q_OS_WIN
    EXPECT_FALSE(
        same_path(root + QStringLiteral("/src/X.wav"), root + QStringLiteral("/src/x.wav")));
#else
    EXPECT_TRUE(
        same_path(root + QStringLiteral("/src/X.wav"), root + QStringLiteral("/src/x.wav")));
#endif

    struct Case {
        QString path;
        bool below;
    };
    const Case cases[] = {
        {root + "/src", true},        {root + "/src/", true}, {root + "/alias/sub/new", true},
        {root + "/src-other", false}, {root, false},          {"/", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_same_or_below(c.path, root + QStringLiteral("/src")), c.below)
            << c.path.toStdString();
    }
    EXPECT_TRUE(is_same_or_below(root + QStringLiteral("/src"), QStringLiteral("/")));
}

}  // namespace
}  // namespace vornax

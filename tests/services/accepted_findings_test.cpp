#include "vornax_music/services/accepted_findings.h"

#include <gtest/gtest.h>

#include <QFile>

#include "support/fixtures.h"
#include "vornax_music/domain/store_rules.h"
#include "vornax_music/platform/errors.h"

namespace vornax {
namespace {

RuledIssue finding(const char* rule, std::optional<int> track, const char* message) {
    return RuledIssue(ADVICE, QString::fromUtf8(message), QStringLiteral("title"),
                      QString::fromLatin1(rule), track);
}

TEST(AcceptedFindings, MarksLiveBesideTheProjectAndFollowTheFindings) {
    test::TempDir dir;
    const QString project = dir.file(QStringLiteral("Релиз.krt.json"));
    EXPECT_EQ(accepted_findings_path(project), dir.file(QStringLiteral("Релиз.krt.accepted.json")));
    EXPECT_TRUE(load_accepted_findings(project).isEmpty());

    const RuledIssue luna =
        finding("tt-artist-in-title", 3, "Трек № 3: в названии «Луна» есть имя");
    const RuledIssue caps = finding("tt-all-caps", std::nullopt, "«ЛСП ТУР» написано заглавными");
    const RuledIssue gone = finding("tt-generic", 1, "Трек № 1: «Track 1»");
    save_accepted_findings(project, {luna, caps},
                           {finding_key(luna), finding_key(caps), finding_key(gone)});
    // Only marks of findings still made are kept; the same text on another track is another
    // finding.
    EXPECT_EQ(load_accepted_findings(project),
              (QSet<QString>{finding_key(luna), finding_key(caps)}));
    RuledIssue elsewhere = luna;
    elsewhere.track = 4;
    EXPECT_FALSE(load_accepted_findings(project).contains(finding_key(elsewhere)));
    // The marks come back whole, in order, with a release-level mark's track absent.
    const std::vector<RuledIssue> marks = load_accepted_marks(project);
    ASSERT_EQ(marks.size(), 2u);
    EXPECT_EQ(finding_key(marks[0]), finding_key(luna));
    EXPECT_EQ(marks[0].track, std::optional<int>(3));
    EXPECT_EQ(finding_key(marks[1]), finding_key(caps));
    EXPECT_EQ(marks[1].track, std::nullopt);

    save_accepted_findings(project, {luna}, {});
    EXPECT_FALSE(QFile::exists(accepted_findings_path(project)));
}

TEST(AcceptedFindings, ADamagedMarksFileIsNamed) {
    test::TempDir dir;
    const QString project = dir.file(QStringLiteral("p.krt.json"));
    test::write_bytes(accepted_findings_path(project), "{\"rule\": 1}");
    try {
        load_accepted_findings(project);
        FAIL() << "no error";
    } catch (const InvalidInputError& error) {
        EXPECT_TRUE(error.message().contains(QStringLiteral("p.krt.accepted.json")))
            << error.message().toStdString();
    }
}

}  // namespace
}  // namespace vornax

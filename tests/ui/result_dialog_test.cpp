/*
 * Checks the warnings label of ResultDialog for a BuildResult: the no-warnings line, the count of
 * release-check issues pointing to the report, and format warnings listed ahead of that count.
 */
#include "vornax_music/ui/result_dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>

#include "ui/fake_dialogs.h"

namespace vornax {
namespace {

// A verification record in which every check passed and no format warning was raised.
Json clean_record() {
    Json record = Json::object();
    record["readable"] = true;
    record["metadata_verified"] = true;
    record["cover_embedded"] = true;
    record["sidecar_created"] = true;
    record["warnings"] = Json::array();
    return record;
}

// «Предупреждений формата нет.» only when the build gave no warning at all: the release check's
// warnings are counted and the report named.
TEST(ResultDialog, WarningsOfTheReleaseCheckAreNotHidden) {
    // QApplication keeps references to argc and argv, so they must outlive it; static storage
    // ensures that.
    static int argc = 1;
    static char name[] = "result_dialog_test";
    static char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    test::FakeDialogs dialogs;
    BuildResult result(QStringLiteral("/out/Релиз"));
    result.verifications = {clean_record()};
    EXPECT_EQ(ResultDialog(result, &dialogs).warnings->text(),
              QStringLiteral("Предупреждений формата нет."));

    result.issues = {Issue(QStringLiteral("warning"), QStringLiteral("Не указан UPC/EAN.")),
                     Issue(QStringLiteral("warning"), QStringLiteral("Пик выше −1 dBTP."))};
    EXPECT_EQ(ResultDialog(result, &dialogs).warnings->text(),
              QStringLiteral("Предупреждений проверки релиза: 2 — они перечислены в отчёте "
                             "validation_report.html."));

    Json warned = clean_record();
    // A format warning in one record becomes a bulleted list placed ahead of the release-check
    // count.
    warned["warnings"] = Json::array({"MP3 не 320."});
    result.verifications = {warned};
    EXPECT_EQ(ResultDialog(result, &dialogs).warnings->text(),
              QStringLiteral("Предупреждения формата:\n• MP3 не 320.\nПредупреждений проверки "
                             "релиза: 2 — они перечислены в отчёте validation_report.html."));
}

}  // namespace
}  // namespace vornax

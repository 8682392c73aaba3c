#pragma once

// The findings the user marked «Это верно» for one project. They are kept in a file of their own
// beside the project file (the project file's keys are fixed): "<project>.accepted.json", a JSON
// array of objects with the finding's rule, track, field and message.

#include <QSet>
#include <QString>
#include <vector>

#include "vornax_music/domain/release_checks.h"

namespace vornax {

// The marks file of the project saved at `project_file`.
QString accepted_findings_path(const QString& project_file);

// The keys (finding_key) of the findings marked for the project at `project_file`; empty when it
// has no marks file. A damaged marks file throws InvalidInputError naming it.
QSet<QString> load_accepted_findings(const QString& project_file);

// The marked findings themselves (rule, track, field and message; no severity), in the file's
// order, so marks of findings not made at the moment (audio still being checked) can be written
// back. Throws as load_accepted_findings.
std::vector<RuledIssue> load_accepted_marks(const QString& project_file);

// Writes the marks of `findings` that `accepted` holds beside the project at `project_file`
// (marks of findings no longer made are dropped); removes the marks file when none is left.
void save_accepted_findings(const QString& project_file, const std::vector<RuledIssue>& findings,
                            const QSet<QString>& accepted);

}  // namespace vornax

#pragma once

#include <QSet>
#include <QString>
#include <QWidget>
#include <map>
#include <vector>

#include "vornax_music/domain/models.h"
#include "vornax_music/domain/release_checks.h"

class QLabel;
class QToolButton;
class QVBoxLayout;

namespace vornax {

// The findings beyond the basic checks on the build page, grouped by category under their
// counts, with a line of how many concern each store. Each finding has «Почему?» (the rule in
// our words and who states it), its fix button where a safe fix exists, and «Это верно» for a
// finding that does not block the build: a marked finding moves to the folded list «Отмечено как
// верное» and is no longer counted.
class StoreFindingsView : public QWidget {
    Q_OBJECT

  public:
    explicit StoreFindingsView(QWidget* parent = nullptr);

    // Shows the findings of `findings` that have a rule (the basic ones are the page's), in their
    // order within each category; `project` gives the fix buttons their texts.
    void show_findings(const Project& project, const std::vector<RuledIssue>& findings);

    // Every mark, also of findings not made at the moment (a track whose audio is still checked).
    std::vector<RuledIssue> marks() const;
    QSet<QString> marked_keys() const;
    // Replaces the marks (another project was opened) and shows the findings again.
    void set_marks(const std::vector<RuledIssue>& marks);
    // True when `finding` is marked «Это верно».
    bool is_marked(const RuledIssue& finding) const;

    // «Метаданные: 3 · Звук: 1 · Обложка: 2»: the unmarked findings of each category.
    QLabel* counts_label() const { return counts_; }
    // How many unmarked findings concern each store.
    QLabel* stores_label() const { return stores_; }
    // Opens and folds «Отмечено как верное»; shown only while a shown finding is marked.
    QToolButton* marked_toggle() const { return marked_toggle_; }
    // The groups of unmarked findings and the list of marked ones.
    QWidget* groups() const { return groups_; }
    QWidget* marked_list() const { return marked_list_; }

  Q_SIGNALS:
    // The fix of `finding` was asked for; the frame applies it to the project.
    void fix_requested(const RuledIssue& finding);
    // A finding was marked «Это верно» or its mark was taken back.
    void marks_changed();

  private:
    void rebuild();
    QWidget* finding_row(const RuledIssue& finding, QWidget* parent);
    QWidget* marked_row(const RuledIssue& finding, QWidget* parent);
    void set_mark(const RuledIssue& finding, bool marked);
    void show_marked(bool shown);

    Project project_;
    std::vector<RuledIssue> findings_;
    std::map<QString, RuledIssue> marks_;
    // The findings whose «Почему?» is open, kept across the checks that rebuild the rows.
    QSet<QString> explained_;

    QLabel* title_ = nullptr;
    QLabel* counts_ = nullptr;
    QLabel* stores_ = nullptr;
    QVBoxLayout* layout_ = nullptr;
    QWidget* groups_ = nullptr;
    QToolButton* marked_toggle_ = nullptr;
    QWidget* marked_list_ = nullptr;
};

}  // namespace vornax

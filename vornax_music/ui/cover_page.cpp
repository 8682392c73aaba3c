/*
 * Lets the user pick a validation profile and a release cover, and shows the cover's automatic
 * findings below them. The constructor fills the profile box, places the cover panel and the
 * findings label, and runs check_cover whenever the profile text or the panel's cover changes.
 * load and gather_into carry the profile and cover between the project and the widgets. The
 * profile travels as its display text, turned back into the enum by enum_from_text.
 */
#include "vornax_music/ui/cover_page.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QStringList>
#include <QVBoxLayout>

#include "vornax_music/services/cover_service.h"
#include "vornax_music/ui/cover_panel.h"
#include "vornax_music/ui/dialogs.h"
#include "vornax_music/ui/ui_support.h"

namespace vornax {

CoverPage::CoverPage(Dialogs* dialogs, QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);

    auto* row = new QHBoxLayout();
    row->addWidget(new QLabel(QStringLiteral("Профиль проверки:"), this));
    profile_ = new QComboBox(this);
    // Items are the display texts in enum order; gather_into and check_cover read the enum back
    // from the current text, so each member's text has to be distinct.
    for (ValidationProfile member : enum_members<ValidationProfile>()) {
        profile_->addItem(display_text(member));
    }
    row->addWidget(profile_);
    row->addStretch();
    layout->addLayout(row);

    cover_panel_ = new CoverPanel(dialogs, this);
    layout->addWidget(cover_panel_, 1);
    issues_ = new QLabel(this);
    issues_->setWordWrap(true);
    layout->addWidget(issues_);

    // One guarded callable serves both connections, so a throwing check is handled through the
    // dialogs instead of leaving the slot.
    const auto check = guarded_slot(dialogs, this, [this] { check_cover(); });
    connect(profile_, &QComboBox::currentTextChanged, this, check);
    connect(cover_panel_, &CoverPanel::cover_changed, this, check);
}

void CoverPage::load(const Project& project) {
    // Clearing first matters because set_cover keeps the old cover when a file fails, and a
    // project's unreadable cover must not leave the previous project's image behind.
    cover_panel_->clear_cover();
    if (project.cover_source) cover_panel_->set_cover(*project.cover_source);
    profile_->setCurrentText(display_text(project.profile));
}

void CoverPage::gather_into(Project& project) const {
    project.cover_source = cover_panel_->path;
    project.profile = enum_from_text<ValidationProfile>(profile_->currentText());
}

void CoverPage::set_cover(const QString& path) { cover_panel_->set_cover(path); }

void CoverPage::check_cover() {
    // Without a cover the label is emptied and loses its colour, rather than keeping findings
    // about a removed image.
    if (!cover_panel_->path) {
        issues_->setText(QString());
        set_severity(issues_, Severity::NONE);
        return;
    }
    const std::vector<Issue> findings = validate_cover(
        *cover_panel_->path, enum_from_text<ValidationProfile>(profile_->currentText()));
    QStringList lines;
    bool any_error = false;
    for (const Issue& issue : findings) {
        any_error = any_error || issue.is_error();
        lines.append(
            (issue.is_error() ? QStringLiteral("Ошибка: ") : QStringLiteral("Внимание: ")) +
            issue.message);
    }
    // No findings shows the check mark; otherwise one "Ошибка: " or "Внимание: " line per finding.
    issues_->setText(lines.isEmpty() ? QStringLiteral("✓ Обложка прошла автоматическую проверку")
                                     : lines.join(QLatin1Char('\n')));
    // Any error wins: one error and two warnings give ERROR, only warnings give WARNING, none give
    // SUCCESS.
    set_severity(issues_, any_error         ? Severity::ERROR
                          : lines.isEmpty() ? Severity::SUCCESS
                                            : Severity::WARNING);
}

}  // namespace vornax

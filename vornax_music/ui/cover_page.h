#pragma once

#include <QString>
#include <QWidget>

#include "vornax_music/domain/models.h"

class QCheckBox;
class QComboBox;
class QLabel;

namespace vornax {

class CoverPanel;
class Dialogs;

// The third page: the validation profile, the CMYK permission, the cover and its findings.
class CoverPage : public QWidget {
    Q_OBJECT

  public:
    // `dialogs` answers the cover's file dialog; null means the real one.
    explicit CoverPage(Dialogs* dialogs = nullptr, QWidget* parent = nullptr);

    // Shows the project's profile and cover; a previous cover never stays, and a cover that
    // cannot be read leaves the panel empty with the reason in its details.
    void load(const Project& project);
    // The cover (absent while none is chosen) and the profile become the project's.
    void gather_into(Project& project) const;

    void set_cover(const QString& path);
    // The CMYK permission check box: a CMYK cover may be converted to sRGB.
    bool cmyk_allowed() const;

    QComboBox* profile_box() const { return profile_; }
    QCheckBox* allow_cmyk_box() const { return allow_cmyk_; }
    CoverPanel* cover_panel() const { return cover_panel_; }
    QLabel* issues_label() const { return issues_; }

  public Q_SLOTS:
    // Shows the cover's findings under the profile and the permission; nothing without a cover.
    void check_cover();

  private:
    QComboBox* profile_ = nullptr;
    QCheckBox* allow_cmyk_ = nullptr;
    CoverPanel* cover_panel_ = nullptr;
    QLabel* issues_ = nullptr;
};

}  // namespace vornax

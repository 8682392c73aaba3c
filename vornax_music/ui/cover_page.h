#pragma once

#include <QString>
#include <QWidget>

#include "vornax_music/domain/models.h"

class QComboBox;
class QLabel;

namespace vornax {

class CoverPanel;
class Dialogs;

// The third page: the validation profile, the cover and its findings. A CMYK cover is always
// converted to an sRGB copy (the only form the delivered files and "cover.jpg" can take), and its
// finding says so: the page offers no permission that could only hold the build back.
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

    QComboBox* profile_box() const { return profile_; }
    CoverPanel* cover_panel() const { return cover_panel_; }
    QLabel* issues_label() const { return issues_; }

  public Q_SLOTS:
    // Shows the cover's findings under the profile; nothing without a cover.
    void check_cover();

  private:
    QComboBox* profile_ = nullptr;
    CoverPanel* cover_panel_ = nullptr;
    QLabel* issues_ = nullptr;
};

}  // namespace vornax

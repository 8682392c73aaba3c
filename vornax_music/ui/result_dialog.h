#pragma once

#include <QDialog>
#include <QString>

#include "vornax_music/domain/models.h"

class QLabel;
class QPushButton;

namespace vornax {

class Dialogs;

// Shown after a successful build: what was created and what reading the delivered files back
// confirmed, the format warnings, and a button that opens the release folder.
class ResultDialog : public QDialog {
    Q_OBJECT

  public:
    // `dialogs` opens the folder on the desktop; null means the real desktop services.
    explicit ResultDialog(const BuildResult& result, Dialogs* dialogs = nullptr,
                          QWidget* parent = nullptr);

    QLabel* title = nullptr;
    QLabel* details = nullptr;
    QLabel* warnings = nullptr;
    QPushButton* open_folder = nullptr;

  private:
    QString output_dir_;
    Dialogs* dialogs_;
};

}  // namespace vornax

#pragma once

#include <QDialog>

namespace vornax {

// "О программе": logo, name and version, studio caption, what the program does and the
// third-party components it uses.
class AboutDialog : public QDialog {
    Q_OBJECT

  public:
    explicit AboutDialog(QWidget* parent = nullptr);
};

}  // namespace vornax

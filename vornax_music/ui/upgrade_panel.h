#pragma once

#include <QWidget>

namespace vornax {

class Dialogs;

// The upgrade page. For now it is an empty page with a layout: its source, analysis, plan,
// preview and export controls are not built yet.
class UpgradePanel : public QWidget {
    Q_OBJECT

public:
    explicit UpgradePanel(Dialogs* dialogs = nullptr, QWidget* parent = nullptr);

private:
    Dialogs* dialogs_;
};

}  // namespace vornax

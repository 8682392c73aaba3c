#include "vornax_music/ui/upgrade_panel.h"

#include <QVBoxLayout>

#include "vornax_music/ui/dialogs.h"

namespace vornax {

UpgradePanel::UpgradePanel(Dialogs* dialogs, QWidget* parent)
    : QWidget(parent), dialogs_(dialogs_or_default(dialogs)) {
    new QVBoxLayout(this);
}

}  // namespace vornax

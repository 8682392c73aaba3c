#include "vornax_music/app/app.h"

#include <QApplication>

namespace vornax {

int run_app(int argc, char** argv) {
    QApplication app(argc, argv);
    return 0;
}

}  // namespace vornax

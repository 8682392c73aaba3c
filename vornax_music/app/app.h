#pragma once

namespace vornax {

// The GUI entry: creates (or reuses) the Qt application, sets its identity, icon and style
// sheet, shows the main window and runs the event loop. Returns the process exit code.
int run_app(int argc, char** argv);

}  // namespace vornax

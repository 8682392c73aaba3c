#include "vornax_music/app/app.h"

int main(int argc, char** argv) { return vornax::run_app(argc, argv); }

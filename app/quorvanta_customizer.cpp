// The branding customiser's main block: "quorvanta-customizer [ENCRYPT <pass phrase>]".
#include "app/window/branding_customizer.h"

int main(int argc, char** argv) { return CustomizerMain(argc, argv); }

// The program's main block.
#include "app/quorvanta_app.h"

int main(int argc, char** argv) { return QuorvantaMain(argc, argv, TAppHooks{}); }

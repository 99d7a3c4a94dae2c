// The main of every test executable: the thread that runs the tests is the GUI thread, as the
// program's own main thread is.
#include "foundation/basics.h"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    MarkGuiThread();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

#include "foundation/ansi_strings.h"
#include "foundation/basics.h"
#include "foundation/exceptions.h"

#include <thread>

TEST(Basics, GuiThreadFlagIsSetOnlyInTheInitialisingThread) {
    EXPECT_TRUE(IsGuiThread);
    bool inWorker = true;
    std::thread([&] { inWorker = IsGuiThread; }).join();
    EXPECT_FALSE(inWorker);
}

// The walker over the back-end double: each walker gets a double of its method number.
#include "backend_double.h"

#include "remote/sync_ftp_traverser.h"

#include <gtest/gtest.h>

TEST(RemoteWalkerDouble, EachWalkerOwnsADoubleOfItsMethod) {
    TBackendDoubles doubles({3, 7});
    doubles.Seed = [](TBackendDouble& d) { d.AddFile(QStringLiteral("/a.txt"), "x"); };
    tSyncFTPTraverser walker(7, nullptr);
    ASSERT_EQ(doubles.Made.size(), 1u);
    EXPECT_EQ(walker.dmSyncFTP, doubles.Last());
    EXPECT_EQ(doubles.Last()->Method, 7);
    EXPECT_EQ(doubles.Last()->TheFTPTraverser, &walker);
    // A number nobody registered is made as method 0's back-end, and here none is registered.
    tSyncFTPTraverser none(5, nullptr);
    EXPECT_EQ(none.dmSyncFTP, nullptr);
}

#include "foundation/error_output.h"

TEST(ErrorOutput, IsOpenedAtStartAndSwallowsWrites) {
    // The unit start has already opened it; another call changes nothing.
    EXPECT_TRUE(StdErrOpened());
    QIODevice& first = ErrOutput();
    OpenStdErr();
    EXPECT_EQ(&ErrOutput(), &first);
    EXPECT_TRUE(first.isWritable());
    EXPECT_EQ(first.write("diagnostic line\n"), 16);
}

/*
 * Checks that Draw brings the filtered count, here from 0 to 12345, into the label of the
 * list-building progress window, and that a click on Cancel puts the given progress object into
 * its cancelling state.
 */
#include "ui_test_support.h"

#include "foundation/question_host.h"
#include "ui/list_progress_form.h"

#include <gtest/gtest.h>

namespace {

TEST(ListProgressWindow, DrawsTheCountsAndCancelsTheThreadsDialog) {
    TScopedTestScreen screen;
    TFListProgress counts;
    TFProgress progress;
    TFListProgressForm form(counts, &progress);
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Progress Building File Lists"));
    EXPECT_EQ(form.lbFiltered->text(), QStringLiteral("Filtered (ignored): 0"));
    counts.SetFilteredCount(12345);
    form.Draw();
    EXPECT_EQ(form.lbFiltered->text(), QStringLiteral("Filtered (ignored): 12345"));
    EXPECT_EQ(form.CancelButton->text(), QStringLiteral("Cancel"));
    form.CancelButton->click();
    EXPECT_TRUE(progress.Canceling());
}

}  // namespace

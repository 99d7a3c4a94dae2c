// The main window with its Scheduler page as a person reads it on Linux: the auto-start item, the
// service panel and its buttons name the desktop log-in and root, never another system's parts.
#include "scheduler_page_test_support.h"

#include "dialogs/shown_words_support.h"

#include <QComboBox>
#include <QMenu>

namespace {

using SchedulerPageWords = SchedulerPageFixture;

TEST_F(SchedulerPageWords, NoTextOfTheWindowNamesAnotherSystem) {
    TSchedulerPage& p = makePage();
    window_->PageControl1->setCurrentWidget(window_->tsScheduler);
    // Every scheduler choice once: the service panel's texts show only with the service.
    QStringList texts;
    for (int i = 0; i < p.cbScheduler->count(); ++i) {
        p.cbScheduler->setCurrentIndex(i);
        texts << ShownTextsOf(window_.get()) << ShownTextsOf(p.mnSchedulerSettings);
    }
    ASSERT_TRUE(texts.contains(QStringLiteral("cbAutostart2: Auto-Start Background Scheduler At Desktop Log-In")))
        << texts.join(u'\n').toStdString();
    const QStringList foreign = ForeignSystemWordsIn(texts);
    EXPECT_TRUE(foreign.isEmpty()) << foreign.join(u'\n').toStdString();
}

}  // namespace

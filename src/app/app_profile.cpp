#include "app/app_profile.h"

void tAppProfile::ReadOptionsFromForm(QObject* Form) { Q_UNUSED(Form); }

void tAppProfile::WriteOptionsToForm(QObject* Form) { Q_UNUSED(Form); }

void tAppProfile::CheckIfNotificationsNeedToBeSent(bool AllRunsDone) { Q_UNUSED(AllRunsDone); }

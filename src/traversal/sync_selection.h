// The sync selection belongs to the profile; this name leads there.
#pragma once

#include "profile/sync_selection.h"

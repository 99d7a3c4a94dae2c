// The wide string list belongs to the profile; this name leads there.
#pragma once

#include "profile/wide_string_list.h"

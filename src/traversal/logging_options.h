// The logging options belongs to the profile; this name leads there.
#pragma once

#include "profile/logging_options.h"

// The exception of the preparation of a run: a failure the user understands from its message (a
// side that cannot be reached, a selection that cannot be read). Raised by the preparation and by
// the routines that work for it.
#pragma once

#include "foundation/exceptions.h"

class EPrepException : public SoftException {
public:
    using SoftException::SoftException;
};

#include "copy/copier_run.h"

tCopierRun::~tCopierRun() = default;

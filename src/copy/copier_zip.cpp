// The copier's ZIP steps: packages and individual ZIP items.
#include "copy/file_copy_class.h"

int64_t TFileCopyClass::FinishSplitZipItem(int64_t Result) { return Result; }

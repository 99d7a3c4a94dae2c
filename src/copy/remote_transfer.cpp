// (to be written)
#include "copy/file_copy_class.h"

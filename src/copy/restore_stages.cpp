// Restore stages of the copy flow: decrypting and unpacking restored items.
#include "copy/file_copy_class.h"

int64_t TFileCopyClass::DecryptRestoredItem() { return 0; }
int64_t TFileCopyClass::UnpackRestoredItem() { return 0; }

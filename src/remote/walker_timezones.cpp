// (to be written)
#include "remote/sync_ftp_traverser.h"

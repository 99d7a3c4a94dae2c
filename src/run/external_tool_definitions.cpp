// The definitions of the external copying tools and the command lines made from them.
#include "run/external_tool_manager.h"

// Puts the back-end of every protocol the program speaks into the back-end registry, by method
// number. The program does so once at start; doing it again changes nothing.
#pragma once

void RegisterBuiltInBackends();

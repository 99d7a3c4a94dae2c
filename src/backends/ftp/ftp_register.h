// The FTP back-ends' place in the back-end registry.
#pragma once

// Registers methods 0, 1 and 2 (numbers nobody registered fall to method 0 in the registry).
void RegisterFtpBackends();

// Passes a relayed pipe's bytes between a TLS connection and a local stream socket until either
// side ends. With CheckFrames the messages that arrive over TLS are cut by their length and one
// announced above the pipes' 100 MiB limit ends the connection.
#pragma once

#include <openssl/ssl.h>

void RelayStreams(SSL* Ssl, int TlsSocket, int Local, bool CheckFrames);

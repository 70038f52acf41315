#pragma once

namespace quellit {
class DsConnection;
}

// Opens Client.ini (Ini_File); a settings file made now encrypts its connections from the start,
// while one that exists without [Server] Tls keeps its plain connection until the operator agrees.
void OpenClientIni();

// Points the connection at the server read at start-up (Server_Host, Server_Port) with the
// encryption settings of Client.ini. The operator decides about an unknown certificate and about
// switching to encryption in message boxes; the answers are written back to Client.ini.
void ConfigureServerConnection(quellit::DsConnection& connection);

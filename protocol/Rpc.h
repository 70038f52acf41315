#pragma once

#include <QtGlobal>

// JSON Lines JSON-RPC 2.0 between client and server: one request or answer per line.
namespace quellit::protocol {

namespace Method {
inline constexpr char SelectData[] = "TServerMethods.Select_Data";
inline constexpr char DataCommand[] = "TServerMethods.Data_Command";
inline constexpr char EchoString[] = "TServerMethods.EchoString";
inline constexpr char ReverseString[] = "TServerMethods.ReverseString";
inline constexpr char DSServerModuleCreate[] = "TServerMethods.DSServerModuleCreate";
inline constexpr char SessionResume[] = "Session.Resume";
// For monitoring, without a login: true while the database answers; nothing more.
inline constexpr char ServerHealth[] = "Server.Health";
} // namespace Method

namespace ErrorCode {
inline constexpr int ParseError = -32700;
inline constexpr int InvalidRequest = -32600;
inline constexpr int UnknownMethod = -32601;
inline constexpr int BadParams = -32602;
inline constexpr int NotInCatalogue = -32001;
inline constexpr int NotAllowed = -32002;
inline constexpr int DatabaseError = -32003;
inline constexpr int ServerBusy = -32004; // too many connections; sent before closing
// The session was ended on the server (password changed, account disabled): log in again.
inline constexpr int SessionEnded = -32005;
// The two ends disagree about encryption; sent once before closing.
inline constexpr int EncryptionMismatch = -32006;
} // namespace ErrorCode

// A request line longer than this is refused and the connection closed.
inline constexpr qsizetype MaxRequestLine = 1024 * 1024;

// Column of dataset 1 in a successful login answer.
inline constexpr char SessionTokenColumn[] = "Session_Token";

} // namespace quellit::protocol

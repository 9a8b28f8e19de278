// Networking: the SDK's network, socket, TLS and name-resolution functions answer as
// on a console that never gets a connection. Nothing is stored and argument pointers
// are never touched.
#include "runtime/hle.h"
#include "runtime/log.h"

namespace nx {
namespace {

constexpr u64 kResultNoNetwork = 0x1A906E;    // the connection request cannot be met
constexpr u64 kResultUnavailable = 0x26E;      // TLS and name-service requests
constexpr u64 kErrnoNetworkDown = 50;
constexpr u64 kEaiFail = 4;                    // non-recoverable name-resolution failure

// Success for the setup and request calls. For the two Is... queries a 0 in x0 reads as false, so
// a request is never on hold and the network is never available.
void net_ok(CPU& cpu) { cpu.x[0] = 0; }
void net_no_network(CPU& cpu) { cpu.x[0] = kResultNoNetwork; }
void net_unavailable(CPU& cpu) { cpu.x[0] = kResultUnavailable; }
// All bits set, which is -1 when the guest reads it as a signed return. Each socket call returns
// this, and GetLastError then reports kErrnoNetworkDown.
void socket_fail(CPU& cpu) { cpu.x[0] = ~u64(0); }
void socket_last_error(CPU& cpu) { cpu.x[0] = kErrnoNetworkDown; }
void socket_get_addr_info(CPU& cpu) { cpu.x[0] = kEaiFail; }
// Swaps the low 32 bits unconditionally and clears the upper half of x0. For example, 0x0A000001
// becomes 0x0100000A.
void socket_htonl(CPU& cpu) { cpu.x[0] = __builtin_bswap32(u32(cpu.x[0])); }
// Swaps the low 16 bits. For example, 0x1234 becomes 0x3412.
void socket_htons(CPU& cpu) { cpu.x[0] = __builtin_bswap16(u16(cpu.x[0])); }
// Only logs the result code; x0 is left as it came in.
void err_show_error(CPU& cpu) { log("nn::err::ShowError(%#x)", u32(cpu.x[0])); }

HleRegistrar r_nifm_init("_ZN2nn4nifm10InitializeEv", hle_fn<net_ok>);
HleRegistrar r_nifm_submit("_ZN2nn4nifm20SubmitNetworkRequestEv", hle_fn<net_ok>);
HleRegistrar r_nifm_submit_wait("_ZN2nn4nifm27SubmitNetworkRequestAndWaitEv", hle_fn<net_ok>);
HleRegistrar r_nifm_on_hold("_ZN2nn4nifm22IsNetworkRequestOnHoldEv", hle_fn<net_ok>);
HleRegistrar r_nifm_cancel("_ZN2nn4nifm20CancelNetworkRequestEv", hle_fn<net_ok>);
HleRegistrar r_nifm_available("_ZN2nn4nifm18IsNetworkAvailableEv", hle_fn<net_ok>);
// The error-handling call and the proxy query both get kResultNoNetwork, so a game that asks why
// the request failed sees no connection.
HleRegistrar r_nifm_handle_error("_ZN2nn4nifm31HandleNetworkRequestErrorResultEv", hle_fn<net_no_network>);
HleRegistrar r_nifm_proxy("_ZN2nn4nifm22GetCurrentProxySettingEPNS0_12ProxySettingE", hle_fn<net_no_network>);

HleRegistrar r_socket_init("_ZN2nn6socket10InitializeERKNS0_6ConfigE", hle_fn<net_ok>);
// Socket creation fails first, so the calls below normally never see a real descriptor. They still
// fail on their own if called, and Close fails too.
HleRegistrar r_socket_socket("_ZN2nn6socket6SocketENS0_6FamilyENS0_4TypeENS0_8ProtocolE", hle_fn<socket_fail>);
HleRegistrar r_socket_connect("_ZN2nn6socket7ConnectEiPKNS0_8SockAddrEj", hle_fn<socket_fail>);
HleRegistrar r_socket_bind("_ZN2nn6socket4BindEiPKNS0_8SockAddrEj", hle_fn<socket_fail>);
HleRegistrar r_socket_listen("_ZN2nn6socket6ListenEii", hle_fn<socket_fail>);
HleRegistrar r_socket_accept("_ZN2nn6socket6AcceptEiPNS0_8SockAddrEPj", hle_fn<socket_fail>);
HleRegistrar r_socket_recv("_ZN2nn6socket4RecvEiPvmNS0_7MsgFlagE", hle_fn<socket_fail>);
HleRegistrar r_socket_send("_ZN2nn6socket4SendEiPKvmNS0_7MsgFlagE", hle_fn<socket_fail>);
HleRegistrar r_socket_close("_ZN2nn6socket5CloseEi", hle_fn<socket_fail>);
HleRegistrar r_socket_fcntl("_ZN2nn6socket5FcntlEiNS0_12FcntlCommandEz", hle_fn<socket_fail>);
HleRegistrar r_socket_select("_ZN2nn6socket6SelectEiPNS0_5FdSetES2_S2_PNS0_7TimeValE", hle_fn<socket_fail>);
HleRegistrar r_socket_shutdown("_ZN2nn6socket8ShutdownEiNS0_14ShutdownMethodE", hle_fn<socket_fail>);
HleRegistrar r_socket_getsockopt("_ZN2nn6socket10GetSockOptEiNS0_5LevelENS0_6OptionEPvPj", hle_fn<socket_fail>);
HleRegistrar r_socket_setsockopt("_ZN2nn6socket10SetSockOptEiNS0_5LevelENS0_6OptionEPKvj", hle_fn<socket_fail>);
HleRegistrar r_socket_last_error("_ZN2nn6socket12GetLastErrorEv", hle_fn<socket_last_error>);
// Returns kEaiFail directly and never writes the result-list pointer, so the guest gets no list to
// walk.
HleRegistrar r_socket_getaddrinfo("_ZN2nn6socket11GetAddrInfoEPKcS2_PKNS0_8AddrInfoEPPS3_",
                                  hle_fn<socket_get_addr_info>);
// Succeeds with nothing to free, since GetAddrInfo never hands out a list.
HleRegistrar r_socket_freeaddrinfo("_ZN2nn6socket12FreeAddrInfoEPNS0_8AddrInfoE", hle_fn<net_ok>);
HleRegistrar r_socket_htonl("_ZN2nn6socket9InetHtonlEj", hle_fn<socket_htonl>);
HleRegistrar r_socket_htons("_ZN2nn6socket9InetHtonsEt", hle_fn<socket_htons>);

// TLS context creation and host-name resolution both answer kResultUnavailable.
HleRegistrar r_ssl_create("_ZN2nn3ssl7Context6CreateENS1_10SslVersionE", hle_fn<net_unavailable>);
HleRegistrar r_nsd_resolve("_ZN2nn3nsd9ResolveExEPNS0_4FqdnERKS1_", hle_fn<net_unavailable>);
// The error display is replaced by a log line, so no dialog stops the game.
HleRegistrar r_err_show("_ZN2nn3err9ShowErrorENS_6ResultE", hle_fn<err_show_error>);

}  // namespace
}  // namespace nx

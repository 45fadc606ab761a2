// Data connections: PORT, PASV with its port range and advertised address, the passive
// accept, and the preparation of a transfer's connection in either mode.

#include "ftp/commands/PasvAddress.h"
#include "ftp/commands/PortArgument.h"
#include "ftp/commands/TransferPipelines.h"
#include "ftp/core/FtpServer.h"
#include "net/SocketError.h"

#include <exception>
#include <stdexcept>
#include <string>

namespace ftp {

namespace {

constexpr uint32_t LoopbackNetOrder = 0x0100007Fu; // 127.0.0.1 as stored in memory

// The passive reply's address: a fixed external address where the rules allow it, else the
// address the client reached us on.
uint32_t ChooseAdvertisedAddress(TFtpServer& server, TFtpCtrlSocket& client, uint32_t localIp) {
    const uint32_t peer = client.PeerIp.v4NetOrder();
    if (peer == LoopbackNetOrder)
        return LoopbackNetOrder;
    TFtpString candidate = server.PasvIpAddr;
    bool use = !candidate.empty() &&
               !(server.Options.contains(ftpsNoPasvIpAddrInLan) && IsPrivateLanAddress(peer)) &&
               !(server.Options.contains(ftpsNoPasvIpAddrSameSubnet) && IsLocalSubnetAddress(peer));
    if (server.OnPasvIpAddr)
        server.OnPasvIpAddr(server, client, candidate, use);
    if (!use || candidate.empty())
        return localIp;
    const auto parsed = ParseDottedIPv4(candidate);
    if (!parsed || *parsed == 0xFFFFFFFFu)
        throw FtpServerException("Invalid PASV IP Address");
    return *parsed;
}

// RFC 2428's number of the control connection's network protocol: 1 IPv4, 2 IPv6.
int NetworkProtocol(const TFtpCtrlSocket& client) {
    return client.PeerIp.isV6() ? 2 : 1;
}

TFtpString ProtocolNotSupported(const TFtpCtrlSocket& client) {
    return Format("522 Network protocol not supported, use (%s)",
                  std::to_string(NetworkProtocol(client)));
}

// After EPSV ALL the client has promised to use EPSV alone (RFC 2428): NAT devices between
// may no longer pass anything else.
bool RefusedAfterEpsvAll(const TFtpCtrlSocket& client, const char* keyword, TFtpString& answer) {
    if (!client.EpsvAll)
        return false;
    answer = Format("503 %s not allowed after EPSV ALL.", keyword);
    return true;
}

} // namespace

// --- PORT and EPRT ---

void TFtpServer::CommandPORT(TFtpCtrlSocket& Client, TFtpString&, TFtpString& Params,
                             TFtpString& Answer) {
    if (!CheckLoggedIn(Client, Answer) || RefusedAfterEpsvAll(Client, "PORT", Answer))
        return;
    Client.CommandKind = ftpcPORT;
    if (!Client.PeerIp.isV4()) {
        Answer = "522 Network protocol not supported, use EPRT.";
        return;
    }
    try {
        const TPortArgument arg = ParsePortCommand(Params);
        // Only the client itself, on an unprivileged port, may be the target: anything else
        // would let a client aim our connections at third hosts or services.
        const TFtpString addr = arg.Address();
        const uint64_t port = arg.Port();
        if (addr != Client.PeerAddress || port < 1024 || port > 65535) {
            Answer = "501 Invalid PORT command.";
            return;
        }
        Client.DataAddr = addr;
        Client.DataPort = std::to_string(port);
        Answer = "200 Port command successful.";
    } catch (const std::exception&) {
        Answer = "501 Invalid PORT command.";
    }
}

// EPRT |1|a.b.c.d|port| or |2|IPv6 address|port| (RFC 2428), with PORT's rules: the client's
// own address, in the control connection's network protocol, on an unprivileged port.
void TFtpServer::CommandEPRT(TFtpCtrlSocket& Client, TFtpString&, TFtpString& Params,
                             TFtpString& Answer) {
    if (!CheckLoggedIn(Client, Answer) || RefusedAfterEpsvAll(Client, "EPRT", Answer))
        return;
    Client.CommandKind = ftpcEPRT;
    static const TFtpString invalid = "501 Invalid EPRT command.";
    TEprtArgument arg;
    try {
        arg = ParseEprtCommand(Params);
    } catch (const std::exception&) {
        Answer = invalid;
        return;
    }
    if (arg.Protocol != NetworkProtocol(Client)) {
        Answer = ProtocolNotSupported(Client);
        return;
    }
    const bool dotted = arg.Address.find(':') == TFtpString::npos;
    const auto ip = net::IpAddress::parse(arg.Address);
    // The unspecified address (lftp's EPRT from a socket bound to any address) can only mean
    // the client itself.
    const bool self = ip && (*ip == Client.PeerIp || *ip == net::IpAddress::fromV4(0) ||
                             *ip == *net::IpAddress::parse("::"));
    if (!self || dotted != (arg.Protocol == 1) || arg.Port < 1024 || arg.Port > 65535) {
        Answer = invalid;
        return;
    }
    Client.DataAddr = Client.PeerAddress; // with the zone our side reaches a link-local one by
    Client.DataPort = std::to_string(arg.Port);
    Answer = "200 EPRT command successful.";
}

// --- passive port range ---

void TFtpServer::SetPasvPortRangeStart(int value) {
    if (value < 0 || value > 65535 || value + PasvPortRangeSize() > 65536)
        throw std::out_of_range("Invalid PasvPortRangeStart " + std::to_string(value) + ".");
    if (value == pasvPortRangeStart_)
        return;
    for (uint8_t inUse : pasvPortInUse_) {
        if (inUse)
            throw FtpServerException("Unable to change PasvPortRangeStart when port is in use.");
    }
    pasvPortRangeStart_ = value;
    listenerPark_.Clear();
}

void TFtpServer::SetPasvPortRangeSize(int value) {
    if (value < 0 || value > 65535 || pasvPortRangeStart_ + value > 65536)
        throw std::out_of_range("Invalid PasvPortRangeSize " + std::to_string(value) + ".");
    const auto newSize = static_cast<std::size_t>(value);
    if (newSize == pasvPortInUse_.size())
        return;
    for (std::size_t i = newSize; i < pasvPortInUse_.size(); ++i) {
        if (pasvPortInUse_[i])
            throw FtpServerException("Unable to change PasvPortRangeSize when port is in use.");
    }
    pasvPortInUse_.resize(newSize, 0);
    listenerPark_.Clear();
}

TFtpString TFtpServer::TakePasvPort() {
    if (pasvPortInUse_.empty() || pasvPortRangeStart_ == 0)
        return "0";
    for (std::size_t i = 0; i < pasvPortInUse_.size(); ++i) {
        if (!pasvPortInUse_[i]) {
            pasvPortInUse_[i] = 1;
            return std::to_string(pasvPortRangeStart_ + static_cast<int>(i));
        }
    }
    return TFtpString();
}

void TFtpServer::ReleasePasvPort(TFtpCtrlSocket& Client) {
    // The session remembers the port it took, since the DataSocket object changes hands at
    // the passive accept.
    const int index = Client.PasvPort - pasvPortRangeStart_;
    if (Client.PasvPort != 0 && index >= 0 && index < PasvPortRangeSize())
        pasvPortInUse_[static_cast<std::size_t>(index)] = 0;
    Client.PasvPort = 0;
    Client.PassiveMode = false;
}

// --- PASV and EPSV ---

// Opens the session's passive listener for the next transfer, in the control connection's
// family, and answers with reply(bound port). A transfer still going ends here first, with its
// final reply before ours: what the client finished succeeds, anything cut short fails.
void TFtpServer::OpenPassive(TFtpCtrlSocket& Client, const char* keyword, TFtpString& Answer,
                             const std::function<TFtpString(int port)>& reply) {
    EndTransfer(*this, Client, Format("Data connection closed by a new %s command", keyword));
    if (Client.PassiveMode)
        ReleasePasvPort(Client);
    // Whatever the session held goes: an unused listener, or a connection no transfer used.
    if (Client.PasvListener)
        Client.PasvListener->close();
    ClearHandlerSet(*Client.DataSocket);
    Client.DataSocket->close();
    Client.PassiveAccepted = false;
    Client.PassiveDiscarded = false;
    Client.DataSessionOpen = false;

    const bool v4 = Client.PeerIp.isV4();
    try {
        const TFtpString port = TakePasvPort();
        if (port.empty())
            throw FtpServerException("No available PASV Ports");
        if (port != "0")
            Client.PasvPort = std::stoi(port);
        // The port's listener of an earlier transfer, when it is still open, listens already
        // (if for this family: an IPv4 and an IPv6 client may take the same port in turn).
        std::unique_ptr<net::Socket> parked = listenerPark_.Take(Client.PasvPort);
        if (parked && parked->localAddress().isV4() != v4)
            parked.reset();
        if (parked)
            Client.PasvListener = std::move(parked);
        else if (!Client.PasvListener)
            Client.PasvListener = std::make_unique<net::Socket>(reactor());
        net::Socket& listener = *Client.PasvListener;
        listener.setName(Client.DataSocket->name());
        ClearHandlerSet(listener);
        listener.OnSessionAvailable = [this, &Client](int) {
            AcceptPassiveConnection(Client);
        };
        if (listener.state() != net::wsListening) {
            listener.setAddr(v4 ? "0.0.0.0" : "::");
            listener.setPort(port);
            listener.setProto("tcp");
            listener.setNoReceiveLoop(true);
            listener.listen();
        }
        Answer = reply(listener.localPort());
        Client.PassiveMode = true;
        Client.PassiveAccepted = false;
    } catch (const std::exception& e) {
        Answer = Format("500 %s exception: '%s'.", keyword, e.what());
        try {
            if (Client.PasvListener)
                Client.PasvListener->close();
        } catch (const std::exception&) {
        }
        ReleasePasvPort(Client);
    }
}

void TFtpServer::CommandPASV(TFtpCtrlSocket& Client, TFtpString&, TFtpString&, TFtpString& Answer) {
    if (!CheckLoggedIn(Client, Answer) || RefusedAfterEpsvAll(Client, "PASV", Answer))
        return;
    // The 227 reply has room for an IPv4 address only.
    if (!Client.PeerIp.isV4()) {
        Answer = "522 Network protocol not supported, use EPSV.";
        return;
    }
    const TFtpString localIp = Client.localAddr();
    OpenPassive(Client, "PASV", Answer, [&](int boundPort) {
        const auto local = ParseDottedIPv4(localIp);
        const auto o = AddressOctets(ChooseAdvertisedAddress(*this, Client, local.value_or(0)));
        return "227 Entering Passive Mode (" + std::to_string(o[0]) + "," + std::to_string(o[1]) +
               "," + std::to_string(o[2]) + "," + std::to_string(o[3]) + "," +
               std::to_string(boundPort / 256) + "," + std::to_string(boundPort % 256) + ").";
    });
}

// EPSV [1|2|ALL] (RFC 2428): the port alone; the client connects to the address it reached
// us on, in either network protocol.
void TFtpServer::CommandEPSV(TFtpCtrlSocket& Client, TFtpString&, TFtpString& Params,
                             TFtpString& Answer) {
    if (!CheckLoggedIn(Client, Answer))
        return;
    const TFtpString argument = UpperCase(Trim(Params));
    if (argument == "ALL") {
        Client.EpsvAll = true;
        Answer = "200 EPSV ALL command successful.";
        return;
    }
    if (!argument.empty()) {
        if (argument.find_first_not_of("0123456789") != TFtpString::npos) {
            Answer = "501 Invalid EPSV command.";
            return;
        }
        if (argument != std::to_string(NetworkProtocol(Client))) {
            Answer = ProtocolNotSupported(Client);
            return;
        }
    }
    OpenPassive(Client, "EPSV", Answer, [](int boundPort) {
        return Format("229 Entering Extended Passive Mode (|||%s|)", std::to_string(boundPort));
    });
}

void TFtpServer::AcceptPassiveConnection(TFtpCtrlSocket& Client) {
    net::Socket& listener = *Client.PasvListener;
    net::IpAddress peer;
    const int handle = listener.accept(&peer);
    if (handle < 0) {
        const int error = listener.lastError();
        if (error == net::WSAEMFILE) {
            // Out of descriptors: retrying at once would spin. The passive mode ends, and a
            // transfer waiting for it fails.
            listener.close();
            ReleasePasvPort(Client);
            if (Client.Transfer.State == TTransferState::Waiting && !Client.PassiveAccepted)
                EndTransfer(*this, Client, net::socketErrorText(error));
        } else if (error == net::WSAECONNRESET || error == net::WSAECONNABORTED ||
                   error == net::WSAENOTCONN) {
            // Windows reports a connection reset before it was taken here, not on the taken
            // connection: a transfer waiting for it fails as it would at the reset. The
            // listener stays for the next transfer.
            if (Client.Transfer.State == TTransferState::Waiting && !Client.PassiveAccepted)
                EndTransfer(*this, Client, net::socketErrorText(error));
        }
        return;
    }
    auto incoming = std::make_unique<net::Socket>(reactor());
    incoming->setName(Client.DataSocket->name());
    incoming->setHandle(handle);
    // A connection from anyone but the client would hand them the client's file; it is
    // dropped and the listener keeps waiting for the real client. The address is the one the
    // connection came from, also when the client has reset it since: its transfer then fails
    // with the reset instead of waiting for ever.
    if (peer != Client.PeerIp) {
        incoming->close();
        return;
    }
    listener.OnSessionAvailable = nullptr;
    listener.OnSessionClosed = nullptr;
    // A range port is taken again by the next PASV, most likely at once: its listener waits
    // for it. A port the system chose is not asked for again.
    if (Client.PasvPort != 0)
        listenerPark_.Park(Client.PasvPort, std::move(Client.PasvListener));
    else
        listener.close();

    incoming->setNoReceiveLoop(true);
    incoming->setLingerOff();
    Client.DataSocket = std::move(incoming); // the idle previous object goes here
    Client.PassiveAccepted = true;
    // Only a transfer that waits for this connection takes it; otherwise it stays idle, its
    // bytes queued for the transfer command to come.
    if (Client.PassiveDiscarded) {
        WireDiscardHandlers(*this, Client);
    } else if (Client.Transfer.State == TTransferState::Waiting && Client.PassiveMode) {
        WireTransferHandlers(*this, Client);
        if (Client.Transfer.Prepared)
            StartOrWaitPassive(Client);
    } else {
        WireIdleHandlers(*this, Client);
    }
}

// A transfer or listing command that failed in passive mode gives its passive connection up:
// whenever the client connects, the connection is taken and what it sends is dropped; its
// close ends the passive mode without a reply. No later transfer uses it.
void TFtpServer::DiscardPassiveConnection(TFtpCtrlSocket& Client, TransferDirection) {
    Client.PassiveDiscarded = true;
    if (Client.PassiveAccepted)
        WireDiscardHandlers(*this, Client);
}

// --- preparing a transfer's connection ---

namespace {

void PrepareActive(TFtpCtrlSocket& Client, TFtpServer& server) {
    // Without a PORT there is no address to connect to (an empty one would mean this host).
    if (Client.DataAddr.empty())
        throw net::ESocketException("Connect: No Port Specified");
    net::Socket& data = *Client.DataSocket;
    ClearHandlerSet(data);
    data.close(); // an idle connection of an earlier passive mode
    data.setProto("tcp");
    data.setAddr(Client.DataAddr);
    data.setPort(Client.DataPort);
    WireTransferHandlers(server, Client);
    data.setLingerOff();
    // Leave from the interface the client reached us on; the socket layer falls back to any
    // port when binding ftp-data (20) needs a privilege we lack. A client on this very host
    // whose data port is 20 itself would make the connection meet itself, so it leaves from
    // any port then.
    const TFtpString localIp = Client.localAddr();
    const bool toOwnPort20 =
        Client.DataAddr == localIp && (Client.DataPort == "ftp-data" || Client.DataPort == "20");
    data.setLocalAddr(localIp);
    data.setLocalPort(toOwnPort20 ? "0" : "ftp-data");
    data.setNoReceiveLoop(true);
    data.connect();
}

void PrepareConnection(TFtpServer& server, TFtpCtrlSocket& Client) {
    Client.Transfer.Prepared = true;
    if (Client.PassiveMode) {
        if (Client.PassiveAccepted) {
            WireTransferHandlers(server, Client);
            StartOrWaitPassive(Client);
        }
        return; // the accept starts it
    }
    PrepareActive(Client, server);
}

} // namespace

void TFtpServer::PrepareReceiveConnection(TFtpCtrlSocket& Client) {
    PrepareConnection(*this, Client);
}

void TFtpServer::PrepareSendConnection(TFtpCtrlSocket& Client) {
    PrepareConnection(*this, Client);
}

} // namespace ftp

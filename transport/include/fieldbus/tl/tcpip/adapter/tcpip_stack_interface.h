// What the network transport asks of a TCP/IP stack: start and stop it, register and start
// network interfaces, announce mDNS services and hand it received frames. init, deInit and the
// interface start and stop run before the stack's tasks do or after they end; the operations
// marked "locked" take the stack lock themselves.
#pragma once

#include <fieldbus/ll/netpkt/net_pkt.h>
#include <fieldbus/tl/tcpip/adapter/interface_parameters.h>
#include <fieldbus/tl/tcpip/adapter/network_adapter.h>

#include <cal/crash/exit_info_printer.h>

#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace fieldbus::tl::tcpip::adapter {

// The refresh function of an mDNS service: writes a new TXT record into the view and returns
// its length, or 0 to keep the old one.
using MdnsTxtRefresh = std::function<unsigned(std::span<unsigned char>, const std::string&)>;

// Answer of the time-synchronisation queries: this stack runs no SNTP client.
inline constexpr int kNoSntpClient = 5;
// Answer of invalidInterfaceIndex.
inline constexpr int kInvalidInterfaceIndex = 255;

class ITcpipStack {
public:
    virtual ~ITcpipStack() = default;

    // Starts the stack under the host name. A non-empty callback is called with each of the
    // packet pools behind the stack's buffers (NetPktStorage*) and not kept.
    virtual bool init(const std::string& hostName, std::function<void(void*)> pools) = 0;
    virtual bool deInit() = 0;
    // A new interface record; its index.
    virtual int registerNetworkInterface() = 0;
    virtual bool setHostName(const std::string& hostName) = 0;
    // At most kInterfaceTextMax characters.
    virtual bool setSecondName(int index, const std::string& text) = 0;
    virtual bool startNetworkInterface(int index, INetworkAdapter* adapter,
                                       const RequestedParameters& requested) = 0;
    // Locked. Hands the interface to the stack for its address, once per mode.
    virtual bool startAddressAcquisition(int index, AddressMode mode,
                                         const RequestedParameters& requested) = 0;
    // Throws std::runtime_error when the stack does not let the interface go.
    virtual bool stopNetworkInterface(int index) = 0;
    virtual void clearAddress(int index) = 0;
    virtual void declineDhcpAddress(int index) = 0;  // locked
    virtual void restartAutoIp(int index) = 0;       // locked
    virtual bool setFirstName(int index, const std::string& text) = 0;

    // The service's handle, or null.
    virtual void* mdnsStart(std::span<const unsigned char> txt, const std::string& instance,
                            const std::string& type, const std::string& subtype, int port) = 0;
    virtual void mdnsRegisterCallback(void* service, MdnsTxtRefresh refresh) = 0;
    virtual void mdnsStop(void* service) = 0;

    // Called with the stack lock held. True when the stack took the frame (or dropped a runt),
    // which leaves `packet` empty; a refused frame may have gone back to its pool already.
    virtual bool processPacket(int index, ll::netpkt::NetPktPtr& packet) = 0;

    virtual int pendingEvents() = 0;                          // 0
    virtual int invalidInterfaceIndex() = 0;                  // kInvalidInterfaceIndex
    virtual void applyDhcpHostName(int index, int flag) = 0;  // locked
    virtual void lock() = 0;
    virtual void unlock() = 0;
    // Returns its argument: the stack's results pass through here on their way out.
    virtual int passResult(int result) = 0;
    virtual void printBufferStatistics(cal::cpudriver::ExitInfoPrinter& printer) = 0;
    virtual int timeSyncState() = 0;  // kNoSntpClient
};

}  // namespace fieldbus::tl::tcpip::adapter

namespace fieldbus::tl::sntp::adapter {

class ISntpClientStack {
public:
    virtual ~ISntpClientStack() = default;

    // tcpip::adapter::kNoSntpClient.
    virtual int sntpClientState() = 0;
};

}  // namespace fieldbus::tl::sntp::adapter

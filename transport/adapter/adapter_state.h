// What the adapter's kit callbacks share with the adapter: the adapter that owns the kit's
// interface records, its logger, the memoryless pool for segments of the stack's frames, and
// the wrappers stored in each record, which keep exceptions out of the kit.
#pragma once

#include <fieldbus/ll/netpkt/net_pkt_storage.h>
#include <fieldbus/tl/tcpip/adapter/target_adapter.h>

#include <cc/syslog/ilogger.h>

#include <memory>

namespace fieldbus::tl::tcpip::adapter::detail {

ll::netpkt::NetPktStorage& memorylessStorage();

// The adapter whose records the kit holds; null when none exists.
TargetAdapter*& currentAdapter();
std::shared_ptr<cc::syslog::ILogger>& callbackLogger();
// An inactive line without a logger.
cc::syslog::LineLogger logAt(const std::shared_ptr<cc::syslog::ILogger>& logger,
                             cc::syslog::Level level);

// The record that holds a kit interface, or null.
TargetAdapter::InterfaceRecord* recordOf(const netkit::netif* interface);

int kitIoctl(netkit::netif* interface, int command, const void* argument) noexcept;
void kitReport(netkit::netif* interface, int report) noexcept;
int kitTransmit(netkit::netif* interface, netkit::nbuf* frame, const std::uint8_t* destination,
                const std::uint8_t* source) noexcept;

// Holds the stack lock for its scope.
class StackLock {
public:
    StackLock() { netkit::tcpip_lock(); }
    ~StackLock() { netkit::tcpip_unlock(); }
    StackLock(const StackLock&) = delete;
    StackLock& operator=(const StackLock&) = delete;
};

}  // namespace fieldbus::tl::tcpip::adapter::detail

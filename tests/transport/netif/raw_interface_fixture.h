// A raw network interface as the facade builds it: the real stack adapter (the stack not
// started), the Ethernet link "X0" and its PHY, and a logger that keeps every line.
#pragma once

#include <fieldbus/tl/tcpip/NetworkInterface/network_interface_raw.h>
#include <fieldbus/tl/tcpip/adapter/target_adapter.h>

#include <cal/eth/eth_link.h>
#include <cal/eth/phy_link.h>

#include <gtest/gtest.h>

#include "keeping_logger.h"

#include <memory>

class RawInterfaceTest : public testing::Test {
protected:
    using NetworkInterfaceRaw = fieldbus::tl::tcpip::NetworkInterface::NetworkInterfaceRaw;

    RawInterfaceTest()
        : m_log(std::make_shared<KeepingLogger>())
        , m_adapter(m_log)
        , m_link(cal::EthLinkFactory::getEthLink("X0"))
        , m_netif("X0", m_link, std::make_unique<cal::PhyLink>(m_link), m_log, m_adapter)
    {}

    std::shared_ptr<KeepingLogger> m_log;
    fieldbus::tl::tcpip::adapter::TargetAdapter m_adapter;
    std::shared_ptr<cal::IEthLink> m_link;
    NetworkInterfaceRaw m_netif;
};

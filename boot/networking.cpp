#include "networking.h"

#include <exception>
#include <stdexcept>

#include "board_storage.h"
#include "fieldbus/common/util/fieldbus_util.h"
#include "pboot/logging.h"

namespace pboot {

bool startEthLink(fieldbus::tl::tcpip::facade::TcpIpStack& stack)
{
    cal::eth::eth_addr mac = kDefaultMac;
    const std::string& text = boardMac0();
    if (!text.empty()) {
        logWithPrefix(kLogPrefix, "Setting mac from eeprom");
        // An unparsable text gives the all-zero address.
        fieldbus::common::util::FieldbusUtil::sscanMacOrZero(mac.bytes.data(), text);
    } else {
        logWithPrefix(kLogPrefix, "Setting default mac!");
    }
    if (!stack.initializeEthLink(mac))
        throw std::runtime_error("Create startupTcpIpStack failed!");
    return true;
}

void stopTcpIpStack(fieldbus::tl::tcpip::facade::TcpIpStack& stack)
{
    logWithPrefix(kLogPrefix, "Stopping tcpIpStack");
    try {
        stack.stop();
    } catch (const std::exception& e) {
        logWithPrefix(kLogPrefix, "Exception tcpIpStack stop! %s", e.what());
    }
}

}  // namespace pboot

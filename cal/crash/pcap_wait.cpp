// The wait for the device-configuration port. The configuration-done signal stays clear for the
// whole of a transfer, so only an error bit or the time-out ends the wait early.
#include <cstdio>

#include "bsp/reg.h"
#include "cal/crash/crash.h"

namespace {

constexpr bsp::PhysAddr kPcapInterruptStatus = 0xF800700C;
constexpr std::uint32_t kPcapErrorBits = 0x74C840;
constexpr std::uint32_t kPcapPollLimit = 1000000;
constexpr int kPcapFailed = -1;

}  // namespace

extern "C" int waitPcapTransferDone(std::uint32_t doneBits)
{
    std::uint32_t status = bsp::readReg(kPcapInterruptStatus);
    for (std::uint32_t polls = 0; (status & doneBits) != doneBits; ++polls) {
        if ((status & kPcapErrorBits) != 0) {
            std::printf("FATAL errors in PCAP %lx\r\n", static_cast<unsigned long>(status));
            return kPcapFailed;
        }
        if (polls >= kPcapPollLimit) {
            std::printf("PCAP transfer timed out\r\n");
            return kPcapFailed;
        }
        status = bsp::readReg(kPcapInterruptStatus);
    }
    bsp::writeReg(kPcapInterruptStatus, doneBits);  // write one to clear
    return 0;
}

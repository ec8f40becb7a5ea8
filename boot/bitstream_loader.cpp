#include "bitstream_loader.h"

#include <cstdint>

#include "bsp/address_map.h"
#include "bsp/cache.h"
#include "bsp/cpu.h"
#include "bsp/devcfg.h"
#include "bsp/reg.h"
#include "bsp/timers.h"
#include "cal/crash/crash.h"
#include "pboot/logging.h"

namespace pboot {
namespace {

namespace dc = bsp::devcfg;

constexpr bsp::PhysAddr kSlcrLock = bsp::map::kSlcrBase + 0x004;
constexpr bsp::PhysAddr kSlcrUnlock = bsp::map::kSlcrBase + 0x008;
constexpr std::uint32_t kSlcrLockKey = 0x767B;
constexpr std::uint32_t kSlcrUnlockKey = 0xDF0D;
constexpr bsp::PhysAddr kIoPllCtrl = bsp::map::kSlcrBase + 0x108;
constexpr bsp::PhysAddr kPcapClkCtrl = bsp::map::kSlcrBase + 0x168;
constexpr bsp::PhysAddr kLevelShifterEnable = bsp::map::kSlcrBase + 0x900;
constexpr std::uint32_t kLevelShiftersPsToPl = 0xA;  // while the logic is being configured
constexpr std::uint32_t kLevelShiftersBoth = 0xF;

constexpr std::uint16_t kDevcfgDeviceId = 0;
constexpr std::uint32_t kWordBytes = 4;

// With the key source on the eFuses the logic needs PROG_B held low for a while.
constexpr std::uint32_t kProgPulseMicros = 5000;
// 30 ms on the global timer for PCFG_INIT to fall after PROG_B.
constexpr std::uint64_t kFabricClearTimeout = bsp::timers::kTimerClockHz / 1000 * 30;

[[noreturn]] void restartNow()
{
    bsp::cpu::dataSyncBarrier();
    bsp::cpu::instructionSyncBarrier();
    restart(false);
}

// The system-level control registers are writable only between unlock and lock.
void setLevelShifters(std::uint32_t value)
{
    bsp::writeReg(kSlcrUnlock, kSlcrUnlockKey);
    bsp::writeReg(kLevelShifterEnable, value);
    bsp::writeReg(kSlcrLock, kSlcrLockKey);
}

void pulseProgB(const bsp::XDcfg& dcfg)
{
    const std::uint32_t ctrl = bsp::XDcfg_GetControlRegister(&dcfg);
    bsp::XDcfg_SetControlRegister(&dcfg, ctrl | dc::kCtrlProgB);
    if ((ctrl & dc::kCtrlAesFuse) != 0) {
        bsp::timers::delayMicros(kProgPulseMicros);
        bsp::XDcfg_SetControlRegister(&dcfg, ctrl & ~dc::kCtrlProgB);
        bsp::timers::delayMicros(kProgPulseMicros);
    } else {
        bsp::XDcfg_SetControlRegister(&dcfg, ctrl & ~dc::kCtrlProgB);
    }
}

bool pcfgInitFell(const bsp::XDcfg& dcfg)
{
    const std::uint64_t start = bsp::timers::globalTimerCount();
    while ((bsp::XDcfg_GetStatusRegister(&dcfg) & dc::kStatusPcfgInit) != 0) {
        if (bsp::timers::globalTimerCount() - start >= kFabricClearTimeout)
            return false;
    }
    return true;
}

void clearFabric(const bsp::XDcfg& dcfg)
{
    pulseProgB(dcfg);
    if (!pcfgInitFell(dcfg)) {
        pulseProgB(dcfg);
        if (!pcfgInitFell(dcfg)) {
            print_syncro("Fabric Init failed\r\n");
            restartNow();
        }
    }
    bsp::XDcfg_SetControlRegister(&dcfg, bsp::XDcfg_GetControlRegister(&dcfg) | dc::kCtrlProgB);
    while ((bsp::XDcfg_GetStatusRegister(&dcfg) & dc::kStatusPcfgInit) == 0) {}
    print_syncro("Devcfg Status register = 0x%lx\r\n",
                 static_cast<unsigned long>(bsp::XDcfg_GetStatusRegister(&dcfg)));
    print_syncro("PCAP:Fabric is Initialized done\r\n");
}

// The block idle, its queue empty and no error left from an earlier transfer.
void checkPcapReady(const bsp::XDcfg& dcfg)
{
    bsp::XDcfg_IntrClear(&dcfg, dc::kIntAll);
    const std::uint32_t interrupts = bsp::XDcfg_IntrGetStatus(&dcfg);
    if ((interrupts & dc::kIntErrors) != 0) {
        print_syncro("FATAL errors in PCAP %lx\r\n", static_cast<unsigned long>(interrupts));
        restartNow();
    }
    const std::uint32_t status = bsp::XDcfg_GetStatusRegister(&dcfg);
    print_syncro("PCAP:StatusReg = 0x%.8lx\r\n", static_cast<unsigned long>(status));
    if ((status & dc::kStatusQueueFull) != 0) {
        print_syncro("PCAP_DEVICE_BUSY\r\n");
        restartNow();
    }
    print_syncro("PCAP:device ready\r\n");
    if ((status & dc::kStatusQueueEmpty) == 0) {
        if ((bsp::XDcfg_IntrGetStatus(&dcfg) & dc::kIntDmaDone) == 0) {
            print_syncro("PCAP:IntStatus indicates error\r\n");
            restartNow();
        }
        bsp::XDcfg_IntrClear(&dcfg, dc::kIntDmaDone);
    }
    if ((status & dc::kStatusUnackedDmas) != 0)
        bsp::XDcfg_SetStatusRegister(&dcfg, status | dc::kStatusUnackedDmas);
    print_syncro("PCAP:Clear done\r\n");
}

void waitForPcap(std::uint32_t doneBits, const char* done)
{
    if (waitPcapTransferDone(doneBits) != 0)
        restartNow();
    print_syncro("%s", done);
}

}  // namespace

bool loadBitstream(unsigned long* address, unsigned long words)
{
    // Only one task configures the logic at a time; the instance is set up on every call.
    static bsp::XDcfg dcfg;

    print_syncro("IO_PLL_CTRL    %08lx\r\n", static_cast<unsigned long>(bsp::readReg(kIoPllCtrl)));
    print_syncro("PCAP_CLK_CTRL  %08lx\r\n",
                 static_cast<unsigned long>(bsp::readReg(kPcapClkCtrl)));

    const unsigned long bytes = words * kWordBytes;
    print_syncro("Load bitstream at %p of %lu bytes\r\n", static_cast<void*>(address), bytes);
    // The DMA reads memory: nothing of the bitstream may be left in a cache.
    bsp::cache::dcacheFlushRange(reinterpret_cast<std::uintptr_t>(address), bytes);

    const bsp::XDcfg_Config* config = bsp::XDcfg_LookupConfig(kDevcfgDeviceId);
    if (config == nullptr ||
        bsp::XDcfg_CfgInitialize(&dcfg, config, config->baseAddress) != bsp::kDcfgSuccess) {
        print_syncro("XDcfg_CfgInitialize failed\r\n");
        restartNow();
    }
    checkPcapReady(dcfg);

    setLevelShifters(kLevelShiftersPsToPl);
    print_syncro("Level Shifter Value = 0x%lx\r\n",
                 static_cast<unsigned long>(bsp::readReg(kLevelShifterEnable)));

    clearFabric(dcfg);

    const bsp::PhysAddr source = bsp::ptrToPhys(address) | dc::kLastTransfer;
    const auto length = static_cast<std::uint32_t>(words);
    if (bsp::XDcfg_Transfer(&dcfg, source, length, dc::kPcapAddress, length,
                            bsp::kDcfgNonSecurePcapWrite) != bsp::kDcfgSuccess)
        restartNow();
    waitForPcap(dc::kIntDmaDone, "DMA Done ! \n\r");
    waitForPcap(dc::kIntPcfgDone, "FPGA Done !\r\n");
    if ((bsp::XDcfg_IntrGetStatus(&dcfg) & dc::kIntErrors) != 0)
        restartNow();

    setLevelShifters(kLevelShiftersBoth);
    print_syncro("FPGA loaded, rc = %d\r\n", 0);
    print_syncro("write count %lu\r\n",
                 static_cast<unsigned long>(bsp::XDcfg_ReadReg(&dcfg, dc::kWriteCount)));
    print_syncro("read  count %lu\r\n",
                 static_cast<unsigned long>(bsp::XDcfg_ReadReg(&dcfg, dc::kReadCount)));
    return true;
}

}  // namespace pboot

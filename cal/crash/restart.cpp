// The restart: the board's reset circuit watches MIO 15, and a high level on it resets the card.
#include "bsp/cpu.h"
#include "bsp/reg.h"
#include "cal/crash/crash.h"
#include "cal/qspi/volume_table.h"
#include "soc_registers.h"

namespace {

constexpr std::uint32_t kResetPinBit = 1u << cal::cpudriver::soc::kResetPin;
constexpr const char* kRestrictedVolumes[] = {"flash0", "flash1"};

}  // namespace

extern "C" void restart(bool restrictWrites)
{
    namespace soc = cal::cpudriver::soc;
    if (restrictWrites)
        for (const char* volume : kRestrictedVolumes)
            restrictVolumeWriteAccess(volume);
    bsp::cpu::disableIrq();
    {
        soc::SlcrUnlocked slcr;
        bsp::setBits(soc::kGpioDirm0, kResetPinBit);
        bsp::setBits(soc::kGpioOen0, kResetPinBit);
        bsp::setBits(soc::kGpioData0, kResetPinBit);
        bsp::writeReg(soc::kMioPin15, soc::kMioPin15Gpio);
    }
    for (;;) {
        bsp::cpu::dataSyncBarrier();
        bsp::cpu::instructionSyncBarrier();
    }
}

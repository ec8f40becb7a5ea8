#include "bsp/devcfg.h"

namespace bsp {
namespace {

constexpr std::uint16_t kDevcfgDeviceId = 0;
constexpr XDcfg_Config kConfigs[] = {{kDevcfgDeviceId, kDevcfgBase}};

PhysAddr reg(const XDcfg* instance, PhysAddr offset)
{
    return instance->config.baseAddress + offset;
}

}  // namespace

const XDcfg_Config* XDcfg_LookupConfig(std::uint16_t deviceId)
{
    for (const XDcfg_Config& config : kConfigs)
        if (config.deviceId == deviceId)
            return &config;
    return nullptr;
}

int XDcfg_CfgInitialize(XDcfg* instance, const XDcfg_Config* config, PhysAddr effectiveAddress)
{
    if (instance == nullptr || config == nullptr)
        return kDcfgFailure;
    instance->config = *config;
    instance->config.baseAddress = effectiveAddress;
    // Mixed key-enable bits lock the block down: CTRL is only ever changed read-modify-write.
    setBits(reg(instance, devcfg::kCtrl), devcfg::kCtrlPcapPr | devcfg::kCtrlPcapMode);
    clearBits(reg(instance, devcfg::kMctrl), devcfg::kMctrlPcapLoopback);
    instance->ready = true;
    return kDcfgSuccess;
}

std::uint32_t XDcfg_IntrGetStatus(const XDcfg* instance)
{
    return readReg(reg(instance, devcfg::kIntStatus));
}

void XDcfg_IntrClear(const XDcfg* instance, std::uint32_t mask)
{
    writeReg(reg(instance, devcfg::kIntStatus), mask);
}

std::uint32_t XDcfg_GetStatusRegister(const XDcfg* instance)
{
    return readReg(reg(instance, devcfg::kStatus));
}

void XDcfg_SetStatusRegister(const XDcfg* instance, std::uint32_t value)
{
    writeReg(reg(instance, devcfg::kStatus), value);
}

std::uint32_t XDcfg_GetControlRegister(const XDcfg* instance)
{
    return readReg(reg(instance, devcfg::kCtrl));
}

void XDcfg_SetControlRegister(const XDcfg* instance, std::uint32_t value)
{
    writeReg(reg(instance, devcfg::kCtrl), value);
}

std::uint32_t XDcfg_ReadReg(const XDcfg* instance, PhysAddr offset)
{
    return readReg(reg(instance, offset));
}

int XDcfg_Transfer(const XDcfg* instance, PhysAddr source, std::uint32_t sourceWords,
                   PhysAddr destination, std::uint32_t destinationWords, std::uint32_t transferType)
{
    if (instance == nullptr || !instance->ready || transferType != kDcfgNonSecurePcapWrite ||
        destination != devcfg::kPcapAddress)
        return kDcfgFailure;
    if ((readReg(reg(instance, devcfg::kStatus)) & devcfg::kStatusQueueFull) != 0)
        return kDcfgBusy;
    // The destination length is written last: that write queues the command.
    writeReg(reg(instance, devcfg::kDmaSource), source);
    writeReg(reg(instance, devcfg::kDmaDestination), destination);
    writeReg(reg(instance, devcfg::kDmaSourceLength), sourceWords);
    writeReg(reg(instance, devcfg::kDmaDestinationLength), destinationWords);
    return kDcfgSuccess;
}

}  // namespace bsp

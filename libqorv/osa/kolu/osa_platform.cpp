// The platform registers that the system start-up reads, over the register seam.
#include "qorv/osa.h"

#include <bsp/reg.h>

#include <cstring>

namespace {

constexpr bsp::PhysAddr kSlcrIdCode = 0xF8000530;
constexpr bsp::PhysAddr kDevcfgStatus = 0xF8007014;
constexpr bsp::PhysAddr kPlTagStatus = 0x43C00000;
constexpr bsp::PhysAddr kPlTagData = 0x43C00004;

}  // namespace

std::uint32_t osa_idcode()
{
    return bsp::readReg(kSlcrIdCode);
}

std::uint32_t osa_devcfg_status()
{
    return bsp::readReg(kDevcfgStatus);
}

std::uint32_t osa_pltag_status()
{
    return bsp::readReg(kPlTagStatus);
}

std::uint32_t osa_pltag_data()
{
    return bsp::readReg(kPlTagData);
}

std::uint32_t osa_ocm_address(const void* p)
{
    return bsp::ptrToPhys(p);
}

void* osa_ocm_pointer(std::uint32_t address)
{
    return bsp::physToPtr(address);
}

void osa_ocm_write(std::uint32_t address, const void* data, unsigned n)
{
    std::memcpy(bsp::physToPtr(address), data, n);
}

#include "cal/i2c_bus.h"

#include "cal/kernel_services.h"

#include <stdexcept>

namespace cal {
namespace {

constexpr int kBusCount = 1;
std::unique_ptr<I2CBus> busTable[kBusCount];

}  // namespace

I2CBus::I2CBus(const char* mutexName)
{
    if (mutexCreate(&m_mutex, mutexName) != kCalOk)
        throw std::runtime_error("I2CBus: failed to create mutex");
}

I2CBus::~I2CBus()
{
    if (m_mutex != nullptr)
        mutexDelete(m_mutex);
}

// The kernel services already count a nested lock or an unlock that leaves an outer lock as
// success; a missing mutex or a call on core 1 comes back as a failure here.
void I2CBus::acquire()
{
    if (m_mutex == nullptr || mutexLockRaw(m_mutex) != kCalOk)
        throw std::runtime_error("I2CBus: failed to lock mutex");
}

void I2CBus::release()
{
    if (m_mutex == nullptr || mutexUnlockRaw(m_mutex) != kCalOk)
        throw std::runtime_error("I2CBus: failed to unlock mutex");
}

I2CBus* CalGetI2CBus(int index)
{
    if (index < 0 || index >= kBusCount)
        throw std::invalid_argument("Invalid I2CBus driver instance");
    I2CBus* bus = busTable[index].get();
    if (bus == nullptr || !bus->isReady())
        throw std::invalid_argument("Uninitialized I2CBus driver instance");
    return bus;
}

void CalSetI2CBus(int index, std::unique_ptr<I2CBus> bus)
{
    if (index < 0 || index >= kBusCount)
        throw std::invalid_argument("Invalid I2CBus driver instance");
    busTable[index] = std::move(bus);
}

}  // namespace cal

// The Ethernet PHY behind an Ethernet link: PhyLink finds the chip on the link's MDIO bus, has
// the registered factories make its driver, and maps the link's numbered parameters and
// diagnostics onto the driver. Every driver operation answers false when an MDIO access fails,
// and the drivers keep the abilities read by init and the power-down flag for later writes.
#pragma once

#include <cal/eth/eth_link.h>
#include <cal/link.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace cal {

namespace phy {

struct keys {
    enum event : std::uint32_t {};
    enum parameter : std::uint32_t {
        deviceInit = 0,
        selfTest = 1,
        cableTest = 2,
        control1Bit8 = 3,
        deviceReset = 5,
        firstAddress = 6,
        loopback = 7,
        ledMode = 8,
        advertisement = 9,
        autoNegotiation = 10,
        mdiMode = 11,
        powerDown = 12,
    };
    enum diagnostic : std::uint32_t {
        linkStatus = 0,
        speed = 1,
        duplex = 2,
        errorCount = 3,
        cableFaultDistance = 4,
        mdioAddress = 5,
        autoNegotiationState = 6,
    };
    using diagnostic_value = std::int32_t;
};

// Speed and duplex codes of IPhyDevice::setForcedMode.
enum SpeedCode : int {
    kSpeed1000 = 1,
    kSpeed100 = 2,
    kSpeed10 = 4,
};
enum DuplexCode : int {
    kDuplexFull = 1,
    kDuplexHalf = 2,
};

// Bits of IPhyDevice::setAdvertisement.
inline constexpr std::uint32_t kAdvertise1000 = 0x1;
inline constexpr std::uint32_t kAdvertise100 = 0x2;
inline constexpr std::uint32_t kAdvertise10 = 0x4;
inline constexpr std::uint32_t kAdvertiseFull = 0x1;
inline constexpr std::uint32_t kAdvertiseHalf = 0x2;

// Modes of IPhyDevice::setMdiMode.
enum MdiMode : std::uint32_t {
    kMdiAutomatic = 0,
    kMdiCrossed = 1,
    kMdiStraight = 2,
};

// Answers of IPhyDevice::getAutoNegotiationState.
enum AutoNegotiationState : int {
    kAutoNegotiationOff = 0,
    kAutoNegotiationRunning = 1,
    kAutoNegotiationPartnerNegotiated = 2,
    kAutoNegotiationParallelDetection = 3,  // a partner found at 100 or 10 Mbit/s half duplex
    kAutoNegotiationOther = 4,
};

// Flags of IPhyDevice::setLedMode: the steps to run, and the pin they set up (the lowest pin bit
// that is set wins).
inline constexpr std::uint32_t kLedStepMode = 1u << 0;
inline constexpr std::uint32_t kLedStepLedSetup = 1u << 1;
inline constexpr std::uint32_t kLedStepPinSetup = 1u << 2;
inline constexpr std::uint32_t kLedPin3 = 1u << 3;
inline constexpr std::uint32_t kLedPin4 = 1u << 4;
inline constexpr std::uint32_t kLedPin5 = 1u << 5;
inline constexpr std::uint32_t kLedPin6 = 1u << 6;

}  // namespace phy

// One PHY chip's driver. Operations a chip does not support answer false without touching the
// bus (setMdiMode on a chip without a choice answers true).
class IPhyDevice {
public:
    virtual ~IPhyDevice() = default;

    virtual bool init() = 0;
    virtual bool reset() = 0;
    virtual bool setForcedMode(int speed, int duplex) = 0;
    virtual bool getLinkStatus(bool* up) = 0;
    virtual bool getSpeed(int* mbits) = 0;
    virtual bool getDuplex(int* full) = 0;
    virtual bool startSelfTest() = 0;
    virtual bool readErrorCount(int* count) = 0;
    virtual bool startCableTest() = 0;
    // False until the test has ended; `passed` is false when the test itself failed.
    virtual bool getCableTestResult(bool* passed) = 0;
    virtual bool setLoopback(bool on) = 0;
    // After a cable test: metres to the nearest reflection, negated when the chip gives signs;
    // left as it was when there is none.
    virtual bool getCableFaultDistance(int* distance) = 0;
    virtual bool setControl1Bit8(bool on) = 0;
    virtual bool setLedMode(std::uint32_t flags) = 0;
    virtual bool setAdvertisement(std::uint32_t speeds, std::uint32_t duplexes) = 0;
    virtual bool setMdiMode(std::uint32_t mode) = 0;
    virtual bool restartAutoNegotiation() = 0;
    virtual bool setPowerDown(bool on) = 0;
    virtual bool getAutoNegotiationState(int* state) = 0;
};

// Makes the driver of the chip at `address` from its two identifier words; empty when the chip
// is not the factory's own.
using PhyDeviceFactory = std::function<std::unique_ptr<IPhyDevice>(
    std::shared_ptr<IPhyAccess> access, unsigned long address, std::uint16_t id1,
    std::uint16_t id2)>;

// The factories PhyLink::open offers a chip to, in order; filled before the first task with the
// TI and then the Micrel factory.
std::vector<PhyDeviceFactory>& phyDeviceFactories();

class TIPhyDeviceFactory {
public:
    static std::unique_ptr<IPhyDevice> create(std::shared_ptr<IPhyAccess> access,
                                              unsigned long address, std::uint16_t id1,
                                              std::uint16_t id2);
};

class MicPhyDeviceFactory {
public:
    static std::unique_ptr<IPhyDevice> create(std::shared_ptr<IPhyAccess> access,
                                              unsigned long address, std::uint16_t id1,
                                              std::uint16_t id2);
};

// What a PHY link keeps beyond its driver; nothing yet.
class PhyStorage {
public:
    virtual ~PhyStorage() = default;
};

// Used from the networking task only: no lock of its own.
class PhyLink : public ICalExtendedLink<phy::keys> {
public:
    static constexpr std::uint32_t kDefaultFirstAddress = 1;
    static constexpr std::uint32_t kLastAddress = 31;

    explicit PhyLink(std::shared_ptr<IPhyAccess> access);
    ~PhyLink() override;

    PhyLink(const PhyLink&) = delete;
    PhyLink& operator=(const PhyLink&) = delete;

    // Probes from the first address up to 31 and stops at the first chip that answers: true
    // when a factory made its driver, which replaces the current one either way.
    bool open() override;
    bool close() override;

    int start() override;
    int stop() override;
    int suspend() override;
    int resume() override;
    int refresh() override;
    int service() override;

    bool setParameter(Parameter key, std::uint32_t value) override;
    bool getParameter(Parameter key, std::uint32_t* value) override;
    bool getDiagnostic(Diagnostic key, DiagnosticValue* value) override;

private:
    PhyStorage m_storage;
    std::unique_ptr<IPhyDevice> m_device;
    std::shared_ptr<IPhyAccess> m_access;
    std::uint32_t m_firstAddress = kDefaultFirstAddress;
    std::uint32_t m_address = 0;
};

}  // namespace cal

// What every Ethernet PHY of the card shares: the Clause 22 registers 0 to 6 (control, status,
// the two identifier words, advertisement, link partner ability, expansion) and the link to a
// partner at the other end of the cable. The chips differ in their vendor registers, which the
// two personalities (TiPhy, MicrelPhy) add.
//
// Time is the model clock. A reset (control bit 15) sets every register to its power-on value at
// once and reads back set until kResetNs has passed; writes meanwhile are lost. Auto-negotiation
// starts at power-on, after a reset, on a restart (control bit 9) and whenever the cable or the
// partner changes, and resolves kAutoNegotiationNs later to the best mode both ends advertise. A
// partner that does not negotiate is found by parallel detection at its speed and half duplex.
// With auto-negotiation off the link comes up kForcedLinkNs after the mode was set, when the
// partner can run that speed. The link status bit latches low, as the standard asks: a drop
// shows in the next read of the status even when the link is back. Read-only bits ignore
// writes; a register the chip does not have stops the run.
#pragma once

#include <cstdint>

#include "mdio.h"
#include "sim/model_clock.h"

namespace sim {

// Link modes: a partner's abilities, and the one mode of a link that is up.
enum PhyMode : std::uint32_t {
    kPhy10Half = 1u << 0,
    kPhy10Full = 1u << 1,
    kPhy100Half = 1u << 2,
    kPhy100Full = 1u << 3,
    kPhy1000Half = 1u << 4,
    kPhy1000Full = 1u << 5,
};

struct LinkPartner {
    // False: the partner's speed and duplex are forced to the one mode in `modes`.
    bool autoNegotiates = true;
    std::uint32_t modes = kPhy100Full;
};

class Clause22Phy : public MdioDevice {
public:
    static constexpr clock::Nanos kResetNs = 1000000;
    static constexpr clock::Nanos kAutoNegotiationNs = 1500000000;
    static constexpr clock::Nanos kForcedLinkNs = 200000000;

    // Standard register numbers.
    static constexpr std::uint32_t kControl = 0;
    static constexpr std::uint32_t kStatus = 1;
    static constexpr std::uint32_t kId1 = 2;
    static constexpr std::uint32_t kId2 = 3;
    static constexpr std::uint32_t kAdvertisement = 4;
    static constexpr std::uint32_t kPartnerAbility = 5;
    static constexpr std::uint32_t kExpansion = 6;

    // Control bits.
    static constexpr std::uint16_t kControlReset = 1u << 15;
    static constexpr std::uint16_t kControlLoopback = 1u << 14;
    static constexpr std::uint16_t kControlSpeed100 = 1u << 13;
    static constexpr std::uint16_t kControlAutoNegotiation = 1u << 12;
    static constexpr std::uint16_t kControlPowerDown = 1u << 11;
    static constexpr std::uint16_t kControlIsolate = 1u << 10;
    static constexpr std::uint16_t kControlRestart = 1u << 9;
    static constexpr std::uint16_t kControlFullDuplex = 1u << 8;
    static constexpr std::uint16_t kControlSpeed1000 = 1u << 6;

    // Status bits.
    static constexpr std::uint16_t kStatusAutoNegotiationComplete = 1u << 5;
    static constexpr std::uint16_t kStatusLink = 1u << 2;

    // What tells one chip from another in the standard registers.
    struct Identity {
        const char* name;
        std::uint16_t id1;
        std::uint16_t id2;
        std::uint16_t status;   // the status register's fixed ability bits
        std::uint16_t control;  // the control register at power-on
        // Control bits a write may set (besides reset and restart, which act).
        std::uint16_t controlWritable;
    };

    std::uint16_t read(std::uint32_t reg) final;
    void write(std::uint32_t reg, std::uint16_t value) final;

    // Power-on, as construction is: every register at its power-on value, auto-negotiation
    // started. The cable and the partner belong to the world outside and stay as they are.
    void reset();

    // The cable: plugged into a live partner, or not.
    void setLink(bool connected);
    void setLinkPartner(const LinkPartner& partner);

    bool linkUp();
    // The mode of the link while it is up (one PhyMode), else 0.
    std::uint32_t linkMode();
    bool loopback() const { return (m_control & kControlLoopback) != 0; }
    bool isolated() const { return (m_control & kControlIsolate) != 0; }
    bool poweredDown() const { return (m_control & kControlPowerDown) != 0; }

protected:
    explicit Clause22Phy(const Identity& identity);

    // The chip's own registers; false when `reg` is not one of them.
    virtual bool readVendor(std::uint32_t reg, std::uint16_t& value) = 0;
    virtual bool writeVendor(std::uint32_t reg, std::uint16_t value) = 0;
    virtual bool hasVendorRegister(std::uint32_t reg) const = 0;
    // Vendor registers to their power-on values.
    virtual void resetVendor() = 0;
    // Modes the chip advertises beyond the advertisement register (a gigabit chip's 1000BASE-T
    // control register).
    virtual std::uint32_t extraAdvertisedModes() const { return 0; }
    // The partner's abilities that the vendor registers show once the link is up.
    virtual void partnerResolved(const LinkPartner&, bool /*negotiated*/) {}

    const char* name() const { return m_identity.name; }
    // Register reset from a vendor register: like control bit 15.
    void softReset();
    bool resetting();
    // Drops the link and starts to bring it up again, as a digital restart does.
    void restartLink();
    // Brings the time-driven state up to the model clock.
    void catchUp();
    bool autoNegotiationComplete() const { return m_autoNegotiationComplete; }
    std::uint32_t currentMode() const { return m_linkMode; }
    const LinkPartner& partner() const { return m_partner; }
    [[noreturn]] void unknownRegister(const char* access, std::uint32_t reg) const;

private:
    void resetRegisters();
    void startTraining(clock::Nanos at);
    void dropLink();
    void resolve();
    std::uint32_t advertisedModes() const;
    std::uint32_t forcedMode() const;
    void writeControl(std::uint16_t value);

    const Identity m_identity;
    std::uint16_t m_control = 0;
    std::uint16_t m_advertisement = 0;
    std::uint16_t m_partnerAbility = 0;
    std::uint16_t m_expansion = 0;

    bool m_cable = true;
    LinkPartner m_partner;
    bool m_resetting = false;
    clock::Nanos m_resetDoneAt = 0;
    bool m_training = false;
    clock::Nanos m_trainingDoneAt = 0;
    std::uint32_t m_linkMode = 0;
    bool m_autoNegotiationComplete = false;
    bool m_linkLatchedDown = false;
    bool m_pageReceived = false;
};

}  // namespace sim

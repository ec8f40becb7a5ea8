// Model of one SPI NOR flash chip behind the QSPI controller, per family: its JEDEC id, status
// and configuration registers with their quad-enable and protect bits, the write-enable latch
// (every program, erase and register write needs its own, and the chip clears it when done), the
// busy time during which only status reads are obeyed, page programs that wrap inside their
// 256-byte page and only clear bits, erases to 0xFF, the extended address register of the 32 MiB
// parts. Every program and erase is one counted write of the run: a power cut during it tears it
// (a random subset of the bits it would change has changed) and ends the run.
#pragma once

#include "sim/model_memory.h"

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

namespace sim {

enum class NorFamily : std::uint8_t { Winbond, Issi, Macronix, Manufacturer01 };

struct NorPart {
    const char* name;  // as card.json names it
    NorFamily family;
    std::uint8_t id[3];      // manufacturer, memory type, capacity code
    std::uint32_t capacity;  // bytes
};

// The parts a card can carry; null for a name that is none of them.
const NorPart* norPartByName(std::string_view name);

class NorFlash {
public:
    static constexpr std::uint32_t kPageSize = 256;
    static constexpr std::uint32_t kSectorSize = 0x1000;
    static constexpr std::uint32_t kBlockSize = 0x10000;
    static constexpr std::uint64_t kPageProgramNs = 400000;
    static constexpr std::uint64_t kSectorEraseNs = 45000000;
    static constexpr std::uint64_t kBlockEraseNs = 150000000;
    static constexpr std::uint64_t kRegisterWriteNs = 5000000;
    static constexpr std::uint8_t kBlank = 0xFF;

    // Status register 1, common to every family.
    static constexpr std::uint8_t kStatusBusy = 1u << 0;
    static constexpr std::uint8_t kStatusWriteEnabled = 1u << 1;

    explicit NorFlash(const char* label);

    // Fits the chip as `part`, blank, with its registers at their factory values.
    void fit(const NorPart& part);
    const NorPart& part() const { return *m_part; }

    // The backing store: `load` replaces the content (a short image leaves the rest blank);
    // `onStore` sees every changed range as soon as the cells have changed.
    void load(std::span<const std::uint8_t> image);
    void onStore(
        std::function<void(std::uint32_t offset, const std::uint8_t* bytes, std::uint32_t length)>
            store);
    // Power-up: cells and non-volatile register bits stay; the latch, the extended address and a
    // running operation go.
    void reset();

    // The bus side, driven by the controller: chip select falling, one byte each way, rising.
    void select();
    std::uint8_t exchange(std::uint8_t mosi);
    void deselect();

    // Inspection for tests and the card tools.
    const ModelBytes& content() const { return m_cells; }
    ModelBytes& cells() { return m_cells; }
    bool busy() const;
    std::uint8_t status1() const;
    std::uint8_t status2() const { return m_status2; }
    std::uint8_t status3() const { return m_status3; }
    std::uint8_t configuration() const { return m_config; }
    std::uint8_t extendedAddress() const { return m_ear; }
    // Opcodes the chip obeyed, in order, and those it ignored because it was busy.
    const std::vector<std::uint8_t>& commands() const { return m_commands; }
    void clearCommands() { m_commands.clear(); }
    std::uint32_t ignoredWhileBusy() const { return m_ignoredWhileBusy; }
    // Programs and erases refused for a missing latch or set protect bits.
    std::uint32_t refused() const { return m_refused; }
    // When the operation last started (virtual time) and how long it kept the chip busy.
    std::uint64_t lastOperationStart() const { return m_operationStart; }
    std::uint64_t lastOperationNs() const { return m_operationNs; }

    // Register values as a chip might come from the factory or an earlier owner.
    void setRegisters(std::uint8_t status1, std::uint8_t status2, std::uint8_t status3OrConfig);
    // Faults of a worn or broken chip: write enable never sets the latch; the next program or
    // erase finishes with the latch still set; the next program or erase fails (the chip's own
    // fail flags: Macronix security register, manufacturer 0x01 status bits).
    void setWriteEnableIgnored(bool ignored) { m_wrenIgnored = ignored; }
    void keepLatchAfterNextOperation() { m_keepLatch = true; }
    void failNextOperation() { m_failNext = true; }

private:
    enum class Command : std::uint8_t {
        None,
        Ignored,
        Identify,
        ReadRegister,
        WriteRegister,
        Read,
        Program,
        Erase,
        Simple
    };

    void begin(std::uint8_t opcode);
    std::uint8_t addressBytes() const { return 3; }
    std::uint32_t readDataStart() const;
    std::uint32_t fullAddress() const;
    std::uint8_t registerValue(std::uint8_t opcode) const;
    void finish();
    void writeRegisters();
    void startOperation(std::uint64_t duration);
    bool mayModify();
    void program();
    void erase(std::uint32_t start, std::uint32_t length);
    void store(std::uint32_t start, std::uint32_t length);
    bool quadEnabled() const;
    bool protectedBySomething() const;
    bool hasExtendedAddress() const { return m_part->capacity > (1u << 24); }

    const char* m_label;
    const NorPart* m_part;
    ModelBytes m_cells;

    // Registers; WIP and WEL of status 1 are kept apart.
    std::uint8_t m_status1 = 0;
    std::uint8_t m_status2 = 0;
    std::uint8_t m_status3 = 0;
    std::uint8_t m_config = 0;
    std::uint8_t m_security = 0;
    std::uint8_t m_ear = 0;
    bool m_latch = false;
    bool m_errorHold = false;  // manufacturer 0x01: busy until a clear-status command
    std::uint64_t m_busyUntil = 0;

    // The command of the present chip select.
    bool m_selected = false;
    Command m_command = Command::None;
    std::uint8_t m_opcode = 0;
    std::uint32_t m_index = 0;
    std::uint32_t m_address = 0;
    std::vector<std::uint8_t> m_data;

    std::vector<std::uint8_t> m_commands;
    std::uint32_t m_ignoredWhileBusy = 0;
    std::uint32_t m_refused = 0;
    std::uint64_t m_operationStart = 0;
    std::uint64_t m_operationNs = 0;
    bool m_wrenIgnored = false;
    bool m_keepLatch = false;
    bool m_failNext = false;
    std::function<void(std::uint32_t, const std::uint8_t*, std::uint32_t)> m_store;
};

}  // namespace sim

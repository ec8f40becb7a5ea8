// The device-configuration block at 0xF8007000 and the programmable logic behind its PCAP, as
// strict as the silicon: the logic takes a bitstream only after a clear, through open level
// shifters, and only a stream with the sync word reaches DONE and the run report.
//
// Registers: CTRL with the bits that LOCK freezes, INT_STS (write 1 to clear), INT_MASK, STATUS,
// the DMA command registers, UNLOCK (a wrong value shuts the block until reset), MCTRL and the
// DMA word counts (0x88 written, 0x8C read, since power-on).
//
// The logic. PROG_B (CTRL bit 30) low clears it: PCFG_INIT (STATUS bit 4) falls kInitFallNs later
// and stays low while PROG_B is low; kHousekeepingNs after PROG_B rises again, PCFG_INIT rises and
// the blank logic waits for a stream. Power-on reset leaves PROG_B low, so the logic starts held in
// clear. Each edge of PCFG_INIT sets its INT_STS bit (0 fell, 1 rose).
//
// A DMA command. The write of the destination length queues what the source, destination and
// source-length registers hold; up to kQueueDepth commands wait, and they run one after another,
// one 32-bit word per PCAP clock (100 MHz). Only PCAP writes are carried: the destination is
// 0xFFFFFFFF, the source lies in card memory with bit 0 marking the last command of a stream, and
// the destination length is 0 or the source length. Every command that completes sets DMA_DONE
// (INT_STS bit 13) and counts in STATUS 29:28 until acknowledged by writing those bits; the last
// one also sets D_P_DONE (bit 12) and ends the stream.
//
// Refusals, as the silicon reports them: a command that starts while the logic is not waiting for
// a stream (PCFG_INIT low, or a stream already taken since the last clear) sets DMA_CMD_ERR (bit
// 15) and moves nothing; so does a source length of 0 or a reserved source flag (bits 1:0 = 1x). A
// command beyond a full queue sets DMA_Q_OV (bit 14), a destination length that fits neither form
// P2D_LEN_ERR (bit 11); all of them lie in the driver's error mask 0x74C840. What this model does
// not carry (read-back, memory-to-memory DMA, the ICAP, loopback) stops the run.
//
// DONE. The logic takes a stream only when it carries the sync word 0xAA995566 as an aligned
// 32-bit word in memory (bytes 66 55 99 AA) and the level shifters (SLCR LVL_SHFTR_EN) are 0xA or
// 0xF when it ends; PCFG_DONE (INT_STS bit 2) then rises kStartupNs after D_P_DONE and the
// hexadecimal SHA-256 of the stream's bytes joins the run's `bitstreams`. A stream without them is
// received and ignored: no DONE, and the logic needs a new clear. PROG_B low during a stream drops
// it.
//
// Time. The model keeps no events: each access first catches up, in order, with every edge,
// completion and DONE that fell due since the last one, so its work is done in the accessing task
// and never in an interrupt. A command's words are taken from memory then, as late as possible: a
// buffer must stay untouched until the software has seen DMA done. The model drives no interrupt
// line; the product polls INT_STS.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

#include "sim/model.h"
#include "sim/model_clock.h"

namespace sim {

class Devcfg final : public Model {
public:
    static constexpr std::uint32_t kBase = 0xF8007000;
    static constexpr std::uint32_t kStatusJtagDisabled = 1u << 1;  // EFUSE_JTAG_DIS
    static constexpr std::uint32_t kStatusPcfgInit = 1u << 4;
    static constexpr std::uint32_t kCtrlProgB = 1u << 30;

    static constexpr std::uint32_t kIntInitFell = 1u << 0;
    static constexpr std::uint32_t kIntInitRose = 1u << 1;
    static constexpr std::uint32_t kIntPcfgDone = 1u << 2;
    static constexpr std::uint32_t kIntLengthError = 1u << 11;
    static constexpr std::uint32_t kIntDmaPcapDone = 1u << 12;
    static constexpr std::uint32_t kIntDmaDone = 1u << 13;
    static constexpr std::uint32_t kIntQueueOverflow = 1u << 14;
    static constexpr std::uint32_t kIntCommandError = 1u << 15;

    static constexpr std::uint32_t kPcapAddress = 0xFFFFFFFF;
    static constexpr std::uint32_t kSyncWord = 0xAA995566;
    static constexpr std::uint32_t kQueueDepth = 4;
    static constexpr clock::Nanos kNanosPerWord = 10;  // 32 bits per PCAP clock at 100 MHz
    static constexpr clock::Nanos kInitFallNs = 500;
    static constexpr clock::Nanos kHousekeepingNs = 1000000;
    static constexpr clock::Nanos kStartupNs = 2000;

    Devcfg();
    ~Devcfg() override;
    std::uint32_t read(std::uint32_t offset) override;
    void write(std::uint32_t offset, std::uint32_t value) override;
    void reset() override;

    // The eFuse survives reset: it is the card's, not a register state.
    void setJtagDisabled(bool disabled) { m_jtagDisabled = disabled; }
    // The system-level control registers, for the level shifters between processor and logic.
    void wireSlcr(std::function<std::uint32_t(std::uint32_t offset)> slcrValue)
    {
        m_slcr = std::move(slcrValue);
    }

    // Whether the logic holds a configuration (it reached DONE since its last clear).
    bool configured()
    {
        advance();
        return m_logic == Logic::Configured;
    }

private:
    enum class Logic { Clearing, Waiting, Receiving, Ignoring, Configured };

    struct Command {
        std::uint32_t source;  // with its flag bits
        std::uint32_t words;
    };

    class StreamDigest;

    std::uint32_t frozenCtrlBits() const;
    std::uint32_t status() const;
    // Brings the block and the logic up to the present: every edge, completion and DONE that
    // fell due since the last access, in the order of their times.
    void advance();
    void writeCtrl(std::uint32_t value);
    void progBFalls(clock::Nanos now);
    void progBRises(clock::Nanos now);
    void initFalls();
    void initRises();
    void queueCommand(std::uint32_t destinationLength, clock::Nanos now);
    void startNextCommand(clock::Nanos at);
    void completeCommand(clock::Nanos at);
    void endStream(bool taken, clock::Nanos at);
    void logicDone();

    bool m_jtagDisabled = false;
    bool m_shut = false;
    std::uint32_t m_ctrl = 0;
    std::uint32_t m_lock = 0;
    std::uint32_t m_intStatus = 0;
    std::uint32_t m_intMask = 0;
    std::uint32_t m_dmaSource = 0;
    std::uint32_t m_dmaDestination = 0;
    std::uint32_t m_sourceLength = 0;
    std::uint32_t m_mctrl = 0;
    std::uint32_t m_doneCount = 0;  // STATUS 29:28, saturating
    std::uint32_t m_readWords = 0;
    std::uint32_t m_writtenWords = 0;

    Logic m_logic = Logic::Clearing;
    bool m_init = false;
    bool m_syncSeen = false;
    std::unique_ptr<StreamDigest> m_digest;

    std::array<Command, kQueueDepth> m_queue{};  // a ring; its first command is the running one
    std::uint32_t m_queueFirst = 0;
    std::uint32_t m_queued = 0;
    // When the next of each change falls due; kNever while none is on its way.
    static constexpr clock::Nanos kNever = ~clock::Nanos{0};
    clock::Nanos m_initFallAt = kNever;
    clock::Nanos m_initRiseAt = kNever;
    clock::Nanos m_commandEndsAt = kNever;
    clock::Nanos m_doneAt = kNever;
    std::array<std::uint8_t, 32> m_streamSha256{};  // of the stream that reaches DONE at m_doneAt

    std::function<std::uint32_t(std::uint32_t)> m_slcr;
};

}  // namespace sim

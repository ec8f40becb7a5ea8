/*
 * Keeps the controller's registers and checks the order in which a driver uses them, without
 * modelling any cache contents. Maintenance by address and syncs finish at once and are only
 * counted, while an operation by way stays busy for a time on the model clock. Writes that break
 * the rules, such as changing the configuration while the cache is enabled or starting work during
 * a way operation, go to fault().
 */
#include "l2_cache.h"

#include <cinttypes>

#include "sim/fault.h"

namespace sim {
namespace {

constexpr std::uint32_t kBase = 0xF8F02000;
constexpr std::uint32_t kSize = 0x1000;

constexpr std::uint32_t kCacheId = 0x000;
constexpr std::uint32_t kCacheType = 0x004;
constexpr std::uint32_t kControl = 0x100;
constexpr std::uint32_t kAuxControl = 0x104;
constexpr std::uint32_t kTagLatency = 0x108;
constexpr std::uint32_t kDataLatency = 0x10C;
constexpr std::uint32_t kSync = 0x730;
constexpr std::uint32_t kSyncUnused = 0x740;  // drains the buffers like sync
constexpr std::uint32_t kInvalidateByAddress = 0x770;
constexpr std::uint32_t kInvalidateByWay = 0x77C;
constexpr std::uint32_t kCleanByAddress = 0x7B0;
constexpr std::uint32_t kCleanByWay = 0x7BC;
constexpr std::uint32_t kFlushByAddress = 0x7F0;
constexpr std::uint32_t kFlushByWay = 0x7FC;
constexpr std::uint32_t kPrefetchControl = 0xF60;
constexpr std::uint32_t kPowerControl = 0xF80;

constexpr std::uint32_t kCacheIdValue = 0x410000C8;    // PL310 r3p2
constexpr std::uint32_t kCacheTypeValue = 0x9E300300;  // 8 ways, 32-byte lines, 64 KiB way size
constexpr std::uint32_t kAuxControlReset = 0x02060000;
constexpr std::uint32_t kLatencyReset = 0x00000777;
constexpr std::uint32_t kEnable = 1u << 0;

}  // namespace

L2Cache::L2Cache()
    : Model("L2 cache controller", kBase, kSize)
{
    reset();
}

void L2Cache::reset()
{
    m_control = 0;
    m_auxControl = kAuxControlReset;
    m_tagLatency = kLatencyReset;
    m_dataLatency = kLatencyReset;
    m_prefetch = 0;
    m_power = 0;
    m_wayOffset = 0;
    // An empty mask means that no way operation is running, whatever m_wayDone holds.
    m_wayMask = 0;
    m_wayDone = 0;
    m_syncs = 0;
    m_lineOperations = 0;
    m_wayOperations = 0;
}

bool L2Cache::wayOperationBusy() const
{
    // Nothing clears the mask when the time is up; the operation simply stops counting as busy
    // once the clock reaches m_wayDone.
    return m_wayMask != 0 && clock::now() < m_wayDone;
}

void L2Cache::requireIdle(std::uint32_t offset) const
{
    if (wayOperationBusy())
        fault("write of 0x%08" PRIX32 " while the way operation at 0x%08" PRIX32
              " is still running",
              kBase + offset, kBase + m_wayOffset);
}

void L2Cache::startWayOperation(std::uint32_t offset, std::uint32_t ways)
{
    requireIdle(offset);
    if ((ways & ~kAllWays) != 0)
        fault("write of 0x%08" PRIX32 " to 0x%08" PRIX32 ": the cache has %" PRIu32 " ways", ways,
              kBase + offset, kWays);
    std::uint32_t count = 0;
    // Each round removes the lowest set bit, so the loop runs once for each selected way. A mask
    // of 0x05 takes two rounds and keeps the controller busy for 2 * kWayTime; a mask of 0 is
    // counted as an operation but is not busy.
    for (std::uint32_t w = ways; w != 0; w &= w - 1)
        ++count;
    m_wayOffset = offset;
    m_wayMask = ways;
    m_wayDone = clock::now() + count * kWayTime;
    ++m_wayOperations;
}

std::uint32_t L2Cache::read(std::uint32_t offset)
{
    auto wayBits = [&](std::uint32_t op) {
        // A driver polls the register it wrote: it reads the full mask until the whole operation
        // ends and then 0, with no bits dropping out way by way. The other way registers read 0
        // meanwhile.
        return m_wayOffset == op && wayOperationBusy() ? m_wayMask : 0;
    };
    switch (offset) {
    case kCacheId:
        return kCacheIdValue;
    case kCacheType:
        return kCacheTypeValue;
    case kControl:
        return m_control;
    case kAuxControl:
        return m_auxControl;
    case kTagLatency:
        return m_tagLatency;
    case kDataLatency:
        return m_dataLatency;
    case kSync:
    case kSyncUnused:
        return 0;
    case kInvalidateByWay:
    case kCleanByWay:
    case kFlushByWay:
        return wayBits(offset);
    case kPrefetchControl:
        return m_prefetch;
    case kPowerControl:
        return m_power;
    // The by-address registers can only be written, so reading one ends here as well.
    default:
        unknown("read", offset);
    }
}

void L2Cache::write(std::uint32_t offset, std::uint32_t value)
{
    // Guards the registers that may change only with the cache off: auxiliary control, both
    // latencies and prefetch. A driver has to set them before it enables the cache.
    auto whileOff = [&](std::uint32_t& reg) {
        if (enabled())
            fault("write of 0x%08" PRIX32 " to 0x%08" PRIX32 " while the L2 cache is enabled",
                  value, kBase + offset);
        reg = value;
    };
    switch (offset) {
    case kControl:
        // The cache can be neither enabled nor disabled during a way operation, so a driver must
        // first poll its register down to 0. Only the enable bit is kept.
        requireIdle(offset);
        m_control = value & kEnable;
        return;
    case kAuxControl:
        whileOff(m_auxControl);
        return;
    case kTagLatency:
        whileOff(m_tagLatency);
        return;
    case kDataLatency:
        whileOff(m_dataLatency);
        return;
    case kSync:
    case kSyncUnused:
        requireIdle(offset);
        ++m_syncs;
        return;
    case kInvalidateByAddress:
    case kCleanByAddress:
    case kFlushByAddress:
        requireIdle(offset);
        // The address written is ignored.
        ++m_lineOperations;
        return;
    case kInvalidateByWay:
    case kCleanByWay:
    case kFlushByWay:
        startWayOperation(offset, value);
        return;
    case kPrefetchControl:
        whileOff(m_prefetch);
        return;
    case kPowerControl:
        // Accepted at any time, with the cache on or a way operation running.
        m_power = value;
        return;
    default:
        unknown("write", offset);
    }
}

}  // namespace sim

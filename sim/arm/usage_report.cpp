// What a run of the QEMU image asked of its memory: the heap's highest break and each task's
// deepest stack use against its size, kept in usage.json of the card directory for ./run bench.
// Sampled from the kernel tick, outside card time: the break at every tick, the stacks every
// 50 ticks, when the file is rewritten if a figure grew. So the file holds the run's figures
// however the run ends (a power cut, a hand-off), less what only the last 50 ms showed. A task
// keeps the deepest use it showed, also after it was deleted; tasks are told apart by name.
#include "usage_report.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>

#include "card_file.h"
#include "rtos/kernel.h"

extern "C" {
extern char _heap_start[];
extern char _heap_end[];
void* _sbrk(std::ptrdiff_t increment);  // the runtime's own system call: 0 reads the break
}

namespace sim::usage {
namespace {

constexpr const char* kFile = "usage.json";
constexpr std::uint32_t kFileBytes = 8192;
constexpr std::uint8_t kPad = ' ';  // JSON allows trailing blanks
constexpr std::uint32_t kTicksPerStackScan = 50;
constexpr std::size_t kTasks = 48;
constexpr std::size_t kNameBytes = 33;

struct TaskUsage {
    char name[kNameBytes] = {};
    std::uint32_t usedBytes = 0;
    std::uint32_t sizeBytes = 0;
};

std::array<TaskUsage, kTasks> g_tasks;
std::size_t g_taskCount = 0;
std::uint32_t g_heapPeak = 0;
std::uint32_t g_ticks = 0;
bool g_changed = false;

TaskUsage* entryFor(const char* name)
{
    for (std::size_t i = 0; i < g_taskCount; ++i)
        if (std::strncmp(g_tasks[i].name, name, kNameBytes - 1) == 0)
            return &g_tasks[i];
    if (g_taskCount == kTasks)
        return nullptr;
    TaskUsage& fresh = g_tasks[g_taskCount++];
    std::strncpy(fresh.name, name, kNameBytes - 1);
    return &fresh;
}

void scanStacks()
{
    const rtos::KernelState& kernel = rtos::state();
    std::uint32_t walked = 0;
    for (const rtos::Tcb* tcb = kernel.debugList; tcb != nullptr && walked < kernel.taskCount;
         tcb = tcb->debugNext, ++walked) {
        TaskUsage* usage = entryFor(tcb->name != nullptr ? tcb->name : "");
        if (usage == nullptr)
            continue;
        const std::uint32_t used = rtos::taskStackHighWater(*tcb) * sizeof(rtos::StackWord);
        const std::uint32_t size = tcb->stackSizeWords * sizeof(rtos::StackWord);
        if (used > usage->usedBytes || size != usage->sizeBytes) {
            usage->usedBytes = std::max(used, usage->usedBytes);
            usage->sizeBytes = size;
            g_changed = true;
        }
    }
}

char g_text[kFileBytes];
CardFile* g_file = nullptr;

// The record is put together without printf: this runs on the interrupt stack, which has no
// room for the runtime's formatter.
class Text {
public:
    void put(const char* text)
    {
        while (*text != '\0' && m_at < sizeof g_text)
            g_text[m_at++] = *text++;
        m_overflow = m_overflow || *text != '\0';
    }
    void put(unsigned long value)
    {
        char digits[12];
        char* at = digits + sizeof digits;
        *--at = '\0';
        do {
            *--at = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0);
        put(at);
    }
    std::size_t size() const { return m_at; }
    bool complete() const { return !m_overflow; }

private:
    std::size_t m_at = 0;
    bool m_overflow = false;
};

void write()
{
    if (g_file == nullptr || !g_file->isOpen())
        return;
    Text text;
    text.put("{\"heap_peak\": ");
    text.put(static_cast<unsigned long>(g_heapPeak));
    text.put(", \"heap_size\": ");
    text.put(static_cast<unsigned long>(_heap_end - _heap_start));
    text.put(", \"stacks\": [");
    for (std::size_t i = 0; i < g_taskCount; ++i) {
        text.put(i == 0 ? "{\"name\": \"" : ", {\"name\": \"");
        text.put(g_tasks[i].name);
        text.put("\", \"used\": ");
        text.put(static_cast<unsigned long>(g_tasks[i].usedBytes));
        text.put(", \"size\": ");
        text.put(static_cast<unsigned long>(g_tasks[i].sizeBytes));
        text.put("}");
    }
    text.put("]}\n");
    if (!text.complete())
        return;  // more than the file holds: the last complete record stays
    std::fill(g_text + text.size(), g_text + sizeof g_text, static_cast<char>(kPad));
    g_file->store(0, reinterpret_cast<const std::uint8_t*>(g_text), kFileBytes);
}

}  // namespace

void open()
{
    static CardFile file(kFile, kFileBytes, kPad);
    g_file = &file;
}

void sample()
{
    // The break only grows while the heap does; newlib gives memory back only at its top.
    const auto heapBreak = static_cast<char*>(_sbrk(0));
    const auto heapUsed = static_cast<std::uint32_t>(heapBreak - _heap_start);
    if (heapUsed > g_heapPeak) {
        g_heapPeak = heapUsed;
        g_changed = true;
    }
    if (++g_ticks % kTicksPerStackScan != 0)
        return;
    scanStacks();
    if (g_changed)
        write();
    g_changed = false;
}

}  // namespace sim::usage

// The kernel's page of the crash dump. The structures may be damaged, so every pointer is checked
// against printable memory before it is followed, and a name is printed only when its terminator
// lies inside that memory too.
#include "cal/kernel_debug_info.h"

#include <cstddef>
#include <iterator>

#include "bsp/address_map.h"
#include "bsp/cpu.h"
#include "cal/crash/exit_info_printer.h"
#include "cal/crash/interrupt_stacks.h"
#include "memory_map.h"
#include "rtos/kernel.h"

// The runtime library's heap break; strict C++ modes leave it out of <unistd.h>.
extern "C" void* sbrk(std::ptrdiff_t increment);

namespace cal::kernel {
namespace {

using cpudriver::ExitInfoPrinter;

constexpr std::uint32_t kStackFill = 0xCCCCCCCC;
constexpr std::uint32_t kMaxStackWords = 512;
constexpr std::uint64_t kHeapRegionBytes = 20u * 1024 * 1024;
constexpr std::uint32_t kWordBytes = sizeof(std::uint32_t);

const char* const kStateNames[] = {"RDY",  "DLY",      "PEND",      "PEND_TIMEOUT",
                                   "SUSP", "DLY_SUSP", "PEND_SUSP", "PEND_TIMEOUT_SUSP"};
constexpr std::uint8_t kDeletedState = 255;
const char* const kPendNames[] = {"NOTHING", "FLAG", "TASK_Q",   "MULTI",   "MUTEX",
                                  "Q",       "SEM",  "TASK_SEM", "COND_VAR"};
constexpr const char* kUnknownName = "unknowm";

// Where the end of readable memory lies: program memory up to the end of the heap (or the
// runtime's break when that lies further), and on-chip memory on the card.
std::uintptr_t programEnd()
{
    const std::uintptr_t brk = reinterpret_cast<std::uintptr_t>(sbrk(0));
    const std::uintptr_t heapEnd = memoryMap().heapEnd;
    return brk > heapEnd ? brk : heapEnd;
}

bool printable(const void* object, std::uintptr_t bytes = 1)
{
    const auto address = reinterpret_cast<std::uintptr_t>(object);
    const MemoryMap& map = memoryMap();
    if (address >= map.textBase && address < programEnd() && programEnd() - address >= bytes)
        return true;
    if constexpr (sizeof(void*) == sizeof(std::uint32_t)) {
        // On-chip memory exists only in the card's 32-bit address space.
        if (address >= bsp::map::kOcmHighBase && address + bytes - 1 >= address)
            return true;
        if (address >= map.fastTextStart && address < map.fastNoInitEnd)
            return true;
    }
    return false;
}

bool printableText(const char* text)
{
    for (const char* c = text; printable(c); ++c)
        if (*c == '\0')
            return true;
    return false;
}

void printSafe(ExitInfoPrinter& out, const char* text)
{
    out.print(text != nullptr && printableText(text) ? text : "[string n/a]");
}

void printTask(ExitInfoPrinter& out, const rtos::Tcb* task)
{
    out.printHex(reinterpret_cast<std::uintptr_t>(task));
    if (!printable(task, sizeof(rtos::Tcb)))
        return;
    out.putc(' ');
    printSafe(out, task->name);
    out.newline();
}

const char* stateName(rtos::TaskState state)
{
    const auto value = static_cast<std::uint8_t>(state);
    if (value < std::size(kStateNames))
        return kStateNames[value];
    return value == kDeletedState ? "DELETED" : kUnknownName;
}

const char* pendName(rtos::PendOn on)
{
    const auto value = static_cast<std::uint8_t>(on);
    return value < std::size(kPendNames) ? kPendNames[value] : kUnknownName;
}

void printStackWord(ExitInfoPrinter& out, std::uint32_t word)
{
    out.printHex(word == kStackFill ? 0 : word);
    out.putc('|');
}

void printHeader(ExitInfoPrinter& out, const rtos::KernelState& k)
{
    out.print("** Kernel");
    out.newline();
    out.print("Intr nesting counter: ");
    out.printDec(k.interruptNesting);
    out.newline();
    const unsigned core = bsp::cpu::coreId();
    out.print("current core: ");
    out.printDec(core);
    out.newline();
    if (core != 0) {
        out.print("crashed while running interrupts on core ");
        out.printDec(core);
        out.newline();
        out.print("While OS is running thread: ");
    } else if (k.interruptNesting != 0) {
        out.print("core0 interrupt context");
        out.newline();
        out.print("While OS is running thread: ");
    } else {
        out.print("Current thread: ");
    }
    printTask(out, k.current);
    out.newline();
}

void printReadyLists(ExitInfoPrinter& out, const rtos::KernelState& k)
{
    out.print("Ready threads, ordered:");
    out.newline();
    for (std::size_t priority = 0; priority < rtos::kPriorities; ++priority) {
        const rtos::ReadyList& list = k.ready[priority];
        if (list.count == 0 && list.head == nullptr)
            continue;
        out.print("- Pri ");
        out.printDec(priority);
        out.print(" sz ");
        out.printDec(list.count);
        out.newline();
        const rtos::Tcb* task = list.head;
        std::uint32_t seen = 0;
        bool consistent = true;
        while (seen < list.count) {
            if (task == nullptr || !printable(task, sizeof(rtos::Tcb))) {
                consistent = false;
                break;
            }
            out.print("  - ");
            printTask(out, task);
            ++seen;
            task = task->readyNext;
        }
        if (!consistent || task != nullptr) {
            out.print("Warning: count / list inconsistent");
            out.newline();
        }
    }
}

void printPend(ExitInfoPrinter& out, const rtos::Tcb& task)
{
    out.print("Pend status:");
    out.printDec(static_cast<std::uint8_t>(task.pendStatus));
    out.print(" pend on ");
    out.printDec(static_cast<std::uint8_t>(task.pendOn));
    out.putc(' ');
    out.print(pendName(task.pendOn));
    out.putc(' ');
    const rtos::PendObject* object = task.pendObject;
    if (object != nullptr && printable(object, sizeof(rtos::PendObject))) {
        out.print(" [");
        out.printHex(reinterpret_cast<std::uintptr_t>(object));
        out.putc(' ');
        for (std::uint32_t i = 0; i < 4; ++i)
            out.putc(static_cast<char>(object->type >> (8 * i)));
        out.putc(' ');
        printSafe(out, object->name);
        if (object->type == rtos::kTypeMutex && printable(object, sizeof(rtos::Mutex))) {
            const rtos::Tcb* owner = static_cast<const rtos::Mutex*>(object)->owner;
            out.print("(locked by ");
            out.printHex(reinterpret_cast<std::uintptr_t>(owner));
            out.putc(' ');
            printSafe(out, printable(owner, sizeof(rtos::Tcb)) ? owner->name : nullptr);
            out.putc(')');
        }
        out.print("]");
    }
    out.newline();
}

void printUsage(ExitInfoPrinter& out, const rtos::Tcb& task)
{
    out.print("CPU usage: ");
    out.printDec(task.cpuUsage);
    out.print(", max: ");
    out.printDec(task.cpuUsageMax);
    out.print(", context switches: ");
    out.printDec(task.contextSwitches);
    out.print(", cycles delta: ");
    out.printDec(task.cyclesDelta);
    out.print(", cycles snapshot: ");
    out.printDec(task.cyclesStart);
    out.print(", cycles total: ");
    out.printDec(task.cyclesTotal);
    out.print(", cycles total snapshot: ");
    out.printDec(task.cyclesTotalSnapshot);
    out.print(", pend time: ");
    out.printDec(task.pendTime);
    out.print(", max: ");
    out.printDec(task.pendTimeMax);
    out.print(", ticks left/quanta: ");
    out.printDec(task.timeQuantaLeft);
    out.print("/");
    out.printDec(task.timeQuanta);
    out.newline();
}

void printStack(ExitInfoPrinter& out, const rtos::Tcb& task, bool current)
{
    const rtos::StackWord* sp = task.stackPointer;
    const rtos::StackWord* top = task.stackBase + task.stackSizeWords;
    out.print("Stack: sz ");
    out.printDec(std::uint64_t(task.stackSizeWords) * kWordBytes);
    out.print(" used ");
    const bool spInside = sp >= task.stackBase && sp <= top;
    out.printDec(spInside ? std::uint64_t(top - sp) * kWordBytes : 0);
    out.newline();
    out.print("Stk: ");
    if (sp != nullptr && printable(sp, kWordBytes) && spInside) {
        for (std::uint32_t i = 0;
             i < kMaxStackWords && sp + i < top && printable(sp + i, kWordBytes); ++i)
            printStackWord(out, sp[i]);
        if (current)
            out.print("(From Last known SP, because active) ");
    }
    out.newline();
    out.newline();
}

void printTasks(ExitInfoPrinter& out, const rtos::KernelState& k)
{
    out.print("Thread list: (size ");
    out.printDec(k.taskCount);
    out.print(")");
    out.newline();
    const rtos::Tcb* task = k.debugList;
    for (std::uint32_t n = 0;
         n < k.taskCount && task != nullptr && printable(task, sizeof(rtos::Tcb)); ++n) {
        out.print("# ");
        printTask(out, task);
        out.newline();
        out.print("    Pri: ");
        out.printDec(task->priority);
        if (task->basePriority != task->priority) {
            out.print(" base ");
            out.printDec(task->basePriority);
        }
        out.print(", Status: ");
        out.printDec(static_cast<std::uint8_t>(task->state));
        out.putc(' ');
        out.print(stateName(task->state));
        const bool current = task == k.current;
        if (current)
            out.print(" [Currently active]");
        out.newline();
        out.print("    ");
        printPend(out, *task);
        out.print("    ");
        printUsage(out, *task);
        out.print("    ");
        printStack(out, *task, current);
        task = task->debugNext;
    }
}

void printInterruptContext(ExitInfoPrinter& out, unsigned core)
{
    const cpudriver::InterruptStackCopy& copy = cpudriver::interruptStackCopy(core);
    out.print(core == 0 ? "# core0 interrupt context" : "# core1 interrupt context");
    out.newline();
    const bool active = copy.crashedInInterrupt && copy.lastStackPointer != 0;
    out.print(active ? "    Pri: -1, Status: 0 RDY [Currently active]"
                     : "    Pri: -1, Status: UNKNOWN");
    out.newline();
    out.print("    Stk: ");
    std::uint32_t first = cpudriver::InterruptStackCopy::kWords;
    if (active) {
        const std::uintptr_t start = copy.regionStart;
        const std::uintptr_t end = start + cpudriver::InterruptStackCopy::kWords * kWordBytes;
        if (start != 0 && copy.lastStackPointer >= start && copy.lastStackPointer < end)
            first = static_cast<std::uint32_t>((copy.lastStackPointer - start) / kWordBytes);
    } else if (copy.regionStart != 0) {
        first = 0;
        while (first < cpudriver::InterruptStackCopy::kWords &&
               (copy.words[first] == 0 || copy.words[first] == kStackFill))
            ++first;
    }
    for (std::uint32_t i = first; i < cpudriver::InterruptStackCopy::kWords; ++i)
        printStackWord(out, copy.words[i]);
    out.newline();
}

void printHeap(ExitInfoPrinter& out)
{
    out.newline();
    out.newline();
    out.print("** Kernel end:Please use the script \"CrashDumpParser\" in the path  "
              "/lib/cal/sw/cal/kernel/kolu/cal/kernel/HeapProfiler to convert stack trace to "
              "readable symbols");
    out.newline();
    out.newline();
    out.print("Malloc stats:");
    out.newline();
    out.print("Max heap size = ");
    out.printDec(kHeapRegionBytes);
    out.print("\n\rTotal space allocated from system = ");
    const std::uintptr_t brk = reinterpret_cast<std::uintptr_t>(sbrk(0));
    const std::uintptr_t start = memoryMap().heapStart;
    out.printDec(brk > start ? brk - start : 0);
    out.newline();
    out.newline();
}

}  // namespace

void KernelDebugInfo::exitDump(cpudriver::ExitInfoPrinter& printer)
{
    const rtos::KernelState& k = rtos::state();
    printHeader(printer, k);
    printReadyLists(printer, k);
    printTasks(printer, k);
    printInterruptContext(printer, 0);
    printInterruptContext(printer, 1);
    printHeap(printer);
}

}  // namespace cal::kernel

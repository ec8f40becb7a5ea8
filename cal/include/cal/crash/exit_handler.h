// Exit handlers: what runs on the crash path between opening and closing the dump. The list is
// lock-free (registration claims a node by test-and-set or pushes one by compare-and-swap), so it
// can be walked with interrupts off; nodes are never freed, a dropped registration only clears its
// node's enabled flag and lets a later registration reuse the node.
#pragma once

#include <atomic>
#include <functional>

#include "cal/crash/exit_info_printer.h"

namespace cal::cpudriver {

struct ExitHandlerNode {
    std::atomic<bool> enabled{false};
    std::atomic_flag inUse = ATOMIC_FLAG_INIT;
    std::function<void()> function;
    std::atomic<ExitHandlerNode*> next{nullptr};
};

// One exit-information provider: prints its subsystem's state through the printer it is given.
struct ExitInfoProvider {
    std::atomic<bool> enabled{false};
    std::atomic_flag inUse = ATOMIC_FLAG_INIT;
    std::function<void(ExitInfoPrinter&)> function;
    std::atomic<ExitInfoProvider*> next{nullptr};
};

// Registers `function` in the process-wide list; returns the enabled flag of its node.
std::atomic<bool>& registerExitHandler(std::function<void()> function);
// Runs every enabled handler in list order, kicking the watchdog after each.
void runExitHandlers();

class ExitHandler {
public:
    virtual ~ExitHandler() = default;

    // Forwards each character to exitHandlerPutc.
    class PutcImpl final : public ExitInfoPrinter::IPutc {
    public:
        void putc(char c) override { exitHandlerPutc(c); }
    };
};

// An exit handler that runs its own list of providers, the oldest first. Destroying it disables
// its node in the handler list.
class ExitHandlerRegistered final : public ExitHandler {
public:
    ExitHandlerRegistered() = default;
    ~ExitHandlerRegistered() override;
    ExitHandlerRegistered(const ExitHandlerRegistered&) = delete;
    ExitHandlerRegistered& operator=(const ExitHandlerRegistered&) = delete;

    // Puts this object's provider walk into the process-wide handler list (once).
    void registerHandlers();
    // Adds a provider; the returned flag disables it again.
    std::atomic<bool>& addProvider(std::function<void(ExitInfoPrinter&)> provider);
    // Runs the enabled providers, the oldest first, kicking the watchdog after each.
    void runProviders();

private:
    std::atomic<ExitInfoProvider*> m_providers{nullptr};
    std::atomic<bool>* m_nodeEnabled = nullptr;
};

}  // namespace cal::cpudriver

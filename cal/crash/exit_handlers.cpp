#include "cal/crash/exit_handler.h"
#include "cal/crash/system_watchdog.h"

namespace cal::cpudriver {
namespace {

std::atomic<ExitHandlerNode*> g_handlers{nullptr};

// Claims a node of `head`'s list whose in-use flag was clear, or pushes a new one at the head.
template <typename Node, typename Function>
std::atomic<bool>& claimNode(std::atomic<Node*>& head, Function function)
{
    Node* node = head.load(std::memory_order_acquire);
    while (node != nullptr && node->inUse.test_and_set(std::memory_order_acq_rel))
        node = node->next.load(std::memory_order_acquire);
    if (node == nullptr) {
        node = new Node;
        node->inUse.test_and_set(std::memory_order_relaxed);
        Node* first = head.load(std::memory_order_relaxed);
        do {
            node->next.store(first, std::memory_order_relaxed);
        } while (!head.compare_exchange_weak(first, node, std::memory_order_release,
                                             std::memory_order_relaxed));
    }
    node->function = std::move(function);
    node->enabled.store(true, std::memory_order_release);
    return node->enabled;
}

}  // namespace

std::atomic<bool>& registerExitHandler(std::function<void()> function)
{
    return claimNode(g_handlers, std::move(function));
}

void runExitHandlers()
{
    for (ExitHandlerNode* node = g_handlers.load(std::memory_order_acquire); node != nullptr;
         node = node->next.load(std::memory_order_acquire)) {
        if (!node->enabled.load(std::memory_order_acquire))
            continue;
        node->function();  // an empty function object throws: a crash inside the crash
        kickSystemWatchdog();
    }
}

ExitHandlerRegistered::~ExitHandlerRegistered()
{
    if (m_nodeEnabled != nullptr)
        m_nodeEnabled->store(false, std::memory_order_release);
    // The node keeps its function until it is reused; let the next registration have it.
}

void ExitHandlerRegistered::registerHandlers()
{
    if (m_nodeEnabled == nullptr)
        m_nodeEnabled = &registerExitHandler([this] { runProviders(); });
}

std::atomic<bool>&
ExitHandlerRegistered::addProvider(std::function<void(ExitInfoPrinter&)> provider)
{
    return claimNode(m_providers, std::move(provider));
}

void ExitHandlerRegistered::runProviders()
{
    // New providers are pushed at the head, so the oldest is the last node: walk the chain
    // backwards without allocating, by counting.
    std::uint32_t count = 0;
    for (ExitInfoProvider* p = m_providers.load(std::memory_order_acquire); p != nullptr;
         p = p->next.load(std::memory_order_acquire))
        ++count;
    PutcImpl sink;
    ExitInfoPrinter printer(sink);
    for (std::uint32_t index = count; index-- > 0;) {
        ExitInfoProvider* p = m_providers.load(std::memory_order_acquire);
        for (std::uint32_t step = 0; step < index && p != nullptr; ++step)
            p = p->next.load(std::memory_order_acquire);
        if (p == nullptr || !p->enabled.load(std::memory_order_acquire))
            continue;
        p->function(printer);
        kickSystemWatchdog();
    }
}

}  // namespace cal::cpudriver

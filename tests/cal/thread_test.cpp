// Platform threads and the thread list.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "cal/kernel.h"
#include "cal/kernel_services.h"
#include "cal/thread_record.h"

namespace {

constexpr std::uint32_t kStack = 8192;

void waitForWake(void* arg)
{
    auto* result = static_cast<std::atomic<int>*>(arg);
    *result = threadWaitWake(-1);
}

void returnAtOnce(void*)
{}

TEST(Threads, CreateRunsTheEntryAndWakeEndsTheWait)
{
    std::atomic<int> result{-1};
    void* thread = nullptr;
    ASSERT_EQ(threadCreate(&thread, waitForWake, &result, "waiter", 3, kStack), kCalOk);
    ASSERT_NE(thread, nullptr);
    threadSleep(20);
    EXPECT_EQ(result, -1);  // still waiting: -1 means without limit
    EXPECT_EQ(threadWake(thread), kCalOk);
    threadSleep(1);
    EXPECT_EQ(result, kCalOk);
    EXPECT_EQ(threadDelete(thread, false), kCalOk);
}

TEST(Threads, ArgumentErrorsAndPriorityTable)
{
    void* thread = &thread;
    EXPECT_EQ(threadCreate(&thread, nullptr, nullptr, "x", 3, kStack), kCalInvalid);
    thread = &thread;
    EXPECT_EQ(threadCreateExt(&thread, nullptr, nullptr, "x", 3, kStack), kCalInvalid);
    EXPECT_EQ(thread, nullptr);
    EXPECT_EQ(threadCreate(nullptr, returnAtOnce, nullptr, "x", 3, kStack), kCalInvalid);
    EXPECT_EQ(threadCreate(&thread, returnAtOnce, nullptr, "x", 12, kStack), kCalInvalid);
    EXPECT_EQ(thread, nullptr);
    EXPECT_EQ(threadDelete(nullptr, true), kCalInvalid);
    EXPECT_EQ(threadWake(nullptr), kCalInvalid);

    struct Case {
        std::uint8_t priority;
        rtos::Priority kernelPriority;
        rtos::Tick slice;
    };
    std::atomic<int> result{-1};
    for (const Case c : {Case{0, 2, 10}, Case{7, 9, 10}, Case{8, 10, 100}, Case{11, 13, 100}}) {
        ASSERT_EQ(threadCreate(&thread, waitForWake, &result, "prio", c.priority, kStack), kCalOk);
        auto* record = static_cast<cal::ThreadRecord*>(thread);
        EXPECT_EQ(record->tcb.basePriority, c.kernelPriority) << int(c.priority);
        EXPECT_EQ(record->tcb.timeQuanta, c.slice) << int(c.priority);
        EXPECT_EQ(record->stackWords, kStack / 4);
        EXPECT_EQ(record->tcb.extension, record);
        EXPECT_EQ(threadDelete(thread, true), kCalOk);
    }
}

TEST(Threads, DeleteWithoutForceWaitsForTheEntryToReturn)
{
    std::atomic<int> result{-1};
    void* thread = nullptr;
    ASSERT_EQ(threadCreate(&thread, waitForWake, &result, "busy", 3, kStack), kCalOk);
    cal::ThreadList& list = cal::Kernel::instance().threadList();
    EXPECT_EQ(threadDelete(thread, false), kCalTimeout);
    EXPECT_EQ(list.findThread("busy").handle, thread);  // unchanged, still running
    EXPECT_EQ(threadDelete(thread, true), kCalOk);
    EXPECT_EQ(list.findThread("busy").handle, nullptr);

    ASSERT_EQ(threadCreate(&thread, returnAtOnce, nullptr, "finished", 3, kStack), kCalOk);
    EXPECT_EQ(threadDelete(thread, false), kCalOk);
}

TEST(ThreadList, NamesLookupsAndSystemTasks)
{
    cal::ThreadList& list = cal::Kernel::instance().threadList();
    const auto before = list.getThreadList();
    ASSERT_GE(before->size(), 5u);
    EXPECT_EQ(list.findThread(0).name, "Main Task");
    EXPECT_NE(list.findThread("uC/OS-III Idle Task").handle, nullptr);

    void* a = nullptr;
    void* b = nullptr;
    void* c = nullptr;
    const std::string longName(40, 'L');
    ASSERT_EQ(threadCreate(&a, returnAtOnce, nullptr, "", 3, kStack), kCalOk);
    ASSERT_EQ(threadCreate(&b, returnAtOnce, nullptr, nullptr, 3, kStack), kCalOk);
    ASSERT_EQ(threadCreate(&c, returnAtOnce, nullptr, longName.c_str(), 3, kStack), kCalOk);
    const auto all = list.getThreadList();
    ASSERT_EQ(all->size(), before->size() + 3);
    const std::string first = (*all)[before->size()].name;
    const std::string second = (*all)[before->size() + 1].name;
    ASSERT_EQ(first.rfind("Unnamed_Thread", 0), 0u);
    EXPECT_EQ(std::stoi(second.substr(14)), std::stoi(first.substr(14)) + 1);
    EXPECT_EQ((*all)[before->size() + 2].name, longName.substr(0, 32));

    const cal::ThreadInfo missing = list.findThread("no such thread");
    EXPECT_TRUE(missing.name.empty());
    EXPECT_EQ(missing.handle, nullptr);
    const cal::ThreadInfo beyond = list.findThread(static_cast<int>(all->size()));
    EXPECT_TRUE(beyond.name.empty());
    EXPECT_EQ(beyond.handle, nullptr);

    for (void* t : {a, b, c})
        EXPECT_EQ(threadDelete(t, false), kCalOk);
    EXPECT_EQ(list.getThreadList()->size(), before->size());
    list.delThread(&list);  // an unknown handle changes nothing
    EXPECT_EQ(list.getThreadList()->size(), before->size());
}

TEST(Threads, SelfSleepAndMainThread)
{
    auto* self = static_cast<cal::ThreadRecord*>(threadSelf());
    ASSERT_NE(self, nullptr);
    EXPECT_STREQ(self->name, "Main Thread");
    const rtos::Tick before = rtos::tickCount();
    EXPECT_EQ(threadSleep(0), kCalOk);
    EXPECT_EQ(rtos::tickCount(), before);
    EXPECT_EQ(threadSleep(30), kCalOk);
    EXPECT_GE(rtos::tickCount() - before, 30u);
    EXPECT_EQ(threadWaitWake(5), kCalTimeout);
}

}  // namespace

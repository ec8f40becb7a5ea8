// A task for tests: its stack and control block in one object, a lambda as its body, and
// deletion when the test is done with it.
#pragma once

#include <functional>
#include <utility>

#include "rtos/kernel.h"

class TestTask {
public:
    static constexpr std::uint32_t kStackWords = 4096;

    TestTask() = default;
    TestTask(const TestTask&) = delete;
    TestTask& operator=(const TestTask&) = delete;
    ~TestTask()
    {
        if (alive())
            rtos::taskDelete(&tcb);
    }

    rtos::Err start(const char* name, rtos::Priority priority, std::function<void()> body,
                    rtos::Tick quanta = 0)
    {
        m_body = std::move(body);
        rtos::TaskParams params;
        params.name = name;
        params.entry = [](void* self) { static_cast<TestTask*>(self)->m_body(); };
        params.argument = this;
        params.priority = priority;
        params.stackBase = m_stack;
        params.stackSizeWords = kStackWords;
        params.stackLimitWords = kStackWords / 10;
        params.timeQuanta = quanta;
        return rtos::taskCreate(tcb, params);
    }

    bool alive() const { return tcb.state != rtos::TaskState::Deleted; }

    rtos::Tcb tcb;

private:
    std::function<void()> m_body;
    rtos::StackWord m_stack[kStackWords];
};

// The test runner's priority; tasks above it run as soon as they are made ready.
inline constexpr rtos::Priority kRunnerPriority = 32;

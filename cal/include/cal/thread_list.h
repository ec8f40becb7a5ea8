// The registry of all platform threads, with the five tasks the kernel runs by itself. Every
// operation holds the list's recursive mutex "ThreadListMutexHandle"; nothing is recorded until
// the list is active (set by cal::Kernel once it is built).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace cal {

struct ThreadInfo {
    std::string name;
    void* handle = nullptr;  // the thread record
};

class IThreadList {
public:
    virtual ~IThreadList() = default;

    virtual void addThread(std::string name, void* handle) = 0;
    virtual void delThread(void* handle) = 0;
    // The first entry with that name, or an entry with an empty name and a null handle.
    virtual ThreadInfo findThread(std::string name) = 0;
    virtual ThreadInfo findThread(int position) = 0;
    virtual std::shared_ptr<std::vector<ThreadInfo>> getThreadList() = 0;
};

class ThreadList final : public IThreadList {
public:
    ThreadList();
    ~ThreadList() override;
    ThreadList(const ThreadList&) = delete;
    ThreadList& operator=(const ThreadList&) = delete;

    void addThread(std::string name, void* handle) override;
    void delThread(void* handle) override;
    ThreadInfo findThread(std::string name) override;
    ThreadInfo findThread(int position) override;
    std::shared_ptr<std::vector<ThreadInfo>> getThreadList() override;

    // Run by cal::Kernel while it holds the list mutex.
    void activate() { m_active = true; }
    bool active() const { return m_active; }
    void targetSpecificSetup();
    void* mutex() const { return m_mutex; }

private:
    void removeThread(void* handle);

    std::vector<ThreadInfo> m_entries;
    std::uint16_t m_unnamedCount = 0;
    bool m_active = false;
    void* m_mutex = nullptr;
};

}  // namespace cal

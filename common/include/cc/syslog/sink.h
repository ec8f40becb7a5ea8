// The pool of 2000 log records shared by every registry-made logger. Writers and the reader meet
// only in two lock-free index queues and an atomic counter: a record belongs to the writer from
// the free-queue pop to the committed-queue push, and to the reader from the committed-queue pop
// to the free-queue push. Nothing is allocated after construction and no side ever blocks.
// The object is large (about a megabyte on the host): make it on the heap, never on a stack.
#pragma once

#include <cc/fixed_queue.h>
#include <cc/syslog/log_msg.h>
#include <cc/syslog/syslog_notifier.h>
#include <cc/syslog/syslog_reader.h>

#include <array>
#include <atomic>
#include <cstdint>

namespace cc::syslog {

class Sink final : public ISyslogReader {
public:
    static constexpr std::uint16_t kRecords = 2000;

    Sink();
    Sink(const Sink&) = delete;
    Sink& operator=(const Sink&) = delete;

    // Writer side. acquire() hands out a cleared record, or counts a dropped line and returns
    // null when the pool is exhausted; commit() queues it for the reader and wakes the consumer.
    LogMsg* acquire(std::uint16_t& index);
    void commit(std::uint16_t index);

    std::uint32_t getPendingCount() const override;
    LogLine getLine() override;
    bool getLineRaw(std::function<void(const LogMsg&)> fn) override;
    std::uint16_t takeDroppedCount() override;
    ITemporalNotifier& getNotifier() override;

private:
    void recycle(std::uint16_t index);

    FixedQueue<std::uint16_t> m_free{kRecords};
    FixedQueue<std::uint16_t> m_committed{kRecords};
    std::array<LogMsg, kRecords> m_records;
    std::atomic<std::uint16_t> m_dropped{0};  // wraps
    SyslogNotifier m_notifier{*this};
};

}  // namespace cc::syslog

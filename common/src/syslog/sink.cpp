#include <cc/syslog/sink.h>

#include <utility>

namespace cc::syslog {

Sink::Sink()
{
    for (std::uint16_t i = 0; i < kRecords; ++i)
        m_free.push(i);
}

LogMsg* Sink::acquire(std::uint16_t& index)
{
    const auto taken = m_free.pop();
    if (!taken) {
        m_dropped.fetch_add(1, std::memory_order_relaxed);
        return nullptr;
    }
    index = *taken;
    return &m_records[index];
}

void Sink::commit(std::uint16_t index)
{
    // Cannot fail: there are only kRecords indices and the queue holds that many.
    m_committed.push(index);
    m_notifier.DoWakeupCall();
}

std::uint32_t Sink::getPendingCount() const
{
    return m_committed.empty() ? 0 : 1;
}

void Sink::recycle(std::uint16_t index)
{
    m_records[index].clear();
    m_free.push(index);
}

LogLine Sink::getLine()
{
    const auto index = m_committed.pop();
    if (!index)
        return {};
    LogMsg& record = m_records[*index];
    record.stream.flush();
    LogLine line;
    line.level = record.level;
    line.time = record.time;
    line.name = record.nameText();
    line.message = record.messageText();
    recycle(*index);
    return line;
}

bool Sink::getLineRaw(std::function<void(const LogMsg&)> fn)
{
    const auto index = m_committed.pop();
    if (!index)
        return false;
    LogMsg& record = m_records[*index];
    record.stream.flush();
    // The record goes back to the pool even when fn throws.
    struct Recycler {
        Sink& sink;
        std::uint16_t index;
        ~Recycler() { sink.recycle(index); }
    } recycler{*this, *index};
    if (fn)
        fn(record);
    return true;
}

std::uint16_t Sink::takeDroppedCount()
{
    return m_dropped.exchange(0, std::memory_order_relaxed);
}

ITemporalNotifier& Sink::getNotifier()
{
    return m_notifier;
}

}  // namespace cc::syslog

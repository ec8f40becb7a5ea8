// The channel tests' card: keystores, the server task and the kit on the frame loop.
#include "comm_card.h"

#include "cal/cal_file.h"
#include "cal/kernel_services.h"
#include "qorv/error.h"

namespace comm_card {
namespace {

constexpr std::uint8_t kServerPriority = 5;
constexpr std::uint32_t kServerStackBytes = 256 * 1024;

}  // namespace

void writeKeystore(const char* path, const std::vector<Item>& items)
{
    // The result is ignored, so a path with no file yet is no obstacle.
    CalRemove(path);
    qorv::sec_file file(path, false);
    for (const Item& item : items)
        file.write_item(item.type, static_cast<unsigned>(item.data.size()), item.name,
                        item.data.data());
}

// The keystore and the identity text are held by reference, so both must outlive the task.
ServerTask::ServerTask(qorv::storage& keystore, const char* identity, int port, Body serve)
    : m_keystore(keystore)
    , m_identity(identity)
    , m_port(port)
    , m_serve(std::move(serve))
{
    // Both semaphores must exist before the thread starts, since run() signals them.
    EXPECT_EQ(semaphoreCreate(&m_listening, 0, "tls listening"), kCalOk);
    EXPECT_EQ(semaphoreCreate(&m_done, 0, "tls served"), kCalOk);
    EXPECT_EQ(
        threadCreateExt(&m_thread, run, this, "tls server", kServerPriority, kServerStackBytes),
        kCalOk);
    // Returns once the port is listening or the setup has thrown, so a client can connect straight
    // away.
    EXPECT_EQ(semaphoreWait(m_listening, 0), kCalOk);
}

ServerTask::~ServerTask()
{
    finish();
    // run() may still be returning after its last signal, so the semaphores go only once the
    // thread is deleted.
    while (threadDelete(m_thread, false) == kCalTimeout)
        threadSleep(1);
    semaphoreDelete(m_done);
    semaphoreDelete(m_listening);
}

std::string ServerTask::finish()
{
    // m_done is signalled once; a second wait, such as the destructor's after a test's own
    // finish(), would never end.
    if (!m_finished) {
        EXPECT_EQ(semaphoreWait(m_done, 0), kCalOk);
        m_finished = true;
    }
    return m_error;
}

void ServerTask::run(void* self)
{
    auto& task = *static_cast<ServerTask*>(self);
    bool signalled = false;
    try {
        qorv::tls_comm server(task.m_keystore, task.m_identity);
        server.listen(task.m_port);
        semaphoreSignal(task.m_listening);
        signalled = true;
        task.m_serve(server);
    } catch (const std::exception& e) {
        task.m_error = e.what();
    }
    // When the constructor or listen() throws, this releases the waiting ServerTask constructor;
    // finish() then reports the error.
    if (!signalled)
        semaphoreSignal(task.m_listening);
    semaphoreSignal(task.m_done);
}

}  // namespace comm_card

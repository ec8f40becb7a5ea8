// OSA mutexes and the critical section over the platform's recursive kernel mutexes.
#include "qorv/osa.h"

#include <cal/kernel_services.h>

#include "qorv/error.h"

namespace {

void requireHandle(osa_mutex m)
{
    if (m == nullptr)
        QORV_THROW("Invalid null mutex");
}

}  // namespace

void osa_mutex_create(osa_mutex* m, const char* name)
{
    const CalResultCode result = mutexCreate(m, name);
    if (result != kCalOk)
        QORV_THROW("Cannot create mutex, cal error %d", result);
}

void osa_mutex_destroy(osa_mutex m)
{
    requireHandle(m);
    mutexDelete(m);
}

int osa_mutex_lock(osa_mutex m)
{
    requireHandle(m);
    return mutexLockRaw(m);
}

int osa_mutex_unlock(osa_mutex m)
{
    requireHandle(m);
    return mutexUnlockRaw(m);
}

namespace qorv {

critical_section::critical_section(osa_mutex* m)
    : m_mutex(m)
{
    if (m_mutex == nullptr)
        QORV_THROW("Cannot init critical section on null pointer");
    osa_mutex_lock(*m_mutex);
}

critical_section::~critical_section()
{
    osa_mutex_unlock(*m_mutex);
}

}  // namespace qorv

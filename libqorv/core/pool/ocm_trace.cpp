// The allocation trace of the secure pool and the sink that makes a spill to the heap loud.
// Traces are opened by the task that runs the library, so depth and record take no lock.
#include "qorv/ocm.h"

#include "ocm_internal.h"
#include "qorv/error.h"

namespace {

struct Trace {
    ocm_sink sink = nullptr;
    bool sinkDisabled = false;
    unsigned depth = 0;
    ocm_trace_record record;
};

Trace trace;

const char* sourceName(unsigned source)
{
    switch (source) {
    case ocm_src_qorv:
        return "QORV";
    case ocm_src_scba:
        return "SCBA";
    case ocm_src_mbed:
        return "MBED";
    case ocm_src_simu:
        return "SIMU";
    default:
        return "UNKN";
    }
}

void countInRecord(unsigned option, unsigned size)
{
    ocm_trace_record& r = trace.record;
    switch (option) {
    case ocm_opt_ocm_alloc:
        r.ocm_allocated += size;
        break;
    case ocm_opt_ocm_free:
        r.ocm_released += size;
        break;
    case ocm_opt_ram_alloc:
        r.ram_allocated += size;
        break;
    case ocm_opt_ram_free:
        r.ram_released += size;
        break;
    default:
        break;
    }
    if (qorv::ocm::peak() > r.peak_in_use)
        r.peak_in_use = qorv::ocm::peak();
}

void warnSpill(unsigned source, unsigned depth, unsigned size, unsigned inUse)
{
    QORV_LOG(qorv::log_warning, "!!!! NOT ENOUGH SPACE IN QORV OCM !!!!");
    QORV_LOG(qorv::log_warning, "vvvv QORV SECRETS ARE BEING LEAKED vvvv\n");
    if (size != 0)
        QORV_LOG(qorv::log_detail, "(%d) %s %s alloced %4d/%5d bytes (%p)%s", depth,
                 sourceName(source), "RAM", size, inUse, static_cast<const void*>(nullptr), "\n");
    QORV_LOG(qorv::log_warning, "^^^^ QORV SECRETS ARE BEING LEAKED ^^^^");
    QORV_LOG(qorv::log_warning, "!!!! NOT ENOUGH SPACE IN QORV OCM !!!!");
}

}  // namespace

namespace qorv::ocm {

bool trace_open()
{
    return trace.depth > 0;
}

}  // namespace qorv::ocm

void ocm_trace_begin()
{
    if (trace.depth++ == 0) {
        trace.record = ocm_trace_record{};
        qorv::ocm::peak_restart();
    }
}

void ocm_trace_end(ocm_trace_record& record)
{
    if (trace.depth > 0)
        --trace.depth;
    record = trace.record;
}

void ocm_sink_disable(bool disabled)
{
    trace.sinkDisabled = disabled;
}

void ocm_report(unsigned source, unsigned option, const void* address, unsigned size)
{
    countInRecord(option, size);
    if (trace.sinkDisabled || trace.sink == nullptr)
        return;
    const bool heap = option == ocm_opt_ram_alloc || option == ocm_opt_ram_free;
    trace.sink(source, option, address, trace.depth, size, heap ? 0 : ocm_bytes_in_use());
}

void ocm_report(unsigned source, unsigned option, const void* address)
{
    ocm_report(source, option, address, ocm_last_size());
}

void ocm_log_sink(unsigned source, unsigned option, const void* address, unsigned depth,
                  unsigned size, unsigned in_use)
{
    if (source < ocm_src_qorv || source > ocm_src_simu)
        QORV_LOG(qorv::log_warning, "Unknown source %d", source);
    if (option == ocm_opt_failed)
        QORV_THROW("Could not allocate for %s", sourceName(source));
    if (option > ocm_opt_ram_free)
        QORV_THROW("(%d) Unsupported ocm alloc option %d val: %d/%d (%p)", depth, option, size,
                   in_use, address);
    if (option == ocm_opt_ram_alloc && (depth > 0 || source == ocm_src_scba))
        warnSpill(source, depth, size, in_use);
}

namespace qorv::ocm {

void set_sink(ocm_sink sink)
{
    trace = Trace{};
    trace.sink = sink;
}

}  // namespace qorv::ocm

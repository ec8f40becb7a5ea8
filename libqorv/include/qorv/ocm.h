// The secure pool: 32 pages of on-chip memory at 0x28000..0x2FFFF that keep the library's secrets
// out of DDR. Small blocks share pages by size class, larger ones take whole pages. A trace counts
// what a secret-handling operation allocates, so that a spill to the heap is seen and reported.
// Released memory is not cleared: holders of secrets wipe them first.
#pragma once

#include <cstdint>

// Who allocates.
enum ocm_source : unsigned {
    ocm_src_qorv = 1,  // the library itself
    ocm_src_scba = 2,  // secure byte vectors
    ocm_src_mbed = 3,  // mbedTLS
    ocm_src_simu = 4,
};

// What happened.
enum ocm_option : unsigned {
    ocm_opt_failed = 0,
    ocm_opt_ocm_alloc = 1,
    ocm_opt_ocm_free = 2,
    ocm_opt_ram_alloc = 3,
    ocm_opt_ram_free = 4,
};

// What one trace allocated and released, in bytes.
struct ocm_trace_record {
    std::uint32_t ocm_allocated = 0;
    std::uint32_t ocm_released = 0;
    std::uint32_t peak_in_use = 0;
    std::uint32_t ram_allocated = 0;
    std::uint32_t ram_released = 0;
};

// Called for every report: the trace depth, the size of the event and the pool's bytes in use
// (0 for heap events).
using ocm_sink = void (*)(unsigned source, unsigned option, const void* address, unsigned depth,
                          unsigned size, unsigned in_use);

inline constexpr std::uint32_t ocm_base = 0x28000;
inline constexpr std::uint32_t ocm_page_size = 1024;
inline constexpr unsigned ocm_pages = 32;
inline constexpr std::uint32_t ocm_size = ocm_page_size * ocm_pages;
inline constexpr unsigned ocm_key_state_size = 128;

// Sets the pool up and takes the key state block, a copy of the 128 bytes that the previous
// stage left at the pool's start. Run once, before anything else here.
void ocm_init(ocm_sink sink);

void* ocm_malloc(unsigned n);                     // null when the pool cannot serve it
void* ocm_calloc(unsigned count, unsigned size);  // null also when count * size overflows
// Aborts on anything that is not a live block of the pool.
void ocm_free(void* p);

void ocm_trace_begin();
void ocm_trace_end(ocm_trace_record& record);

// Traces one secret-handling operation for its scope: what mbedTLS allocates meanwhile is
// counted, and a spill out of the pool to the heap is reported.
class ocm_trace_scope {
public:
    ocm_trace_scope() { ocm_trace_begin(); }
    ~ocm_trace_scope()
    {
        ocm_trace_record record;
        ocm_trace_end(record);
    }
    ocm_trace_scope(const ocm_trace_scope&) = delete;
    ocm_trace_scope& operator=(const ocm_trace_scope&) = delete;
};
// Reports an allocation event: counts it in the open trace and passes it to the sink. `size`
// becomes the size of the last event.
void ocm_report(unsigned source, unsigned option, const void* address, unsigned size);
// Reports with the size of the pool's last allocation or release.
void ocm_report(unsigned source, unsigned option, const void* address);
void ocm_sink_disable(bool disabled);

bool ocm_contains(const void* p);
unsigned ocm_bytes_in_use();
unsigned ocm_free_pages();
unsigned ocm_last_size();
// The library's key state block, handed to the booted image through the pool's start.
std::uint8_t* ocm_key_state_block();

// The sink the library installs: warns loudly when secrets spill to the heap and throws on a
// failed allocation.
void ocm_log_sink(unsigned source, unsigned option, const void* address, unsigned depth,
                  unsigned size, unsigned in_use);

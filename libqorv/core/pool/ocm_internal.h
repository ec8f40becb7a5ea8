// What the pool's pieces share behind the public interface: the page allocator's set-up and the
// peak of bytes in use, which a trace restarts from the bytes in use when it opens.
#pragma once

#include <cstddef>

#include "qorv/ocm.h"

namespace qorv::ocm {

void pool_init();
void peak_restart();
unsigned peak();
bool trace_open();
void set_sink(ocm_sink sink);  // also clears the disable flag and the trace depth
void install_mbedtls_allocator();
// Whether a block of this many bytes is below what the pool has left.
bool fits(std::size_t bytes);

}  // namespace qorv::ocm

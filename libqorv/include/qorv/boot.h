// The flash boot of the library: verify the manifest, load every flat binary and then every
// bitstream it lists through the stream pipeline, repair a damaged component file from its
// repair file and retry, keep the repair files up to date, and give back the entry address.
// load_stream, the loading of one component, is shared with the network boot.
#pragma once

#include <functional>
#include <string>

#include "qorv/manifest.h"

namespace qorv {

class error;
class storage;
class streamer;

// Called once per loaded bitstream with its buffer's address and its length in 32-bit words;
// the buffer is freed when the call returns. False: the logic could not be configured.
using bitstream_ready_fn = std::function<bool(unsigned long* address, unsigned long words)>;
// Called after each loaded component with the count loaded so far.
using progress_fn = std::function<void(unsigned)>;

inline constexpr unsigned load_attempts = 3;

bool load_manifest(storage& keystore, const char* path, void** entry,
                   const bitstream_ready_fn& bitstreamReady, const progress_fn& progress);
bool load_stream(storage& keystore, streamer* source, const manifest* m,
                 const manifest::component* component, void** entry,
                 const bitstream_ready_fn& bitstreamReady);
bool handle_file_corruption(error& error, const char* path, const char* name, const manifest& m,
                            std::string& message);
bool verify_memarea(const unsigned char* data, unsigned size, const char* reference);

}  // namespace qorv

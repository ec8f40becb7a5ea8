// One component from its source into memory: source -> hasher -> [decryptor] -> [decompressor]
// -> loader. The hasher sees the component as stored or sent, and its digest covers the whole
// source before it is compared with the manifest's "ehash".
#include <cstdint>
#include <limits>
#include <memory>
#include <string>

#include "qorv/boot.h"
#include "qorv/error.h"
#include "qorv/log.h"
#include "qorv/osa.h"
#include "qorv/storage.h"
#include "qorv/stream.h"

namespace qorv {
namespace {

// Milliseconds spent in all component loads since start; for the log only.
std::uint64_t g_load_total_ms = 0;

unsigned long long as_ull(std::uint64_t value)
{
    return static_cast<unsigned long long>(value);
}

}  // namespace

bool load_stream(storage& keystore, streamer* source, const manifest* m,
                 const manifest::component* component, void** entry,
                 const bitstream_ready_fn& bitstreamReady)
{
    if (component->size < 0 || component->size > std::numeric_limits<std::uint32_t>::max())
        QORV_THROW("Invalid size %lld of '%s'", static_cast<long long>(component->size),
                   component->name.c_str());
    const auto size = static_cast<std::uint32_t>(component->size);
    const bool flat_binary = component->type == manifest::type_bin;

    stream::hasher hasher(source, stream::hasher::sha256);
    stream::loader loader(&hasher);
    std::unique_ptr<stream::decryptor> decryptor;
    std::unique_ptr<stream::decompressor> decompressor;
    if (component->encryption != enc_none) {
        QORV_LOG(log_warning, "Adding decryptor for %s", component->name.c_str());
        const qorv_gsl::span<const unsigned char> key = keystore.get_symkey(m->enckey().c_str());
        decryptor = std::make_unique<stream::decryptor>(
            nullptr, key, static_cast<enc_alg>(component->encryption));
        loader.prepend(decryptor.get());
    } else {
        QORV_LOG(log_warning, "Plaintext image %s", component->name.c_str());
    }
    if (component->compression != comp_none) {
        QORV_LOG(log_detail, "Adding decompressor");
        // Behind a decryptor the compressed length is the plain length of the encrypted file,
        // known once its header has been read.
        const std::int32_t input_size = decryptor ? -1 : source->size();
        decompressor = std::make_unique<stream::decompressor>(
            nullptr, input_size, static_cast<comp_alg>(component->compression));
        loader.prepend(decompressor.get());
    }
    const std::uint64_t start = osa_time_ms();
    QORV_LOG(log_warning, "starting to load (%llu)", as_ull(start));
    // The loader refuses a flat binary's range before writing a byte, and its own buffer takes
    // everything else.
    void* const loaded = flat_binary ? loader.load(component->address, size) : loader.load(size);
    if (flat_binary && entry != nullptr)
        *entry = reinterpret_cast<void*>(static_cast<std::uintptr_t>(component->address));
    const std::uint64_t loaded_at = osa_time_ms();
    const std::uint64_t duration = loaded_at - start;
    QORV_LOG(log_warning, "load lasted %llu, starting to verify (%llu)", as_ull(duration),
             as_ull(loaded_at));
    g_load_total_ms += duration;
    QORV_LOG(log_warning, "done, lasted total of %llu, total %llu", as_ull(duration),
             as_ull(g_load_total_ms));

    bool result = hasher.verify(component->ehash.c_str());
    if (!result)
        QORV_LOG(log_warning, "hash mismatch on '%s'\n  computed      '%s',\n  from manifest '%s'",
                 component->name.c_str(), hasher.as_base64(true).c_str(), component->ehash.c_str());
    decompressor.reset();
    decryptor.reset();

    if (result && component->type == manifest::type_bit && bitstreamReady &&
        !bitstreamReady(static_cast<unsigned long*>(loaded), loader.word_count())) {
        QORV_LOG(log_warning, "Bitstream ready callback reported error, fail boot");
        result = false;
    }
    if (result)
        QORV_LOG(log_detail, "Loaded stream successfully");
    return result;
}

}  // namespace qorv

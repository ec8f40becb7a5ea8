/*
 * Unpacks an LZMA-alone stream pulled piece by piece from another streamer and hands the result
 * out through read. The first read that wants data parses the header in start; after that refill
 * tops up the input buffer, decode turns input into at most one buffer of output, and read copies
 * from there. Once the announced number of bytes has been produced and delivered, a further
 * request makes finish check what follows and set the end flag. The steps share the counters in
 * state, so the output buffer has to be drained before the next decode overwrites it.
 */
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <lzma/LzmaDec.h>

#include "cc/byte_order.h"
#include "pull.h"
#include "qorv/error.h"
#include "qorv/stream.h"
#include "qorv/text.h"

namespace qorv::stream {
namespace {

// An LZMA-alone stream: 5 property bytes (the last four the dictionary size), the unpacked
// size as a little-endian u64 (all ones: unknown, which the loader refuses), the coded data and
// perhaps an end marker.
constexpr std::uint32_t kSizeFieldBytes = 8;
// 5 property bytes and 8 size bytes make 13.
constexpr std::uint32_t kHeaderBytes = LZMA_PROPS_SIZE + kSizeFieldBytes;
constexpr std::uint32_t kDictionaryOffset = 1;
constexpr std::uint32_t kMinDictionary = 1u << 12;  // the decoder's own floor
constexpr std::uint32_t kUnknownSizeHalf = 0xFFFFFFFF;

constexpr std::uint32_t kBufferBytes = 16384;
// The input is topped up while it holds less than this, so the decoder never starves.
constexpr std::uint32_t kRefillBelow = 8192;
constexpr unsigned kDumpBytes = 32;

// A null result comes back from the decoder as SZ_ERROR_MEM, which start reports as an error of
// its own.
void* heap_alloc(void*, std::size_t size)
{
    return std::malloc(size);
}

void heap_free(void*, void* address)
{
    std::free(address);
}

ISzAlloc g_heap{heap_alloc, heap_free};

// The decoder state with its probability tables and dictionary, given back on every path.
class lzma_decoder {
public:
    // Construct only nulls the table and dictionary pointers, so the destructor has defined values
    // to free even when allocate failed or was never called.
    lzma_decoder() { LzmaDec_Construct(&m_state); }
    ~lzma_decoder() { LzmaDec_Free(&m_state, &g_heap); }
    // A copy would hold the same tables and free them a second time.
    lzma_decoder(const lzma_decoder&) = delete;
    lzma_decoder& operator=(const lzma_decoder&) = delete;

    // Sizes the tables and the dictionary from the property bytes. Init runs only on success
    // because it needs those buffers in place; the result code is left for start to turn into an
    // error.
    SRes allocate(const std::uint8_t* properties)
    {
        const SRes result = LzmaDec_Allocate(&m_state, properties, LZMA_PROPS_SIZE, &g_heap);
        if (result == SZ_OK)
            LzmaDec_Init(&m_state);
        return result;
    }
    CLzmaDec* get() { return &m_state; }

private:
    CLzmaDec m_state;
};

}  // namespace

// Undecoded input lies at in[0, in_held) and undelivered output at out[out_used, out_fill).
// produced counts decoded bytes whether or not they were delivered, and never passes unpacked.
struct decompressor::state {
    std::int32_t input_size;
    std::unique_ptr<std::uint8_t[]> in;
    std::unique_ptr<std::uint8_t[]> out;
    std::uint32_t in_held = 0;
    std::uint32_t out_fill = 0;
    std::uint32_t out_used = 0;
    lzma_decoder decoder;
    bool started = false;
    bool input_ended = false;   // no more input will be taken
    bool source_ended = false;  // the source itself has said so
    std::uint32_t unpacked = 0;
    std::uint64_t produced = 0;
    std::uint64_t consumed = 0;  // taken from the source, header included

    // What the source may still deliver; unbounded while the input size is not known.
    std::uint32_t input_left(std::uint32_t cap) const
    {
        if (input_size < 0)
            return cap;
        // The minimum is taken in 64 bits and then fits the 32-bit cap again. With an input size
        // of 113 and the 13 header bytes consumed, a cap of 16384 gives 100; once consumed reaches
        // the size the answer is 0.
        const std::uint64_t size = static_cast<std::uint64_t>(input_size);
        return size > consumed
                   ? static_cast<std::uint32_t>(std::min<std::uint64_t>(cap, size - consumed))
                   : 0;
    }

    // Moves the undecoded rest to the front, so refill can append behind it. The ranges may
    // overlap, hence memmove; n must not exceed in_held, or the count would wrap.
    void drop_input(std::uint32_t n)
    {
        std::memmove(in.get(), in.get() + n, in_held - n);
        in_held -= n;
    }
};

// Reads nothing yet: the source is first used in start. A negative input_size means the length is
// not known so far.
decompressor::decompressor(streamer* source, std::int32_t input_size, comp_alg alg)
    : streamer(source)
{
    if (alg != comp_lzma)
        QORV_THROW("Unsupported decompression algorithm (%d)", static_cast<int>(alg));
    m_state = std::make_unique<state>();
    m_state->input_size = input_size;
    if (input_size < 0)
        QORV_LOG(log_detail, "Don't known input size yet");
    else
        QORV_LOG(log_detail, "Decompress %lu bytes",
                 static_cast<unsigned long>(input_size) - kHeaderBytes);
    m_state->in = std::make_unique<std::uint8_t[]>(kBufferBytes);
    m_state->out = std::make_unique<std::uint8_t[]>(kBufferBytes);
}

decompressor::~decompressor() = default;

void decompressor::start()
{
    state& s = *m_state;
    if (m_source == nullptr)
        QORV_THROW("Cannot init decompressor with a NULL source");
    std::uint8_t header[kHeaderBytes];
    // The header counts towards the input size, so an input size of 3 yields only 3 property bytes
    // and ends in the error below.
    const std::uint32_t props = pull_fully(*m_source, header, s.input_left(LZMA_PROPS_SIZE));
    s.consumed += props;
    if (props < LZMA_PROPS_SIZE)
        QORV_THROW("failed to read LZMA header");
    const std::uint32_t size_field =
        pull_fully(*m_source, header + LZMA_PROPS_SIZE, s.input_left(kSizeFieldBytes));
    s.consumed += size_field;
    if (size_field < kSizeFieldBytes)
        QORV_THROW("failed to read size field");
    const std::uint32_t low = cc::loadLe32(header + LZMA_PROPS_SIZE);
    const std::uint32_t high = cc::loadLe32(header + LZMA_PROPS_SIZE + 4);
    if (low == kUnknownSizeHalf && high == kUnknownSizeHalf)
        QORV_THROW("LZMA stream size is missing");
    s.unpacked = low;
    QORV_LOG(log_detail, "Got %d bytes, LZMA stream size is %lu", static_cast<int>(kHeaderBytes),
             static_cast<unsigned long>(s.unpacked));

    // No match reaches back further than the bytes produced, so a dictionary larger than the
    // whole output is never used: the decoder gets one of the output's size instead.
    const std::uint32_t needed = std::max(s.unpacked, kMinDictionary);
    // An announced output of 1000 bytes needs the floor of 4096, so a header asking for 8 MiB is
    // rewritten to 4096, while one asking for 2048 stays as it is. This has to happen before
    // allocate, which takes the dictionary size from these bytes.
    if (cc::loadLe32(header + kDictionaryOffset) > needed)
        cc::storeLe32(header + kDictionaryOffset, needed);
    const SRes allocated = s.decoder.allocate(header);
    if (allocated == SZ_ERROR_MEM)
        QORV_THROW("failed to alloc LzmaDec");
    if (allocated != SZ_OK)
        QORV_THROW("invalid LZMA properties");

    // Asked only now because a source may learn its size from its own header: the decryptor
    // answers -1 until its first read. From here on input_left is bounded, and consumed already
    // includes the 13 bytes taken above.
    if (s.input_size < 0) {
        s.input_size = m_source->size();
        if (s.input_size < 0)
            QORV_THROW("Decompressor needs to know input size at this point");
        QORV_LOG(log_detail, "Decompressing %u bytes", static_cast<unsigned>(s.input_size));
    }
    s.started = true;
}

// Makes at most one pull, which may bring less than asked; the read loop comes back for more.
// Below the threshold there is always room for more than 8192 bytes, so want is 0 only when the
// input size is used up. In that case source_ended stays false, and finish still has to look at
// the source.
void decompressor::refill()
{
    state& s = *m_state;
    if (s.input_ended || s.in_held >= kRefillBelow)
        return;
    const std::uint32_t want = s.input_left(kBufferBytes - s.in_held);
    if (want == 0) {
        s.input_ended = true;
        return;
    }
    const std::uint32_t got = pull(*m_source, s.in.get() + s.in_held, want);
    if (got == 0) {
        QORV_LOG(log_detail, "Read returned 0, set m_eof");
        s.input_ended = true;
        s.source_ended = true;
        return;
    }
    s.in_held += got;
    s.consumed += got;
}

void decompressor::decode()
{
    state& s = *m_state;
    // Capping the output at what is still missing keeps the decoder from running past the
    // announced size: for 20000 bytes the calls ask for 16384 and then 3616.
    SizeT out_length =
        static_cast<SizeT>(std::min<std::uint64_t>(kBufferBytes, s.unpacked - s.produced));
    // Both lengths go in as limits and come back as the amounts really used.
    SizeT in_length = s.in_held;
    ELzmaStatus status = LZMA_STATUS_NOT_SPECIFIED;
    const SRes result = LzmaDec_DecodeToBuf(s.decoder.get(), s.out.get(), &out_length, s.in.get(),
                                            &in_length, LZMA_FINISH_ANY, &status);
    if (result != SZ_OK) {
        QORV_LOG(log_detail, "m_obufpos=%d, m_readc=%d, isize=%d", static_cast<int>(s.out_fill),
                 static_cast<int>(s.consumed), static_cast<int>(s.input_size));
        hexdump(s.in.get(), std::min<unsigned>(s.in_held, kDumpBytes), "LZMA input");
        QORV_THROW("LZMA DecodeToBuf failed, corrupted data?");
    }
    s.drop_input(static_cast<std::uint32_t>(in_length));
    s.out_fill = static_cast<std::uint32_t>(out_length);
    s.out_used = 0;
    s.produced += out_length;
    // An end marker is accepted only at the announced size; an earlier one means a truncated
    // result.
    if (status == LZMA_STATUS_FINISHED_WITH_MARK && s.produced < s.unpacked)
        QORV_THROW("LZMA stream ended after %lu of %lu bytes",
                   static_cast<unsigned long>(s.produced), static_cast<unsigned long>(s.unpacked));
    // The decoder takes in all input it is given, so no progress means none was held.
    if (in_length == 0 && out_length == 0 && (s.input_ended || s.in_held >= kRefillBelow))
        QORV_THROW("All input data consumed but some output still missing");
}

// All the output has been produced: what follows must be an end marker or nothing, in this
// stream and in its source.
void decompressor::finish()
{
    state& s = *m_state;
    for (;;) {
        // With no room for output, LZMA_FINISH_END lets the decoder accept only the end of the
        // stream. Decoding comes before refill because the held input may already be enough; for
        // an announced size of 0 nothing is held yet, so the first round merely asks for input.
        SizeT out_length = 0;
        SizeT in_length = s.in_held;
        ELzmaStatus status = LZMA_STATUS_NOT_SPECIFIED;
        const SRes result = LzmaDec_DecodeToBuf(s.decoder.get(), s.out.get(), &out_length,
                                                s.in.get(), &in_length, LZMA_FINISH_END, &status);
        if (result != SZ_OK)
            QORV_THROW("Data after the end of the LZMA stream");
        s.drop_input(static_cast<std::uint32_t>(in_length));
        if (status == LZMA_STATUS_FINISHED_WITH_MARK ||
            status == LZMA_STATUS_MAYBE_FINISHED_WITHOUT_MARK)
            break;
        if (s.input_ended)
            QORV_THROW("LZMA stream ends inside its end marker");
        refill();
    }
    if (s.in_held > 0)
        QORV_THROW("Data after the end of the LZMA stream");
    // in_held is 0 here, so the input buffer is free to be lent out. A source that has already
    // returned 0 is not asked again.
    if (!s.source_ended)
        expect_end(*m_source, s.in.get(), kBufferBytes, "the LZMA stream");
    s.input_ended = true;
    QORV_LOG(log_detail, "All expected data got, break");
    m_eof = true;
}

// Returns fewer than len bytes only at the end of the stream. A call that takes exactly the last
// byte stops before finish: with 100 bytes unpacked, read(100) returns 100 and leaves m_eof false,
// and the next call checks the end and returns 0.
std::uint32_t decompressor::read(std::uint8_t* buf, std::uint32_t len)
{
    if (m_eof || len == 0)
        return 0;
    state& s = *m_state;
    if (!s.started)
        start();
    std::uint32_t delivered = 0;
    while (delivered < len) {
        if (s.out_used < s.out_fill) {
            const std::uint32_t n = std::min(len - delivered, s.out_fill - s.out_used);
            std::memcpy(buf + delivered, s.out.get() + s.out_used, n);
            s.out_used += n;
            delivered += n;
            continue;
        }
        s.out_fill = s.out_used = 0;
        if (s.produced == s.unpacked) {
            finish();
            break;
        }
        refill();
        decode();
    }
    return delivered;
}

bool decompressor::eof()
{
    if (m_eof)
        QORV_LOG(log_detail, "EOF");
    return m_eof;
}

}  // namespace qorv::stream

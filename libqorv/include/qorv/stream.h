// The image stream pipeline: a component flows from its source through stages that each pull
// from the one before them, and the loader writes the plain bytes straight to their load address,
// so no component is ever held whole in memory. The boot paths build
// source -> hasher -> [decryptor] -> [decompressor] -> loader; the hasher sees the component as
// stored or sent. A stage reports the end of its stream only once its source has ended as well,
// so a chain pulled to its end has checked and hashed every byte of its source. The ENCF
// encrypted file format read here is drawn in docs/.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "qorv/manifest.h"
#include "qorv/span.h"

namespace qorv {

class tls_comm;

class streamer {
public:
    explicit streamer(streamer* source = nullptr)
        : m_source(source)
    {}
    virtual ~streamer() = default;
    streamer(const streamer&) = delete;
    streamer& operator=(const streamer&) = delete;

    // Up to len bytes; 0 at the end of the stream.
    virtual std::uint32_t read(std::uint8_t* buf, std::uint32_t len);
    virtual bool eof();
    // Bytes this stage will deliver in all, -1 when unknown.
    virtual std::int32_t size();

    streamer* source() const { return m_source; }
    void set_source(streamer* source) { m_source = source; }

protected:
    streamer* m_source;
    bool m_eof = false;
};

namespace stream {

class filereader final : public streamer {
public:
    // A file that cannot be opened gives a reader at end of stream with size -1.
    explicit filereader(const char* path);
    ~filereader() override;

    std::uint32_t read(std::uint8_t* buf, std::uint32_t len) override;
    std::int32_t size() override { return m_size; }

private:
    struct file_handle;
    std::unique_ptr<file_handle> m_file;
    std::int32_t m_size = -1;
};

// Exactly count bytes of a TLS channel's stream, as they follow a file message.
class tls final : public streamer {
public:
    tls(tls_comm* channel, std::uint32_t count);

    std::uint32_t read(std::uint8_t* buf, std::uint32_t len) override;
    bool eof() override { return m_left == 0; }
    std::int32_t size() override { return -1; }

private:
    tls_comm* m_channel;
    std::uint32_t m_left;
};

class hasher final : public streamer {
public:
    static constexpr int sha256 = 0;

    hasher(streamer* source, int type);
    ~hasher() override;

    std::uint32_t read(std::uint8_t* buf, std::uint32_t len) override;
    // The digest in Base64; qualified puts "SHA256-" in front. Finishes the digest when needed.
    std::string as_base64(bool qualified);
    // Compares with a hash text, qualified or bare. The digest covers the whole source: what
    // the chain has not pulled yet is read through it first.
    bool verify(const char* reference);
    std::uint32_t count() const { return m_count; }

private:
    void finish();
    // Pulls the rest of the source through the digest.
    void drain();

    struct digest_context;
    std::unique_ptr<digest_context> m_context;
    std::uint32_t m_count = 0;
    bool m_finished = false;
    std::uint8_t m_digest[32] = {};
};

class decryptor final : public streamer {
public:
    decryptor(streamer* source, qorv_gsl::span<const unsigned char> key, enc_alg alg);
    ~decryptor() override;

    std::uint32_t read(std::uint8_t* buf, std::uint32_t len) override;
    // The plain length once the header has been read, -1 before.
    std::int32_t size() override;

private:
    bool read_header();
    void next_block();
    void finish();

    struct state;
    std::unique_ptr<state> m_state;
};

class decompressor final : public streamer {
public:
    // input_size: the bytes the source will deliver, -1 when not yet known.
    decompressor(streamer* source, std::int32_t input_size, comp_alg alg);
    ~decompressor() override;

    std::uint32_t read(std::uint8_t* buf, std::uint32_t len) override;
    // True once the stream has ended where its header says and all of it has been delivered.
    bool eof() override;

private:
    void start();
    void refill();
    void decode();
    void finish();

    struct state;
    std::unique_ptr<state> m_state;
};

class loader final : public streamer {
public:
    explicit loader(streamer* source);
    ~loader() override;

    // Puts stage between the loader and its current source and returns it.
    streamer* prepend(streamer* stage);
    // Reads size bytes to the physical address, and returns the pointer they went to. Throws,
    // before a byte is written, for a range the platform does not give for loading.
    void* load(std::int64_t address, std::uint32_t size);
    // Reads size bytes into a DMA buffer of the loader's own (a bitstream's, for the logic),
    // 64-byte aligned, and returns where they went; the buffer lives as long as the loader.
    void* load(std::uint32_t size);
    // Both loads throw when the stream ends before size bytes have arrived or holds more: the
    // chain is pulled to its end, so that every stage has checked all of its input.

    // Bytes loaded by the last load.
    std::uint64_t loaded() const { return m_loaded; }
    // Size of the loader's own buffer in 32-bit words (0 when it loaded to a given address).
    std::uint32_t word_count() const { return m_word_count; }

private:
    void* fill(std::uint8_t* target, std::uint32_t size);
    void release_buffer();

    void* m_buffer = nullptr;
    std::uint32_t m_word_count = 0;
    std::uint64_t m_loaded = 0;
};

}  // namespace stream
}  // namespace qorv

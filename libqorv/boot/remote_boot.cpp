// The network boot client. The server's messages are verified before a field is read; the
// manifest is authorized before the first component, each component flows from the channel
// through the pipeline to its place and is checked against both of its hashes before anything
// is handed on. Every message is answered unless it is a skipped file or a silent quit; an error
// while handling one is answered with "ERROR" and ends the session.
#include "qorv/remote_boot.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <flatbuffers/flatbuffers.h>

#include "boot_message_generated.h"
#include "qorv/comm.h"
#include "qorv/error.h"
#include "qorv/log.h"
#include "qorv/manifest.h"
#include "qorv/manifest_verify.h"
#include "qorv/osa.h"
#include "qorv/storage.h"
#include "qorv/stream.h"
#include "qorv/system.h"
#include "qorv/text.h"

namespace qorv {
namespace {

using bytes = std::vector<unsigned char>;

constexpr std::size_t kVerifierDepth = 64;
constexpr std::size_t kVerifierTables = 1000000;

// A manifest and its side files (certificate, signature, credential bundle) are documents of a
// few KiB; a larger claim is refused before memory is taken for it.
constexpr std::uint32_t kMaxManifestBytes = 1u << 20;
constexpr std::uint32_t kMaxSideFileBytes = 1u << 20;
// An unlisted file is read past in pieces of this size.
constexpr std::uint32_t kDrainPiece = 4096;

constexpr const char* kBooting = "BOOTING";
constexpr const char* kManifestSuffix = ".mf";
constexpr const char* kCredentialsSuffix = ".cpol";
constexpr const char* kCertificateSuffix = ".crt";
constexpr const char* kSignatureSuffix = ".sig";

constexpr const char* kStatusOk = "ok";
// An "ERROR" reply carries the low byte of the error's code (0xff for errors without one).
constexpr std::uint32_t kReplyCodeMask = 0xffu;
constexpr const char* kStatusError = "ERROR";

// What follows a handled message.
enum class step {
    reply,        // answer it, wait for the next message
    skip,         // no answer, wait for the next message
    quit,         // answer it, end the session
    silent_quit,  // no answer, end the session
    abandon,      // no answer, end at once with false
};

unsigned long long as_ull(std::uint64_t value)
{
    return static_cast<unsigned long long>(value);
}

std::string without_suffix(const std::string& text, const std::string& suffix)
{
    return ends_with(text, suffix) ? text.substr(0, text.size() - suffix.size()) : text;
}

struct reply {
    std::uint8_t code = 0;
    std::string status = kStatusOk;
    std::string message;

    bytes encode() const
    {
        flatbuffers::FlatBufferBuilder builder;
        const auto status_text = builder.CreateString(status);
        const auto message_text = builder.CreateString(message);
        builder.Finish(Createboot_reply(builder, code, status_text, message_text));
        return bytes(builder.GetBufferPointer(), builder.GetBufferPointer() + builder.GetSize());
    }
};

void send_reply(tls_comm& channel, const reply& answer)
{
    const bytes encoded = answer.encode();
    channel.send(encoded.data(), static_cast<unsigned>(encoded.size()));
}

class session {
public:
    session(storage& keystore, tls_comm& channel, void** entry,
            const bitstream_ready_fn& bitstreamReady, const progress_fn& progress)
        : m_keystore(keystore)
        , m_channel(channel)
        , m_entry(entry)
        , m_bitstream_ready(bitstreamReady)
        , m_progress(progress)
    {}

    // Handles one verified message; the reply's message text goes to `text`.
    step handle(const boot_message& message, std::string& text);

private:
    step handle_file(const std::string& name, std::uint32_t size, std::string& text);
    void receive_manifest(const std::string& name, std::uint32_t size);
    void receive_side_file(const std::string& name, std::uint32_t size);
    bytes receive_document(const std::string& name, std::uint32_t size, std::uint32_t bound);
    void drain(std::uint32_t size);
    void load(const manifest::component& component, const std::string& name, std::uint32_t size);

    storage& m_keystore;
    tls_comm& m_channel;
    void** m_entry;
    const bitstream_ready_fn& m_bitstream_ready;
    const progress_fn& m_progress;

    std::unique_ptr<manifest> m_manifest;
    std::string m_manifest_path;  // without ".mf": the base name of its side files
    bytes m_manifest_bytes;
    bytes m_signature;
    bytes m_certificate;
    bytes m_credentials;
    bool m_authorized = false;
    unsigned m_loaded = 0;
};

step session::handle(const boot_message& message, std::string& text)
{
    switch (message.command_type()) {
    case command_kind::file_command: {
        // The name's first character is dropped for the lookup: a file command needs a name.
        const file_command* file = message.command_as_file_command();
        if (file == nullptr || file->name() == nullptr || file->name()->size() == 0)
            QORV_THROW("Incomplete command");
        const std::string name = file->name()->str();
        const auto size = static_cast<std::uint32_t>(file->size());
        QORV_LOG(log_detail, "Receiving file '%s'...", name.c_str());
        return handle_file(name, size, text);
    }
    case command_kind::quit_command: {
        const quit_command* quit = message.command_as_quit_command();
        if (quit == nullptr)
            QORV_THROW("Incomplete command");
        QORV_LOG(log_detail, "Quit config server");
        text = "Quit OK";
        return quit->send_response() ? step::quit : step::silent_quit;
    }
    default:
        QORV_THROW("Invalid command");
    }
}

step session::handle_file(const std::string& name, std::uint32_t size, std::string& text)
{
    if (manifest::is_manifest(name)) {
        receive_manifest(name, size);
        return step::reply;
    }
    if (m_manifest && manifest::is_side_file(m_manifest_path, name)) {
        receive_side_file(name, size);
        return step::reply;
    }
    if (!m_manifest) {
        QORV_LOG(log_detail, "ERROR: Expected to get manifest first, quit");
        return step::abandon;
    }
    if (!m_authorized) {
        // Throws in the enforced mode unless the signer may boot system firmware.
        authorize_remote_boot(m_keystore, m_manifest_bytes, m_signature, m_certificate,
                              m_credentials);
        m_authorized = true;
    }
    const manifest::component* component = m_manifest->find_component(name.c_str() + 1);
    if (component == nullptr) {
        QORV_LOG(log_detail, "File '%s' not mentioned in manifest, skip", name.c_str());
        drain(size);
        return step::skip;
    }
    if (component->type != manifest::type_bin && component->type != manifest::type_bit)
        QORV_THROW("Only flat binaries and bitstreams supported in network boot");
    load(*component, name, size);
    text = "ok";
    return step::reply;
}

bytes session::receive_document(const std::string& name, std::uint32_t size, std::uint32_t bound)
{
    if (size > bound)
        QORV_THROW("File '%s' announces %u bytes, more than %u", name.c_str(),
                   static_cast<unsigned>(size), static_cast<unsigned>(bound));
    bytes data(size);
    // The channel reads the whole count or throws.
    m_channel.receive_nolen(data);
    return data;
}

void session::receive_manifest(const std::string& name, std::uint32_t size)
{
    const std::string::size_type slash = name.rfind('/');
    const std::string base_name = slash == std::string::npos ? name : name.substr(slash + 1);
    QORV_LOG(log_detail, "Manifest '%s'...", base_name.c_str());
    bytes data = receive_document(name, size, kMaxManifestBytes);
    QORV_LOG(log_detail, "Got %u bytes, excpected %u", static_cast<unsigned>(data.size()),
             static_cast<unsigned>(size));
    auto received = std::make_unique<manifest>(data);
    received->set_name(without_suffix(base_name, kManifestSuffix));
    QORV_LOG(log_detail, "%s", received->version().c_str());
    // A new manifest replaces the old one and is authorized again before the next component,
    // with the side files that have arrived by then.
    m_manifest = std::move(received);
    m_manifest_bytes = std::move(data);
    m_manifest_path = without_suffix(name, kManifestSuffix);
    m_authorized = false;
}

void session::receive_side_file(const std::string& name, std::uint32_t size)
{
    bytes data = receive_document(name, size, kMaxSideFileBytes);
    if (ends_with(name, kCredentialsSuffix))
        m_credentials = std::move(data);
    else if (ends_with(name, kCertificateSuffix))
        m_certificate = std::move(data);
    else if (ends_with(name, kSignatureSuffix))
        m_signature = std::move(data);
    // A ".key" file is read and dropped.
}

void session::drain(std::uint32_t size)
{
    bytes piece(std::min(size, kDrainPiece));
    while (size > 0) {
        const std::uint32_t take = std::min(size, kDrainPiece);
        m_channel.receive_nolen(qorv_gsl::span<unsigned char>(piece.data(), take));
        size -= take;
    }
}

void session::load(const manifest::component& component, const std::string& name,
                   std::uint32_t size)
{
    if (component.size < 0 || component.size > std::numeric_limits<std::uint32_t>::max())
        QORV_THROW("Invalid size %lld of '%s'", static_cast<long long>(component.size),
                   component.name.c_str());
    const auto plain_size = static_cast<std::uint32_t>(component.size);
    const bool flat_binary = component.type == manifest::type_bin;

    stream::tls source(&m_channel, size);
    stream::hasher hasher(&source, stream::hasher::sha256);
    // Declared before the prepended stages, so that it outlives them and, with it, a bitstream's
    // buffer lives until the callback has returned.
    stream::loader loader(&hasher);
    std::unique_ptr<stream::decryptor> decryptor;
    std::unique_ptr<stream::decompressor> decompressor;
    if (component.encryption != enc_none) {
        QORV_LOG(log_detail, "Adding decryptor");
        const qorv_gsl::span<const unsigned char> key =
            m_keystore.get_symkey(m_manifest->enckey().c_str());
        decryptor = std::make_unique<stream::decryptor>(nullptr, key,
                                                        static_cast<enc_alg>(component.encryption));
        loader.prepend(decryptor.get());
    }
    if (component.compression != comp_none) {
        QORV_LOG(log_detail, "Adding decompressor");
        // Behind a decryptor the compressed length is the encrypted file's plain length, known
        // once its header has been read; the file's own size would overstate it.
        const std::int32_t input_size =
            decryptor || size > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())
                ? -1
                : static_cast<std::int32_t>(size);
        decompressor = std::make_unique<stream::decompressor>(
            nullptr, input_size, static_cast<comp_alg>(component.compression));
        loader.prepend(decompressor.get());
    }

    // A flat binary's range is refused before a byte is written; the loader pulls the chain to
    // its end, and the hasher's check drains what is left of the file, so the channel stands at
    // the next message afterwards.
    void* const loaded =
        flat_binary ? loader.load(component.address, plain_size) : loader.load(plain_size);
    if (!verify_memarea(static_cast<const unsigned char*>(loaded), plain_size,
                        component.phash.c_str()))
        QORV_THROW("Load of '%s' failed, hash mismatch", component.name.c_str());
    if (!hasher.verify(component.ehash.c_str()))
        QORV_THROW("hash mismatch on '%s'\n  computed      '%s',\n  from manifest '%s'",
                   component.name.c_str(), hasher.as_base64(true).c_str(), component.ehash.c_str());
    // Only a verified binary becomes the entry.
    if (flat_binary && m_entry != nullptr)
        *m_entry = reinterpret_cast<void*>(static_cast<std::uintptr_t>(component.address));
    QORV_LOG(log_detail, "Loaded file '%s' successfully\n", name.c_str());
    decompressor.reset();
    decryptor.reset();
    ++m_loaded;
    if (m_progress)
        m_progress(m_loaded);
    // An empty callback here is the caller's programming error: std::bad_function_call.
    if (!flat_binary &&
        !m_bitstream_ready(static_cast<unsigned long*>(loaded), loader.word_count()))
        QORV_THROW("Bitstream ready reported an exit, quit");
}

}  // namespace

const boot_message* verify_message(const std::uint8_t* begin, const std::uint8_t* end)
{
    if (begin == nullptr || end < begin)
        QORV_THROW("Broken message");
    flatbuffers::Verifier verifier(begin, static_cast<std::size_t>(end - begin), kVerifierDepth,
                                   kVerifierTables, true);
    if (!verifier.VerifyBuffer<boot_message>(nullptr))
        QORV_THROW("Broken message");
    const boot_message* message = flatbuffers::GetRoot<boot_message>(begin);
    // FlatBuffers passes a union tag it does not know; this client knows every tag there is.
    if (message->command_type() > command_kind::MAX)
        QORV_THROW("Broken message");
    return message;
}

bool remote_boot(storage& keystore, const char* server, int port, void** entry,
                 const bitstream_ready_fn& bitstreamReady, const progress_fn& progress)
{
    tls_comm channel(keystore, drive_name());
    channel.connect(server, port);
    QORV_LOG(log_detail, "Connected to boot server '%s'", server);
    channel.send(kBooting);
    const std::uint64_t start = osa_time_ms();
    QORV_LOG(log_warning, "starting to load (%llu)", as_ull(start));
    if (entry != nullptr)
        *entry = nullptr;

    session current(keystore, channel, entry, bitstreamReady, progress);
    bool result = true;
    for (bool running = true; running;) {
        // Receiving and verifying a message, and sending a reply, throw to the caller.
        const bytes frame = channel.receive_ba();
        const boot_message* message = verify_message(frame.data(), frame.data() + frame.size());
        reply answer;
        step next = step::reply;
        try {
            next = current.handle(*message, answer.message);
        } catch (const error& e) {
            QORV_LOG(log_warning, "ERROR: %s (%d)", e.what(), static_cast<int>(e.code()));
            answer.code =
                static_cast<std::uint8_t>(static_cast<std::uint32_t>(e.code()) & kReplyCodeMask);
            answer.status = kStatusError;
            answer.message = e.what();
            send_reply(channel, answer);
            result = false;
            break;
        }
        switch (next) {
        case step::abandon:
            return false;
        case step::skip:
            continue;
        case step::silent_quit:
            QORV_LOG(log_detail, "Don't send response to quit");
            running = false;
            continue;
        case step::quit:
            running = false;
            break;
        case step::reply:
            break;
        }
        send_reply(channel, answer);
    }

    QORV_LOG(log_detail, "Remote boot finished");
    channel.disconnect();
    const std::uint64_t finished = osa_time_ms();
    QORV_LOG(log_warning, "load lasted %llu (%llu)", as_ull(finished - start), as_ull(finished));
    return result;
}

}  // namespace qorv

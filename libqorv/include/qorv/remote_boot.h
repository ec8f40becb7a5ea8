// The network boot: a boot server delivers a manifest, its side files and the components over
// TLS as framed messages, each file's bytes following its message; the device verifies and
// authorizes the manifest before the first component, streams each component through the
// pipeline to its load address and answers every message.
#pragma once

#include <cstdint>

#include "qorv/boot.h"

namespace qorv {

class storage;
struct boot_message;

// True when the server ended the session with a quit; false after an "ERROR" reply or a
// component before any manifest. Every failure while handling a verified message is answered
// with "ERROR": among them a file or quit tag without its table, a file without a name, a
// manifest or side file announced beyond its bound, and a bitstream the callback refuses.
// Connecting, receiving, a message that fails verification and sending a reply throw qorv::error.
bool remote_boot(storage& keystore, const char* server, int port, void** entry,
                 const bitstream_ready_fn& bitstreamReady, const progress_fn& progress);

// The verified root of a server message, or throws "Broken message".
const boot_message* verify_message(const std::uint8_t* begin, const std::uint8_t* end);

}  // namespace qorv

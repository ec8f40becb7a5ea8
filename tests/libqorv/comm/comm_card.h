// The card the channel tests run on: flash0 for the keystores, the secure pool that keystore
// files derive their keys in, the kit on the frame loop, and a public-key infrastructure made
// by the library at run time, so that the same material serves the simulator and QEMU.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "frame_loop.h"
#include "qorv/certificate.h"
#include "qorv/comm.h"
#include "qorv/pkey.h"
#include "qorv/sec_file.h"
#include "qorv/srequest.h"
#include "qorv/storage.h"
#include "qorv_support.h"

namespace comm_card {

// flash0 formatted and mounted and the secure pool set up, once per program.
void powerUpOnce();

inline constexpr const char* kPeerHost = "10.0.0.2";
inline constexpr int kLifetime = 10;

// A key and the certificate that a root (or the key itself) issued for it.
struct Identity {
    std::shared_ptr<qorv::pkey> key;
    qorv::certificate cert;
};

inline Identity makeRoot(const std::string& cn)
{
    Identity root{std::shared_ptr<qorv::pkey>(qorv::pkey::generate(false)), {}};
    qorv::srequest request("CN=" + cn, root.key.get());
    root.cert = root.key->self_sign(request, kLifetime, qorv::certificate::ca);
    return root;
}

inline Identity issue(const Identity& issuer, const std::string& cn)
{
    Identity leaf{std::shared_ptr<qorv::pkey>(qorv::pkey::generate(false)), {}};
    qorv::srequest request("CN=" + cn, leaf.key.get());
    request.set_tls_usage(true);
    leaf.cert =
        issuer.key->sign(request, qorv::certificate::end_entity, issuer.cert, kLifetime, "");
    return leaf;
}

struct Item {
    qorv::st_item_type type;
    std::string name;
    std::vector<unsigned char> data;
};

inline std::vector<unsigned char> der(const qorv::certificate& cert)
{
    return {cert.as_bin().begin(), cert.as_bin().end()};
}

inline std::vector<unsigned char> der(const qorv::pkey& key)
{
    return {key.as_bin().begin(), key.as_bin().end()};
}

// A keystore file of these items, written afresh.
void writeKeystore(const char* path, const std::vector<Item>& items);

// A TLS server in a task of its own: it listens, then runs `serve` on the channel (which
// usually accepts first). What it threw is kept as text.
class ServerTask {
public:
    using Body = std::function<void(qorv::tls_comm&)>;

    ServerTask(qorv::storage& keystore, const char* identity, int port, Body serve);
    ~ServerTask();
    ServerTask(const ServerTask&) = delete;
    ServerTask& operator=(const ServerTask&) = delete;

    // Waits for the task's end; what it threw, "" when nothing.
    std::string finish();

private:
    static void run(void* self);

    qorv::storage& m_keystore;
    const char* m_identity;
    int m_port;
    Body m_serve;
    std::string m_error;
    void* m_listening = nullptr;
    void* m_done = nullptr;
    void* m_thread = nullptr;
    bool m_finished = false;
};

}  // namespace comm_card

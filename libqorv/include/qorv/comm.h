// The library's message channels: a UDP socket with broadcast on, on which the boot application
// hears the boot server's beacon, and a TLS 1.2/1.3 client or server over TCP whose roots,
// certificate and key come from a keystore, on which the remote boot runs. Every failure is a
// qorv::error; a TLS frame is a 4-byte big-endian length and that many bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "qorv/span.h"

struct mbedtls_x509_crt;

namespace qorv {

class storage;
class certificate;

class comm {
public:
    comm() = default;
    virtual ~comm() = default;
    comm(const comm&) = delete;
    comm& operator=(const comm&) = delete;

    virtual void listen(int port, const char* address = nullptr) = 0;
    // connector, when given, opens the TCP connection itself and fills in the socket.
    virtual std::string connect(const char* host, int port,
                                std::function<int(int&)> connector = {}) = 0;
    virtual void send(qorv_gsl::span<const unsigned char> data) = 0;
    // One message into buffer; its length.
    virtual unsigned receive(qorv_gsl::span<unsigned char>& buffer) = 0;
    virtual void disconnect() = 0;
    virtual int socket() const = 0;
    virtual int aux_socket() const { return -1; }
    virtual std::string peer() const { return m_peer; }
    virtual int peer_port() const { return m_peer_port; }
    virtual bool is_connected() const { return false; }
    virtual void send(const void* data, unsigned size);
    // The text without its terminator; a null text throws "Invalid argument".
    void send(const char* text);

protected:
    std::string m_peer;
    int m_peer_port = -1;
};

class udp_comm final : public comm {
public:
    // Waits for the network stack as long as it takes: a socket is retried every second.
    udp_comm();
    ~udp_comm() override;

    void listen(int port, const char* address = nullptr) override;
    std::string connect(const char* host, int port,
                        std::function<int(int&)> connector = {}) override;
    void send(qorv_gsl::span<const unsigned char> data) override;
    unsigned receive(qorv_gsl::span<unsigned char>& buffer) override;
    void disconnect() override;
    int socket() const override { return m_socket; }
    using comm::send;

    // One datagram of at most 1024 bytes as text.
    std::string receive_str();

private:
    int m_socket = -1;
};

// The keystore given to the constructor keeps the channel's key and must outlive the channel.
// Without a crypto chip that gives random numbers only TLS 1.2 is offered: TLS 1.3 draws its key
// shares from mbedTLS's PSA layer, which takes its randomness from the chip alone.
class tls_comm final : public comm {
public:
    // A null identity is "null": no own certificate unless listening generates one.
    tls_comm(storage& keystore, const char* identity);
    ~tls_comm() override;

    // The server: its certificate (a generated "null" one when it has none) and the listening
    // socket. Clients are taken one at a time by accept.
    void listen(int port, const char* address = nullptr) override;
    // The TLS client: returns the peer text (the host, or the verified peer's name and host).
    // A channel may connect again; the previous session and socket are dropped first.
    std::string connect(const char* host, int port,
                        std::function<int(int&)> connector = {}) override;
    // Waits on the listening socket for one client and runs the server's handshake.
    void accept();
    void send(qorv_gsl::span<const unsigned char> data) override;
    void send(const void* data, unsigned size) override;
    // Throws "read buffer too small (%u, peer sends %u)" for a message the buffer cannot hold.
    unsigned receive(qorv_gsl::span<unsigned char>& buffer) override;
    void disconnect() override;
    int socket() const override { return -1; }
    bool is_connected() const override;
    using comm::send;

    // One framed message of the announced length; a length above 1 MiB is refused before any
    // memory is taken for it.
    std::vector<unsigned char> receive_ba();
    // Raw bytes, no length, written or read whole. A peer that closes first is an error.
    void send_nolen(qorv_gsl::span<const unsigned char> data);
    void receive_nolen(qorv_gsl::span<unsigned char> data);

    void setup_tls_keys(storage& keystore, const char* identity);
    void set_peer_certificate(const mbedtls_x509_crt* crt);
    void clear_peer_certificate();
    // The verified peer's certificate; empty when the peer showed none that verified.
    const certificate& peer_certificate() const;

private:
    struct state;

    void configure(bool server);
    void present_own_certificate();
    void setup_ssl(const char* host);
    void handshake(const char* side);
    std::size_t write_some(const unsigned char* data, std::size_t size);
    std::size_t read_some(unsigned char* data, std::size_t size);
    std::size_t read_full(unsigned char* data, std::size_t size);
    std::uint32_t receive_length();
    void receive_payload(unsigned char* data, std::uint32_t length);

    std::unique_ptr<state> m_state;
};

// mbedTLS's certificate verification callback (the channel as its context) and debug callback.
int verify_cn_custom(void* channel, mbedtls_x509_crt* crt, int depth, std::uint32_t* flags);
void debug_ssl(void* context, int level, const char* file, int line, const char* text);

}  // namespace qorv

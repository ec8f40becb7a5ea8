// Both flash volumes of the simulated card, the secure pool, host-side copies of card files and
// the independent keystore-file peer (kdb_peer.py), for the keystore tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "flash0.h"
#include "pboot/build_settings.h"
#include "qorv/files.h"
#include "qorv/ocm.h"

// The secure pool is set up here unless the test starts the library, which sets it up itself.
inline void mountStoreVolumesOnce(bool set_up_pool = true)
{
    static bool mounted = false;
    mountFlash0Once();
    if (mounted)
        return;
    sim::hostCard().nor1.fit(*sim::norPartByName("w25q128"));
    const VolumeNameRecord record{"flash1"};
    testing::internal::CaptureStdout();
    const int created = XFSCreateFlashVolume(&record);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(created, 0);
    if (set_up_pool)
        ocm_init(ocm_log_sink);
    mounted = true;
}

using Bytes = std::vector<std::uint8_t>;

inline std::string hostPath(const std::string& name)
{
    return std::string(STORE_TEST_WORK_DIR) + "/" + name;
}

inline std::string pkiPath(const std::string& name)
{
    return std::string(STORE_TEST_PKI_DIR) + "/" + name;
}

inline Bytes readHost(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

inline void writeHost(const std::string& path, const Bytes& data)
{
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()),
               static_cast<std::streamsize>(data.size()));
}

inline void removeCardFile(const char* path)
{
    CalRemove(path);
}

// What the peer prints, and whether it succeeded.
struct PeerRun {
    int status;
    std::string output;
};

inline PeerRun runPeer(const std::string& arguments)
{
    const std::string command =
        std::string("/usr/bin/python3 ") + STORE_TEST_PEER + " " + arguments + " 2>&1";
    PeerRun run{-1, {}};
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return run;
    char buffer[4096];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        run.output.append(buffer, got);
    run.status = pclose(pipe);
    return run;
}

// Reads a card's keystore file with the peer, under the soft keys (or "zero").
inline PeerRun peerRead(const char* cardPath,
                        const std::string& secret = pboot::settings::kSoftKeySecret)
{
    const std::string copy = hostPath("peer_read.kdb");
    writeHost(copy, qorv::readfile(cardPath));
    return runPeer("read " + copy + " '" + secret + "' '" + pboot::settings::kSoftKeyLabel + "'");
}

// Has the peer write a keystore file from lines "<type> <name> <hex data>" onto the card.
inline void peerWrite(const char* cardPath, const std::string& items,
                      const std::string& secret = pboot::settings::kSoftKeySecret)
{
    const std::string list = hostPath("peer_items.txt");
    const std::string copy = hostPath("peer_write.kdb");
    std::ofstream(list) << items;
    const PeerRun run = runPeer("write " + copy + " '" + secret + "' '" +
                                pboot::settings::kSoftKeyLabel + "' " + list);
    ASSERT_EQ(run.status, 0) << run.output;
    qorv::writefile(cardPath, readHost(copy));
}

inline std::string hex(const void* data, std::size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < n; ++i) {
        const auto byte = static_cast<const std::uint8_t*>(data)[i];
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

inline bool contains(const Bytes& haystack, const void* needle, std::size_t n)
{
    const auto* begin = static_cast<const std::uint8_t*>(needle);
    return std::search(haystack.begin(), haystack.end(), begin, begin + n) != haystack.end();
}

// Whether any delivered line shows `secret` as hex.
inline bool loggedAsHex(const void* secret, std::size_t n)
{
    const std::string text = hex(secret, n);
    for (const Delivered& message : delivered())
        if (message.text.find(text) != std::string::npos)
            return true;
    return false;
}

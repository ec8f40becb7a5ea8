/*
 * Serialises the run's outcome and counters into one JSON object, held in memory and returned as
 * text for the caller to store. The writer emits in call order, so each key must come directly
 * before its value and each start needs its end.
 */
#include "report.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace sim {

std::string reportJson(RunEnd end, std::uint32_t entry, std::uint64_t timeMs, const RunStats& stats)
{
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> w(buffer);
    w.StartObject();
    w.Key("end");
    w.String(endName(end));
    w.Key("entry");
    w.Uint(entry);
    w.Key("time_ms");
    w.Uint64(timeMs);
    w.Key("writes");
    w.Uint64(stats.writes);
    w.Key("nor");
    w.StartObject();
    w.Key("read_bytes");
    w.Uint64(stats.nor.readBytes);
    w.Key("programmed_bytes");
    w.Uint64(stats.nor.programmedBytes);
    w.Key("erases");
    w.Uint64(stats.nor.erases);
    w.Key("programs");
    w.Uint64(stats.nor.programs);
    w.EndObject();
    w.Key("console_wait_ms");
    // Whole milliseconds, rounded down: 1999999 ns is reported as 1.
    w.Uint64(stats.consoleNs / 1000000);
    w.Key("crypto_chip_wait_ms");
    w.Uint64(stats.cryptoChipNs / 1000000);
    w.Key("bitstreams");
    w.StartArray();
    for (const std::string& digest : stats.bitstreams)
        w.String(digest.c_str());
    w.EndArray();
    w.EndObject();
    return std::string(buffer.GetString(), buffer.GetSize()) + "\n";
}

}  // namespace sim

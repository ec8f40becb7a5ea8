// What the item tests share: the powered simulated card with its time base, a sink that keeps the
// library's lines, a scratch folder, and OpenSSL and Python as outside checkers of what the library
// writes.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bsp/timers.h"
#include "flash0.h"
#include "qorv/certificate.h"
#include "qorv/error.h"
#include "qorv/log.h"

namespace items {

struct Line {
    qorv::log_msg_type type;
    std::string text;
};

inline std::vector<Line>& lines()
{
    static std::vector<Line> kept;
    return kept;
}

inline void keepLine(std::shared_ptr<void>, qorv::log_msg_type type, const char* text)
{
    lines().push_back({type, text});
}

// Lines of `type` that contain `part`.
inline std::vector<std::string> linesWith(qorv::log_msg_type type, const std::string& part)
{
    std::vector<std::string> found;
    for (const Line& line : lines())
        if (line.type == type && line.text.find(part) != std::string::npos)
            found.push_back(line.text);
    return found;
}

inline const std::string& scratch()
{
    static const std::string dir = [] {
        char pattern[] = "/tmp/qorv_items_XXXXXX";
        const char* made = mkdtemp(pattern);
        EXPECT_NE(made, nullptr);
        return std::string(made != nullptr ? made : "/tmp");
    }();
    return dir;
}

inline std::string at(const std::string& name)
{
    return scratch() + "/" + name;
}

inline std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

template <typename Bytes>
void writeFile(const std::string& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// Runs a shell command; its output and error output go to a log file in the scratch folder.
inline bool run(const std::string& command)
{
    const std::string logged = "( " + command + " ) >>" + at("commands.log") + " 2>&1";
    return std::system(logged.c_str()) == 0;
}

inline std::string output(const std::string& command)
{
    std::string text;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[512];
        while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe))
            text.append(buffer, n);
        pclose(pipe);
    }
    return text;
}

inline std::string rootCrt()
{
    return PKI_DIR "/root.crt";
}

inline std::string rootKey()
{
    return PKI_DIR "/root.key";
}

// PEM files are given to the parser with their terminating zero, as the system's root is.
inline qorv::certificate loadCertificate(const std::string& path)
{
    const std::string text = readFile(path);
    return qorv::certificate(reinterpret_cast<const unsigned char*>(text.c_str()),
                             static_cast<unsigned>(text.size() + 1));
}

inline std::vector<unsigned char> bytesOf(const std::string& s)
{
    return std::vector<unsigned char>(s.begin(), s.end());
}

// The message of the qorv::error that `action` throws, or "" when it throws none.
template <typename Action>
std::string thrownBy(Action&& action)
{
    try {
        action();
    } catch (const qorv::error& e) {
        return e.what();
    }
    return "";
}

// The library's text of an error has the thrower's file and line in front of the message.
inline bool endsWith(const std::string& text, const std::string& tail)
{
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

class ItemTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        mountFlash0Once();
        static bool started = false;
        if (!started) {
            // As start-up does: the time base runs before the library is used.
            bsp::timers::globalTimerStart();
            qorv::set_logger(nullptr, keepLine, qorv::log_detail);
            started = true;
        }
    }
    void SetUp() override { lines().clear(); }
};

}  // namespace items

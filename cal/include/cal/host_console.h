// The host's console write path. On the card the runtime library's write call sends every byte
// of standard output and standard error to the console UART through outbyte, a carriage return
// before each line feed; a host program that runs the card's code holds a HostConsole to get the
// same path. While one is held, the bytes reach the terminal only through the UART model.
#pragma once

#include <cstdio>

namespace cal::runtime {

// Swaps stdout and stderr for streams on the console write path and puts the previous streams
// back when it ends. Standard output is line-buffered, standard error unbuffered.
class HostConsole {
public:
    HostConsole();
    ~HostConsole();
    HostConsole(const HostConsole&) = delete;
    HostConsole& operator=(const HostConsole&) = delete;

private:
    std::FILE* m_previousOut;
    std::FILE* m_previousErr;
    bool m_active = false;
};

}  // namespace cal::runtime

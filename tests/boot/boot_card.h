// The boot application's files on the simulated card: flash0 formatted and mounted once per test
// program, the console as the UART sends it (print_syncro works from SetUp on), and small file
// helpers over the Cal file calls the boot application itself uses.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <unistd.h>

#include "bsp/uart.h"
#include "cal/cal_file.h"
#include "cal/host_console.h"
#include "cal/kernel_services.h"
#include "card_files.h"
#include "flash0.h"
#include "fs/fs_core.h"
#include "host_card.h"
#include "pboot/logging.h"

class BootCard : public CardFiles {
protected:
    void SetUp() override
    {
        mountFlash0Once();
        bsp::uart::init();
        sim::hostCard().uart0.setSink(
            [this](std::uint8_t byte) { m_sent.push_back(static_cast<char>(byte)); });
        m_console.emplace();
        ASSERT_EQ(mutexCreate(&pboot::g_printMutex, "print_mtx"), kCalOk);
    }

    void TearDown() override
    {
        console();
        m_console.reset();
        sim::hostCard().uart0.setSink({});
        mutexDelete(pboot::g_printMutex);
        pboot::g_printMutex = nullptr;
        if (HasFailure()) {
            const std::string report = "console as sent:\n" + m_sent + "\n";
            [[maybe_unused]] ssize_t ignored = ::write(STDERR_FILENO, report.data(), report.size());
        }
    }

    // Everything the console has sent so far.
    const std::string& console()
    {
        std::fflush(stdout);
        bsp::uart::flush();
        return m_sent;
    }
    bool logged(const std::string& text) { return console().find(text) != std::string::npos; }
    void clearConsole()
    {
        console();
        m_sent.clear();
    }

    // Neither a file nor a directory of that name is left.
    static void removePath(const char* path)
    {
        if (access_TFS(path) != 0)
            return;
        FsStat status{};
        ASSERT_EQ(stat_TFS(path, &status), 0) << path;
        if ((status.mode & kFsModeDirectory) != 0) {
            ASSERT_EQ(rmdir_TFS(path), 0) << path;
        } else {
            ASSERT_EQ(CalRemove(path), 0) << path;
        }
    }

    static void makeDirectory(const char* path)
    {
        removePath(path);
        ASSERT_EQ(CalMkdir(path, 0777), 0) << path;
    }

private:
    std::string m_sent;
    std::optional<cal::runtime::HostConsole> m_console;
};

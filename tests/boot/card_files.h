// The boot tests' fixtures all read and write whole files on the card's volumes through the Cal
// file calls, as the product does.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string>

#include "cal/cal_file.h"

class CardFiles : public ::testing::Test {
protected:
    static void writeFile(const char* path, const std::string& bytes)
    {
        FCB* file = CalFopen(path, "wb");
        ASSERT_NE(file, nullptr) << path;
        ASSERT_EQ(CalFwrite(bytes.data(), 1, bytes.size(), file), bytes.size()) << path;
        ASSERT_EQ(CalFclose(file), 0) << path;
    }

    // The file's bytes, or nothing when it does not open.
    static std::optional<std::string> readFile(const char* path)
    {
        FCB* file = CalFopen(path, "rb");
        if (file == nullptr)
            return std::nullopt;
        std::string bytes;
        char buffer[512];
        for (std::size_t got; (got = CalFread(buffer, 1, sizeof buffer, file)) > 0;)
            bytes.append(buffer, got);
        CalFclose(file);
        return bytes;
    }
};

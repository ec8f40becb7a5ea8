// The arguments a shell passes to a command: the words after the command's name.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace cc::shell {

class CommandArguments {
public:
    CommandArguments() = default;
    explicit CommandArguments(std::vector<std::string> arguments)
        : m_arguments(std::move(arguments))
    {}
    virtual ~CommandArguments() = default;

    virtual std::int32_t size() const { return static_cast<std::int32_t>(m_arguments.size()); }
    // Throws std::out_of_range for an index outside 0 .. size() - 1.
    virtual std::string at(std::int32_t index) const
    {
        return m_arguments.at(static_cast<std::size_t>(index));
    }

private:
    std::vector<std::string> m_arguments;
};

}  // namespace cc::shell

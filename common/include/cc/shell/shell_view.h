// Where a command prints, and the menu it was called from. Commands print their texts through
// the format "%s" or as constant texts without conversions.
#pragma once

namespace cc::shell {

class IShellView {
public:
    virtual ~IShellView() = default;

    // Text without ending the line.
    virtual void print(const char* format, ...) __attribute__((format(printf, 2, 3))) = 0;
    // One line.
    virtual void printLine(const char* format, ...) __attribute__((format(printf, 2, 3))) = 0;
};

class IShellMenu {
public:
    virtual ~IShellMenu() = default;
};

}  // namespace cc::shell

// The boot loader's program entry and the body of its first task. `main` hands `startup` to the
// kernel's start-up and returns only if the kernel could not start; `startup` never returns.
#pragma once

namespace pboot {

int main();
[[noreturn]] void startup();

}  // namespace pboot

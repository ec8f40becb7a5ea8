// The reset code calls the C entry; the boot loader's entry is pboot::main.
#include "pboot/startup.h"

extern "C" int main()
{
    return pboot::main();
}

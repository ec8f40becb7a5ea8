// The raw flash devices "bootflash" and "crashflash" as files: a path "/dev/<name>" reaches
// DvrsModule, which claims the control block and installs the device's entries over a device
// record (cal/qspi/raw_flash_device.h). Only one raw device is open at a time.
#pragma once

#include "fs/fs_core.h"

#include <cstdint>

// Module request 20 (FCB*, device name) claims the control block for a known device (1);
// every other request, and an unknown name, gives 0. A second open is refused with errno 16.
int DvrsModule(int request, ...);

// The control block's entries over its device record.
std::int32_t bootflash_read(FCB* fcb, void* buffer, std::uint32_t length);
std::int32_t bootflash_write(FCB* fcb, const void* data, std::uint32_t length);
int bootflash_ioctl(FCB* fcb, int request, ...);

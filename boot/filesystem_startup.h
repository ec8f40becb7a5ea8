// Start-up's file-system steps: the re-erase of a flash block whose erase the erase log shows
// as interrupted, then the file system's initialisation with the volumes flash0, flash1 and tmp.
// The re-erase never touches a block that holds a volume header, and is not itself logged.
#pragma once

namespace pboot {

void reEraseInterruptedBlock();
// Creates the volumes once; the outcome for flash0 is in flash0MountStatus().
void initialiseFileSystem();

}  // namespace pboot

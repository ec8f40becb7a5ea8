// The kit's FAT module. Its volumes would come from SD cards, which the loader never reads, so
// its list stays empty; the module still takes its place in the module list and answers there.
#pragma once

// Request 0 empties the FAT volume list; every other request returns 0.
int FatModule(int request, ...);

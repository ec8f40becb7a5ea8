// The SD host controller made quiet before the SD card driver registers the host "sd0": no
// interrupt status signals, no pending statuses, internal clock stopped.
#pragma once

// 0; also when the driver had no free host record (errno 28 then).
int prepareSdHost(const char* name);

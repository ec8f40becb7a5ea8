// The port's own failure lines: the kit's error severity, the message, then the object's name.
#pragma once

namespace tcpip_port {

void logFailure(const char* message, const char* name);

}  // namespace tcpip_port

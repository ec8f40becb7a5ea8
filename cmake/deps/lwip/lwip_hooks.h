/* The stack kit's hooks into lwIP (platform/netkit): the options the transport asks the DHCP
 * client for join the parameter request list of every discover, request and inform. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif
struct netif;
void netkit_dhcp_append_options(struct netif* netif, uint8_t message_type, uint8_t* options,
                                uint16_t* length);
#ifdef __cplusplus
}
#endif

#define LWIP_HOOK_DHCP_APPEND_OPTIONS(netif, dhcp, state, msg, msg_type, options_len_ptr)          \
    netkit_dhcp_append_options((netif), (msg_type), (msg)->options, (options_len_ptr))

#include "production.h"

#include <exception>

#include "beacon_listener.h"
#include "bitstream_loader.h"
#include "boot_loop.h"
#include "bsp/gpio.h"
#include "cal/kernel_services.h"
#include "fieldbus/tl/tcpip/facade/tcpip_stack.h"
#include "image_loader.h"
#include "networking.h"
#include "networking_thread.h"
#include "pboot/logging.h"
#include "qorv/debug.h"
#include "qorv/remote_boot.h"
#include "recovery.h"

namespace pboot {
namespace {

using fieldbus::tl::tcpip::facade::TcpIpStack;

constexpr std::int32_t kBeaconPollMs = 500;
// A pass that failed would give the same result at once: a flash image that loaded with an
// unusable entry is not loaded again. The pause keeps the retries from flooding the console.
constexpr std::int32_t kRetryPauseMs = 1000;

bool loadFromFlash(qorv::storage& storage, unsigned long*& entry)
{
    return loadImagesFromFlash(storage, entry, {});
}

bool bootFromServer(qorv::storage& storage, unsigned long*& entry)
{
    const BootServerBeaconListener listener;
    logWithPrefix(kLogPrefix, "Starting to listen for bootserver beacon");
    while (!listener.received())
        threadWaitWake(kBeaconPollMs);
    logWithPrefix(kLogPrefix, "Finished listening");

    logWithPrefix(kLogPrefix, "Boot from network address %s:%d", listener.sender().c_str(),
                  listener.port());
    try {
        void* loadedEntry = nullptr;
        const bool loaded = qorv::remote_boot(storage, listener.sender().c_str(), listener.port(),
                                              &loadedEntry, loadBitstream, {});
        entry = static_cast<unsigned long*>(loadedEntry);
        return loaded;
    } catch (const std::exception& e) {
        logWithPrefix(kLogPrefix, "Exception occured in qorv::remote_boot\n\t(%s)\r\n", e.what());
        return false;
    }
}

}  // namespace

bool productionNetworkPass(TcpIpStack& stack, qorv::storage& storage, unsigned long*& entry)
{
    logWithPrefix(kLogPrefix, "Setting up networking...");
    bool loaded = false;
    {
        NetworkingThread networking(stack);
        bool started = false;
        try {
            networking.startAndWaitTillInitialized(FallbackReason::None);
            started = true;
        } catch (const std::exception& e) {
            logWithPrefix(kLogPrefix, "Exception from networking thread startup! %s", e.what());
        }
        if (started)
            loaded = bootFromServer(storage, entry);
    }
    stopTcpIpStack(stack);
    if (!loaded)
        loaded = loadFromFlash(storage, entry);
    return loaded;
}

ProductionTrigger productionTrigger()
{
    if (qorv::debug(kFlashBootMarker))
        return ProductionTrigger::FlashBootMarker;
    if (qorv::debug(kNetBootMarker))
        return ProductionTrigger::NetBootMarker;
    if (!bsp::gpio::readPin(kNetbootPadsPin))
        return ProductionTrigger::NetbootPads;
    return ProductionTrigger::None;
}

const char* productionTriggerText(ProductionTrigger trigger)
{
    switch (trigger) {
    case ProductionTrigger::FlashBootMarker:
        return "flashboot marker file";
    case ProductionTrigger::NetBootMarker:
        return "netboot marker file";
    case ProductionTrigger::NetbootPads:
        return "netboot pads shorted";
    case ProductionTrigger::None:
        break;
    }
    return nullptr;
}

void handleProduction(std::shared_ptr<cc::syslog::ILogger> logger, qorv::storage& storage)
{
    const ProductionTrigger trigger = productionTrigger();
    if (trigger == ProductionTrigger::None)
        return;
    const bool fromNetwork = trigger != ProductionTrigger::FlashBootMarker;

    TcpIpStack stack(Recovery::kStackName, std::move(logger));
    startEthLink(stack);
    logWithPrefix(kLogPrefix, "Production Test Boot activated by %s",
                  productionTriggerText(trigger));

    unsigned long* entry = nullptr;
    bool loaded = false;  // in flash mode the image is loaded once
    for (;;) {
        if (fromNetwork)
            loaded = productionNetworkPass(stack, storage, entry);
        else if (!loaded)
            loaded = loadFromFlash(storage, entry);

        if (loaded && bootableEntry(entry)) {
            // The link is open in flash mode too, and its MAC would go on receiving into memory
            // that the image owns.
            stopTcpIpStack(stack);
            jumpToImage(entry);
            // The image returned: the next pass, with the image still loaded in flash mode.
            startEthLink(stack);
            continue;
        }
        if (!bootableEntry(entry))
            logWithPrefix(kLogPrefix, "Cannot boot from address %p.\r\n\r\n",
                          static_cast<const void*>(entry));
        logWithPrefix(kLogPrefix, "Unable to boot from any media! Retrying.\r\n\r\n");
        threadWaitWake(kRetryPauseMs);
        startEthLink(stack);
    }
}

}  // namespace pboot

#include "image_loader.h"

#include <exception>

#include "bitstream_loader.h"
#include "pboot/logging.h"
#include "qorv/boot.h"

namespace pboot {

bool loadImagesFromFlash(qorv::storage& storage, unsigned long*& entry,
                         const std::function<void(unsigned)>& progress)
{
    logWithPrefix(kLogPrefix, "Trying to boot from flash");
    try {
        void* loaded = entry;
        const bool ok =
            qorv::load_manifest(storage, kFlashManifestPath, &loaded, loadBitstream, progress);
        entry = static_cast<unsigned long*>(loaded);
        return ok;
    } catch (const std::exception& e) {
        logWithPrefix(kLogPrefix, "Exception occured in qorv::load_manifest\n\t(%s)", e.what());
        return false;
    }
}

}  // namespace pboot

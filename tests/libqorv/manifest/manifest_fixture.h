// The manifest tests' fixture: the trust tests' card, log and material, with the on-chip pool
// set up before the first certificate is parsed. The pool brings the key state block that
// leaving the enforced mode wipes, and from then on mbedTLS allocates through it, so it must come
// before any mbedTLS allocation of the program.
#pragma once

#include "flash0.h"
#include "qorv/ocm.h"
#include "trust_fixture.h"

struct PoolReady {
    PoolReady()
    {
        static bool ready = false;
        mountFlash0Once();
        if (!ready)
            ocm_init(ocm_log_sink);
        ready = true;
    }
};

class ManifestTest : private PoolReady, public TrustTest {};

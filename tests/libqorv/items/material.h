// Certificates made outside the library, once per run: a chain made with OpenSSL's command line
// (development root -> "Intermediate CA" -> "Leaf Device", and an unrelated "Other Root"), and
// the odd shapes of make_certs.py (python3-cryptography), all in the scratch folder.
#pragma once

#include <pboot/build_settings.h>

#include "items_support.h"

namespace items {

inline bool makeMaterial()
{
    const std::string d = scratch();
    const std::string ca = " -CA " + rootCrt() + " -CAkey " + rootKey();
    const bool ok =
        run("printf 'basicConstraints=critical,CA:TRUE\\nkeyUsage=critical,keyCertSign,cRLSign\\n' "
            ">" +
            d + "/ca.ext") &&
        run("printf 'basicConstraints=critical,CA:FALSE\\nkeyUsage=digitalSignature\\n' >" + d +
            "/leaf.ext") &&
        run("openssl ecparam -name prime256v1 -genkey -noout -out " + d + "/inter.key") &&
        run("openssl req -new -key " + d + "/inter.key -subj '/CN=Intermediate CA/O=Works' -out " +
            d + "/inter.csr") &&
        run("openssl x509 -req -in " + d + "/inter.csr" + ca +
            " -set_serial 2 -days 3650 -extfile " + d + "/ca.ext -out " + d + "/inter.crt") &&
        run("openssl ecparam -name prime256v1 -genkey -noout -out " + d + "/leaf.key") &&
        run("openssl req -new -key " + d + "/leaf.key -subj '/CN=Leaf Device' -out " + d +
            "/leaf.csr") &&
        run("openssl x509 -req -in " + d + "/leaf.csr -CA " + d + "/inter.crt -CAkey " + d +
            "/inter.key -set_serial 3 -days 365 -extfile " + d + "/leaf.ext -out " + d +
            "/leaf.crt") &&
        run("cat " + d + "/leaf.crt " + d + "/inter.crt >" + d + "/chain.pem") &&
        run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " +
            d + "/other.key -subj '/CN=Other Root' -days 3650 -out " + d + "/other.crt") &&
        run("python3 " ITEMS_TEST_DIR "/make_certs.py " + rootCrt() + " " + rootKey() + " " +
            std::to_string(pboot::settings::kPrivateEnterpriseNumber) + " " + d);
    return ok;
}

inline void needMaterial()
{
    static const bool made = makeMaterial();
    ASSERT_TRUE(made) << "see " << at("commands.log");
}

inline qorv::certificate material(const std::string& name)
{
    return loadCertificate(at(name));
}

}  // namespace items

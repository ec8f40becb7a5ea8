// Security-module records: the six texts through the FlatBuffers form and back.
#include <gtest/gtest.h>

#include <flatbuffers/flatbuffers.h>

#include "items_support.h"
#include "qorv/secmod.h"
#include "security_module_generated.h"

namespace items {
namespace {

using SecurityModules = ItemTest;

TEST_F(SecurityModules, TextsRoundTripAndAllSixAreWritten)
{
    qorv::secmod written;
    // Each text carries its own number, "text 1" to "text 6", so fields mixed up on one side only
    // show up as unequal.
    for (unsigned i = 0; i < qorv::secmod::text_count; ++i)
        written.set_text(i, "text " + std::to_string(i + 1));
    const auto record = written.as_bin();
    const qorv::secmod read(record.data(), static_cast<unsigned>(record.size()));
    for (unsigned i = 0; i < qorv::secmod::text_count; ++i)
        EXPECT_EQ(read.text(i), written.text(i));
    EXPECT_EQ(read.type(), qorv::st_secmod);

    flatbuffers::FlatBufferBuilder builder;
    // Only the first field is set, so the other five are absent from this table, and reading must
    // turn them into empty strings.
    builder.Finish(qorv::fb::CreateSecurityModuleDirect(builder, "only the first"));
    const qorv::secmod sparse(builder.GetBufferPointer(), builder.GetSize());
    EXPECT_EQ(sparse.text(0), "only the first");
    for (unsigned i = 1; i < qorv::secmod::text_count; ++i)
        EXPECT_EQ(sparse.text(i), "");
    const auto rewritten = sparse.as_bin();
    const auto* table = qorv::fb::GetSecurityModule(rewritten.data());
    // FlatBuffers returns a null pointer for an absent field, so a non-null text6 proves that
    // writing stored the empty string instead of leaving it out.
    EXPECT_NE(table->text6(), nullptr) << "empty texts are written too";
    EXPECT_EQ(table->text1()->str(), "only the first");

    const std::string text = sparse.as_string();
    ASSERT_EQ(text.rfind("secmod:", 0), 0u);
    // The 7 characters of "secmod:" are cut off and the base64 tool decodes the rest, which checks
    // the encoder without using the library's own decoder.
    writeFile(at("secmod.b64"), text.substr(7));
    EXPECT_EQ(bytesOf(output("base64 -d " + at("secmod.b64"))),
              std::vector<unsigned char>(rewritten.begin(), rewritten.end()));
}

TEST_F(SecurityModules, DamagedRecordsAreRefused)
{
    const unsigned char garbage[] = {0x08, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00};
    EXPECT_TRUE(endsWith(thrownBy([&] { qorv::secmod(garbage, sizeof garbage); }),
                         "Invalid security module object"));
    // A null pointer with a length must end in the same error as bad content.
    EXPECT_TRUE(
        endsWith(thrownBy([] { qorv::secmod(nullptr, 4); }), "Invalid security module object"));
}

}  // namespace
}  // namespace items

#include "qorv/secmod.h"

#include <mbedtls/base64.h>

#include <flatbuffers/flatbuffers.h>

#include "qorv/error.h"
#include "security_module_generated.h"

namespace qorv {
namespace {

constexpr std::size_t kBuilderBytes = 1024;
constexpr std::size_t kBuilderAlignment = 8;
constexpr std::size_t kBase64Bytes = 4096;

std::string text_of(const flatbuffers::String* s)
{
    return s != nullptr ? s->str() : std::string();
}

}  // namespace

secmod::secmod()
    : storable(st_secmod)
{}

secmod::secmod(const unsigned char* data, unsigned len)
    : storable(st_secmod)
{
    QORV_LOG(log_detail, "%s", "deserialize");
    if (data == nullptr)
        QORV_THROW("Invalid security module object");
    flatbuffers::Verifier verifier(data, len);
    if (!fb::VerifySecurityModuleBuffer(verifier))
        QORV_THROW("Invalid security module object");
    const fb::SecurityModule* record = fb::GetSecurityModule(data);
    m_texts = {text_of(record->text1()), text_of(record->text2()), text_of(record->text3()),
               text_of(record->text4()), text_of(record->text5()), text_of(record->text6())};
}

secmod::~secmod()
{
    QORV_LOG(log_detail, "%s", "~secmod");
}

qorv_gsl::span<const unsigned char> secmod::as_bin() const
{
    QORV_LOG(log_detail, "%s", "as_bin");
    flatbuffers::FlatBufferBuilder builder(kBuilderBytes, nullptr, false, kBuilderAlignment);
    std::array<flatbuffers::Offset<flatbuffers::String>, text_count> texts;
    for (unsigned i = 0; i < text_count; ++i)
        texts[i] = builder.CreateString(m_texts[i]);
    fb::SecurityModuleBuilder table(builder);
    table.add_text6(texts[5]);
    table.add_text5(texts[4]);
    table.add_text4(texts[3]);
    table.add_text3(texts[2]);
    table.add_text2(texts[1]);
    table.add_text1(texts[0]);
    builder.Finish(table.Finish());
    m_record.assign(builder.GetBufferPointer(), builder.GetBufferPointer() + builder.GetSize());
    return {m_record.data(), m_record.size()};
}

std::string secmod::as_string() const
{
    const auto record = as_bin();
    std::vector<unsigned char> base64(kBase64Bytes);
    std::size_t length = 0;
    QORV_CHECK_MBEDTLS(
        mbedtls_base64_encode(base64.data(), base64.size(), &length, record.data(), record.size()));
    return "secmod:" + std::string(reinterpret_cast<const char*>(base64.data()), length);
}

}  // namespace qorv

// A view of a contiguous range; byte inputs pass as qorv_gsl::span<const unsigned char>.
#pragma once

#include <span>

namespace qorv_gsl {

template <typename T>
using span = std::span<T>;

}  // namespace qorv_gsl

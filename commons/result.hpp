#pragma once
// The shared library and the application spell the base layer's Result in their own namespace:
// commons::Result, commons::Status and commons::err are base::Result, base::Status and base::err.

#include "base/result.hpp"

namespace commons {

using base::Err;
using base::err;
using base::Result;
using base::Status;

}  // namespace commons

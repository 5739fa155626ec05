// SPDX-License-Identifier: Apache-2.0
// The shipped image the image tests load, and the imports it binds.
#pragma once

#include <cstdint>
#include <vector>

namespace tq::image {

// The bytes of tqchgr.sys as the package carries it, read once.
const std::vector<std::uint8_t>& shippedImage();

}  // namespace tq::image

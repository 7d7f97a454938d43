#pragma once

#include "devices/devicemodel_linux.h"

namespace splittunnel::detail {

// The model's device, as the device layer serves it.
const devices::detail::DeviceModel &deviceModel();

} // namespace splittunnel::detail

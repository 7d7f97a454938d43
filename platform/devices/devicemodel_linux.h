#pragma once

#include <QtGlobal>

// What a driver model gives the device layer for its one device. Handles are the model's
// own numbers, never 0. Every function answers 0 or a system error code.
namespace devices::detail {

struct DeviceModel
{
    const char *name; // "\\.\NAME"
    bool (*isPresent)();
    quint32 (*open)(quint32 desiredAccess, quint32 shareMode, quint64 *handle);
    quint32 (*control)(quint64 handle, quint32 ioControlCode, const void *inBuffer, quint32 inBufferSize,
                       void *outBuffer, quint32 outBufferSize, quint32 *bytesReturned);
    quint32 (*close)(quint64 handle);
};

} // namespace devices::detail

#pragma once

// Runs the outside implementations (openssl, python3) that judge the crypto wrapper.

#include <QByteArray>
#include <QStringList>

#include "testsupport.h"

namespace outsidetools {

using Result = testsupport::ProgramResult;

// Key generation on a loaded machine can take a while.
constexpr int toolLimitMs = 60000;

inline Result openssl(const QStringList &arguments, const QByteArray &input = {})
{
    return testsupport::runTool("openssl", arguments, input, toolLimitMs);
}

// Runs a python3 script; arguments reach it as sys.argv[1:].
inline Result python(const QByteArray &script, const QStringList &arguments = {})
{
    return testsupport::runTool("python3", QStringList{"-c", QString::fromUtf8(script)} + arguments, {}, toolLimitMs);
}

} // namespace outsidetools

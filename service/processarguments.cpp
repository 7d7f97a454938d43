#include "processarguments.h"

#include <QLatin1String>

namespace qelv {

namespace {

struct ArgumentOption
{
    QLatin1String name;
    // The value passes when it begins with this (case-sensitive), or when exact, only when
    // it is this.
    QString value;
    bool exact;
};

// Any other device would be an adapter name the service may need for another tunnel.
const ArgumentOption tun2socksOptions[] = {
    {QLatin1String("-device"), QStringLiteral("tun://") + QLatin1String(serviceTunAdapterName), true},
    {QLatin1String("-proxy"), QStringLiteral("socks5://"), false},
};

const ArgumentOption *optionNamed(const QString &argument)
{
    for (const ArgumentOption &option : tun2socksOptions) {
        if (argument == option.name)
            return &option;
    }
    return nullptr;
}

bool passes(const ArgumentOption &option, const QString &value)
{
    return option.exact ? value == option.value : value.startsWith(option.value);
}

} // namespace

QStringList sanitizeArguments(PermittedProcess program, const QStringList &arguments)
{
    if (program != PermittedProcess::Tun2Socks)
        return {};
    QStringList accepted;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const ArgumentOption *option = optionNamed(arguments.at(i));
        // An option whose value fails its test is dropped alone; the would-be value is
        // then looked at as an argument of its own.
        if (option && i + 1 < arguments.size() && passes(*option, arguments.at(i + 1))) {
            accepted << arguments.at(i) << arguments.at(i + 1);
            ++i;
        }
    }
    return accepted;
}

} // namespace qelv

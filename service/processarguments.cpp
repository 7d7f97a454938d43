#include "processarguments.h"

#include <QLatin1String>

namespace qelv {

namespace {

struct ArgumentOption
{
    QLatin1String name;
    QLatin1String valuePrefix; // case-sensitive
};

constexpr ArgumentOption tun2socksOptions[] = {
    {QLatin1String("-device"), QLatin1String("tun://")},
    {QLatin1String("-proxy"), QLatin1String("socks5://")},
};

const ArgumentOption *optionNamed(const QString &argument)
{
    for (const ArgumentOption &option : tun2socksOptions) {
        if (argument == option.name)
            return &option;
    }
    return nullptr;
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
        if (option && i + 1 < arguments.size() && arguments.at(i + 1).startsWith(option->valuePrefix)) {
            accepted << arguments.at(i) << arguments.at(i + 1);
            ++i;
        }
    }
    return accepted;
}

} // namespace qelv

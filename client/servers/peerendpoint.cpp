/*
 * Splits an endpoint text at its last ':', so a host that itself contains colons stays whole:
 * "a:b:443" gives "a:b" and 443.
 */
#include "peerendpoint.h"

QString hostOfEndpoint(const QString &endpoint)
{
    const qsizetype colon = endpoint.lastIndexOf(QLatin1Char(':'));
    if (colon <= 0)
        return endpoint.trimmed();
    return endpoint.left(colon).trimmed();
}

int portOfEndpoint(const QString &endpoint)
{
    const qsizetype colon = endpoint.lastIndexOf(QLatin1Char(':'));
    if (colon <= 0 || colon == endpoint.size() - 1)
        return 0;
    bool ok = false;
    const int port = endpoint.mid(colon + 1).toInt(&ok, 10);
    return ok ? port : 0;
}

#pragma once

#include <QString>

// Endpoint texts of location cards: a host and a port joined by the last ':'.
QString hostOfEndpoint(const QString &endpoint);
// The port after the last ':', or 0 when there is none or it is not a decimal number.
int portOfEndpoint(const QString &endpoint);

#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>

namespace qelv::peers {
struct PeerNode;
}

// The owg obfuscation parameters: their INI keys (INI lines and the JSON keys of a
// stored WireGuard configuration), the long JSON aliases some configurations carry,
// and the text form in which the client writes a value.
struct OwgObfuscationParams
{
    struct Param
    {
        QString iniKey;
        QString jsonAlias;
    };

    // All twenty-five parameters, "Jc" first and "MaxHandshakeAttempts" last.
    static const QList<Param> &all();
    // The parameters that appear only in INI texts, "I1" to "MaxHandshakeAttempts".
    static const QStringList &iniOnlyKeys();
};

// The INI key of a parameter given in any accepted spelling (trimmed, any case,
// with or without '_'), or an empty text when the name is not a parameter.
QString obfuscationIniKey(const QString &name);

// Booleans "on"/"off", numbers truncated toward zero, strings trimmed; anything
// else gives an empty text, which means "leave the parameter out".
QString obfuscationValueText(const QJsonValue &value);

// The node's obfuscation parameters as INI lines joined by "\n", in the key order of
// the node's object; empty when the node carries none.
QString obfuscationIniLines(const qelv::peers::PeerNode &node);

// The same parameters as a JSON object of strings keyed by INI key.
QJsonObject obfuscationParamsObject(const qelv::peers::PeerNode &node);

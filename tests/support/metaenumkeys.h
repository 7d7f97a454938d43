#pragma once

#include <QMetaEnum>
#include <QString>
#include <QStringList>

namespace testsupport {

// The keys of a meta-enum in declaration order, whose values must count up from 0; where
// one does not, the list names that key instead.
template <typename Enum>
QStringList metaEnumKeys()
{
    const QMetaEnum metaEnum = QMetaEnum::fromType<Enum>();
    QStringList keys;
    for (int i = 0; i < metaEnum.keyCount(); ++i) {
        if (metaEnum.value(i) != i)
            return {QStringLiteral("value of %1 is not contiguous").arg(QString::fromLatin1(metaEnum.key(i)))};
        keys << QString::fromLatin1(metaEnum.key(i));
    }
    return keys;
}

} // namespace testsupport

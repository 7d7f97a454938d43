#pragma once

// Records the signals one object emits, in the order their emissions begin. A plain
// connection would log a signal only after the signals its earlier-connected handlers
// emit in turn (the model re-emits from its own handlers), so the log hooks in where
// QTest's signal dumper does, before any slot runs.

#include <QJsonArray>
#include <QMetaMethod>
#include <QObject>
#include <QStringList>

#include <QtCore/private/qmetaobject_p.h>
#include <QtCore/private/qobject_p.h>

class SignalSequence
{
public:
    explicit SignalSequence(const QObject *sender)
        : m_sender(sender)
    {
        Q_ASSERT(!s_active);
        s_active = this;
        static QSignalSpyCallbackSet callbacks = {&SignalSequence::begin, nullptr, nullptr, nullptr};
        qt_register_signal_spy_callbacks(&callbacks);
    }

    ~SignalSequence()
    {
        qt_register_signal_spy_callbacks(nullptr);
        s_active = nullptr;
    }

    SignalSequence(const SignalSequence &) = delete;
    SignalSequence &operator=(const SignalSequence &) = delete;

    // The names since the last call. A first argument of type int is shown with the
    // name, a QJsonArray by its size: "processedServerIndexChanged(2)", "containersUpdated(1)".
    QStringList take() { return std::exchange(m_names, {}); }

private:
    static void begin(QObject *caller, int signalIndex, void **argv)
    {
        if (!s_active || caller != s_active->m_sender)
            return;
        const QMetaMethod method = QMetaObjectPrivate::signal(caller->metaObject(), signalIndex);
        if (method.methodIndex() < QObject::staticMetaObject.methodCount())
            return; // destroyed, objectNameChanged
        QString entry = QString::fromLatin1(method.name());
        if (method.parameterCount() > 0 && argv && argv[1]) {
            if (method.parameterMetaType(0) == QMetaType::fromType<int>())
                entry += QStringLiteral("(%1)").arg(*static_cast<const int *>(argv[1]));
            else if (method.parameterMetaType(0) == QMetaType::fromType<QJsonArray>())
                entry += QStringLiteral("(%1)").arg(static_cast<const QJsonArray *>(argv[1])->size());
        }
        s_active->m_names.append(entry);
    }

    inline static SignalSequence *s_active = nullptr;
    const QObject *m_sender;
    QStringList m_names;
};

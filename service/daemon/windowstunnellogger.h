#pragma once

#include "tunnel/ringlog.h"

#include <QFile>
#include <QObject>
#include <QString>
#include <QtGlobal>

class QTimer;

// Copies the lines the running tunnel writes into its ring log into the service's own log,
// under the module "tunnel.dll": polls the file every 250 ms from the thread it lives in,
// and copies each slot written after its own start once.
class WindowsTunnelLogger final : public QObject
{
    Q_OBJECT

public:
    explicit WindowsTunnelLogger(const QString &path, QObject *parent = nullptr);
    // Copies what the tunnel wrote last before the file goes.
    ~WindowsTunnelLogger() override;

public slots:
    // One polling pass.
    void timeout();

private:
    bool openMapping();
    void closeMapping();
    quint32 nextIndex() const;
    // False when the slot is still being written and should be looked at again.
    bool copySlot(int slot) const;

    QTimer *m_timer;
    QFile m_file;
    uchar *m_mapping = nullptr;
    int m_readPosition = -1;
    quint64 m_startTime;
    // Passes that found the slot at the read position still being written.
    int m_unfinishedPasses = 0;
};

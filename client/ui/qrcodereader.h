#pragma once

#include <QObject>
#include <QRect>
#include <QString>

// The camera QR reader the QR page creates. This platform has no camera reader: the slots
// do nothing and no code is ever read; the type exists so that the page loads.
class QRCodeReader : public QObject
{
    Q_OBJECT

public:
    explicit QRCodeReader(QObject *parent = nullptr);

signals:
    void codeReaded(const QString &code);

public slots:
    void startReading();
    void stopReading();
    void setCameraSize(QRect value);

private:
    QRect m_cameraSize;
};

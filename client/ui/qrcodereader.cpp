/*
 * Defines the slots as no-ops; setCameraSize leaves m_cameraSize as it was.
 */
#include "qrcodereader.h"

QRCodeReader::QRCodeReader(QObject *parent) : QObject(parent) {}

void QRCodeReader::startReading() {}

void QRCodeReader::stopReading() {}

void QRCodeReader::setCameraSize(QRect value)
{
    Q_UNUSED(value)
}

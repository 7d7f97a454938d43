#pragma once

// The list pages' model and controller pairs as their tests make them.

#include "settings.h"

#include <QAbstractItemModelTester>
#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>

#include <memory>

namespace uitesting {

// The model over the settings, checked by QAbstractItemModelTester for its whole life, and
// its controller, whose banner texts go into messages as "error: …" and "finished: …".
template <typename Model, typename Controller>
void makeListPair(const std::shared_ptr<Settings> &settings, std::shared_ptr<Model> &model,
                  std::shared_ptr<Controller> &controller, QStringList &messages)
{
    model = std::make_shared<Model>(settings);
    new QAbstractItemModelTester(model.get(), QAbstractItemModelTester::FailureReportingMode::QtTest, model.get());
    controller = std::make_shared<Controller>(settings, model);
    QObject::connect(controller.get(), &Controller::errorOccurred, controller.get(),
                     [&messages](const QString &text) { messages << "error: " + text; });
    QObject::connect(controller.get(), &Controller::finished, controller.get(),
                     [&messages](const QString &text) { messages << "finished: " + text; });
}

// An import file of a test; returns its path.
inline QString writeFixtureFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size())
        qFatal("cannot write the fixture file");
    return path;
}

} // namespace uitesting

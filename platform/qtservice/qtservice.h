#pragma once

#include <QCoreApplication>
#include <QString>

// The Qt Solutions service framework (QtServiceBase, QtService<Application>) over the
// service manager layer. With the argument "-i" exec() installs the program as the
// own-process service of that name and ends (0 when it is installed or already was, -1
// on failure); otherwise it creates the application, calls start() and runs the event
// loop, and the manager's stop request (SIGTERM) calls stop() and ends the loop.
class QtServiceBase
{
public:
    enum StartupType { AutoStartup = 0, ManualStartup };

    QtServiceBase(int argc, char **argv, const QString &name);
    virtual ~QtServiceBase();
    QtServiceBase(const QtServiceBase &) = delete;
    QtServiceBase &operator=(const QtServiceBase &) = delete;

    QString serviceName() const { return m_name; }
    QString serviceDescription() const { return m_description; }
    void setServiceDescription(const QString &description) { m_description = description; }
    StartupType startupType() const { return m_startupType; }
    void setStartupType(StartupType type) { m_startupType = type; }

    int exec();

    static QtServiceBase *instance();

protected:
    virtual void start() = 0;
    virtual void stop() {}
    virtual void createApplication(int &argc, char **argv) = 0;
    virtual int executeApplication() = 0;

private:
    int install();
    void watchStopRequest();

    int m_argc;
    char **m_argv;
    QString m_name;
    QString m_description;
    StartupType m_startupType = ManualStartup;
};

template <typename Application>
class QtService : public QtServiceBase
{
public:
    QtService(int argc, char **argv, const QString &name) : QtServiceBase(argc, argv, name) {}
    ~QtService() override { delete m_application; }

protected:
    Application *application() const { return m_application; }

    void createApplication(int &argc, char **argv) override
    {
        m_application = new Application(argc, argv);
        QCoreApplication::setApplicationName(serviceName());
    }
    int executeApplication() override { return Application::exec(); }

private:
    Application *m_application = nullptr;
};

// A local member of the service's group trying what the service must not let it do, one
// attempt per run. Each prints what the service answered, one line per answer:
//   xray FILE          xrayStart with the file's text: "true", "false" or "no answer"
//   endpoints N        N createPrivilegedProcess calls, never connected to: the numbers
//   wait               tun2socks on its endpoint, then "waiting" and a waitForFinished of
//                      30 s: "waited true|false"
//   device VALUE       tun2socks with "-device VALUE": "started", then "finished CODE" when
//                      it ends; a line on standard input ends the run
//   hold N             N connections to the main socket and N to the daemon's, kept open:
//                      "main A R U daemon A R U" (accepted, refused, undecided), then waits
//                      for a line on standard input
//   flush              "asking", then flushDns: "flushed true|false"
// Exit code 0 when the service answered, 1 when it did not.
#include "ipcclient.h"
#include "ipcendpoints.h"
#include "permittedprocess.h"
#include "rep_ipc_process_interface_replica.h"

#include <QCoreApplication>
#include <QFile>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdio>
#include <cstring>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <vector>

namespace {

void say(const QByteArray &line)
{
    std::fputs((line + '\n').constData(), stdout);
    std::fflush(stdout);
}

template <typename T>
bool answer(QRemoteObjectPendingReply<T> reply, T *value, int waitMs = IpcClient::replyWaitMs)
{
    if (!reply.waitForFinished(waitMs))
        return false;
    *value = reply.returnValue();
    return true;
}

int xray(const QString &file)
{
    QFile config(file);
    if (!config.open(QIODevice::ReadOnly))
        return 2;
    const QString text = QString::fromUtf8(config.readAll());
    return IpcClient::withInterface(
        [&text](const IpcClient::InterfacePointer &service) {
            bool started = false;
            if (!answer(service->xrayStart(text), &started)) {
                say("no answer");
                return 1;
            }
            say(started ? "true" : "false");
            return 0;
        },
        [] {
            say("no service");
            return 1;
        });
}

int endpoints(int count)
{
    return IpcClient::withInterface(
        [count](const IpcClient::InterfacePointer &service) {
            QByteArrayList numbers;
            for (int i = 0; i < count; ++i) {
                int number = 0;
                if (!answer(service->createPrivilegedProcess(), &number)) {
                    say("no answer");
                    return 1;
                }
                numbers << QByteArray::number(number);
            }
            say(numbers.join(' '));
            return 0;
        },
        [] {
            say("no service");
            return 1;
        });
}

// A tun2socks on an endpoint of its own, started with the device given.
PrivilegedProcessHandle startTun2socks(const QString &device)
{
    PrivilegedProcessHandle process = IpcClient::CreatePrivilegedProcess();
    if (!process || !process->waitForSource(IpcClient::replyWaitMs))
        return {};
    process->setProgram(int(qelv::PermittedProcess::Tun2Socks));
    process->setArguments({"-device", device, "-proxy", "socks5://127.0.0.1:10808"});
    QObject::connect(process.data(), &IpcProcessInterfaceReplica::started, [] { say("started"); });
    QObject::connect(process.data(), &IpcProcessInterfaceReplica::finished,
                     [](int code) { say("finished " + QByteArray::number(code)); });
    process->start();
    return process;
}

int wait()
{
    const PrivilegedProcessHandle process = startTun2socks(QStringLiteral("tun://tun2"));
    if (!process)
        return 1;
    QEventLoop loop;
    QObject::connect(process.data(), &IpcProcessInterfaceReplica::started, &loop, &QEventLoop::quit);
    QTimer::singleShot(IpcClient::replyWaitMs, &loop, &QEventLoop::quit);
    loop.exec();
    QRemoteObjectPendingReply<bool> waited = process->waitForFinished(30000);
    say("waiting");
    bool finished = false;
    if (!answer(waited, &finished, 60000)) {
        say("no answer");
        return 1;
    }
    say(finished ? "waited true" : "waited false");
    process->kill();
    return 0;
}

int device(const QString &value)
{
    const PrivilegedProcessHandle process = startTun2socks(value);
    if (!process)
        return 1;
    // Ends when the test says so, on a line or the end of standard input.
    QSocketNotifier input(0, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, qApp, &QCoreApplication::quit);
    QCoreApplication::exec();
    process->kill();
    return 0;
}

int connectTo(const QString &endpointName)
{
    const QByteArray path = QFile::encodeName(qelv::ipc::socketPath(endpointName));
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    qstrncpy(address.sun_path, path.constData(), sizeof(address.sun_path));
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0) {
        if (fd >= 0)
            close(fd);
        return -1;
    }
    return fd;
}

// Each connection is accepted once the service says something on it (the remote-objects
// host greets, the daemon answers "status") and refused once the service closes it.
QByteArray classify(std::vector<int> connections)
{
    int accepted = 0;
    int refused = 0;
    std::vector<pollfd> open;
    for (const int fd : connections) {
        if (fd < 0)
            ++refused;
        else
            open.push_back({fd, POLLIN, 0});
    }
    while (!open.empty()) {
        if (poll(open.data(), open.size(), 30000) <= 0)
            break;
        for (auto it = open.begin(); it != open.end();) {
            if (!it->revents) {
                ++it;
                continue;
            }
            char byte = 0;
            if (recv(it->fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0) {
                ++accepted; // kept open
            } else {
                ++refused;
                close(it->fd);
            }
            it = open.erase(it);
        }
    }
    return QByteArray::number(accepted) + ' ' + QByteArray::number(refused) + ' ' + QByteArray::number(qsizetype(open.size()));
}

int hold(int count)
{
    std::vector<int> main;
    std::vector<int> daemon;
    for (int i = 0; i < count; ++i) {
        main.push_back(connectTo(QLatin1String(qelv::ipc::interfaceSocketName)));
        const int fd = connectTo(QLatin1String(qelv::ipc::daemonSocketName));
        static const char status[] = "{\"type\":\"status\"}\n";
        if (fd >= 0)
            (void)!send(fd, status, sizeof(status) - 1, MSG_NOSIGNAL);
        daemon.push_back(fd);
    }
    say("main " + classify(main) + " daemon " + classify(daemon));
    char line[16];
    (void)!std::fgets(line, sizeof(line), stdin);
    return 0;
}

int flush()
{
    return IpcClient::withInterface(
        [](const IpcClient::InterfacePointer &service) {
            say("asking");
            bool flushed = false;
            if (!answer(service->flushDns(), &flushed, 5 * IpcClient::replyWaitMs)) {
                say("no answer");
                return 1;
            }
            say(flushed ? "flushed true" : "flushed false");
            return 0;
        },
        [] {
            say("no service");
            return 1;
        });
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    const QString mode = arguments.value(0);
    if (mode == QLatin1String("xray") && arguments.size() == 2)
        return xray(arguments.at(1));
    if (mode == QLatin1String("endpoints") && arguments.size() == 2)
        return endpoints(arguments.at(1).toInt());
    if (mode == QLatin1String("wait"))
        return wait();
    if (mode == QLatin1String("device") && arguments.size() == 2)
        return device(arguments.at(1));
    if (mode == QLatin1String("hold") && arguments.size() == 2)
        return hold(arguments.at(1).toInt());
    if (mode == QLatin1String("flush"))
        return flush();
    std::fputs("usage: service_local_attacker xray FILE | endpoints N | wait | device VALUE | hold N | flush\n",
               stderr);
    return 2;
}

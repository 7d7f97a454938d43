#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

#include <memory>

namespace testsupport {

// A desktop keyring of one test's own: a private D-Bus session with a gnome-keyring-daemon
// whose login collection is created and unlocked with the test session's password, so a
// test can lock, unlock or freeze it without touching the keyring that other tests share.
// Both processes stop when the object goes away.
//
// A D-Bus session cannot be taken from a process that has used one: the code under test
// runs in a child started with environment(), and that child controls the keyring with
// the static functions below, which refuse to act on any other session bus.
class PrivateKeyring
{
public:
    static constexpr char password[] = "velmorin-test";

    PrivateKeyring();
    ~PrivateKeyring();
    PrivateKeyring(const PrivateKeyring &) = delete;
    PrivateKeyring &operator=(const PrivateKeyring &) = delete;

    bool isValid() const { return m_valid; }
    QString errorString() const { return m_error; }

    // This process's environment with the private session bus and no display.
    QProcessEnvironment environment() const;

    // The tools it needs; the first one missing, or an empty text.
    static QString missingTool();

    // In a child started with environment(): lock or unlock the login collection over
    // D-Bus (unlocking as the desktop does with the password), or stop and continue the
    // keyring daemon, so that every call to it waits. False when it did not work or this
    // process is no such child.
    static bool lockLogin();
    static bool unlockLogin();
    static bool freeze();
    static bool thaw();

private:
    QTemporaryDir m_dir;
    std::unique_ptr<QProcess> m_bus;
    std::unique_ptr<QProcess> m_keyring;
    QString m_address;
    bool m_valid = false;
    QString m_error;
};

} // namespace testsupport

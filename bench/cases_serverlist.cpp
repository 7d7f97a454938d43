// The encrypted server list: loading it, editing it, reloading the model.

#include "bench.h"
#include "fixtures.h"

#include "buildconstants.h"
#include "credentialstore/credentialstore.h"
#include "qblockcipher.h"
#include "registry/userkey.h"
#include "secureqsettings.h"
#include "serversmodel.h"
#include "settings.h"

#include <QDataStream>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QTemporaryFile>

#include <openssl/evp.h>

#include <unistd.h>

#include <memory>

using namespace std::chrono_literals;

namespace {

const QString listKey = QStringLiteral("Servers/serversList");

// Ends the run when the entry cannot be read: without the key and the IV the floors have nothing
// to work with.
QByteArray secret(const QString &entry)
{
    const auto read = qelv::platform::CredentialStore(SecureQSettings::credentialService).read(entry, 5000ms);
    if (!read.ok())
        qFatal("bench: the keyring gave no %s", qPrintable(entry));
    return read.data;
}

// What the settings file holds for the list, read as the store reads it.
QByteArray storedCiphertext()
{
    const QByteArray stored = registry::openUserKey(QString::fromUtf8(qelv::build::organisationName),
                                                    QString::fromUtf8(qelv::build::applicationName))
                                  ->value(listKey)
                                  .toByteArray();
    // The magic in front marks a value as encrypted and is not part of the ciphertext, so it is
    // checked here and cut off below.
    if (!stored.startsWith(SecureQSettings::encryptedValueMagic))
        qFatal("bench: the stored list is not encrypted");
    return stored.mid(SecureQSettings::encryptedValueMagic.size());
}

// One set of parameters for both directions, so that what one call encrypts another can decrypt.
// AES-256-CBC takes a 32-byte key and a 16-byte IV.
QByteArray aes(bool encrypt, const QByteArray &data, const QByteArray &key, const QByteArray &iv)
{
    QSimpleCrypto::QBlockCipher cipher;
    return encrypt ? cipher.encryptAesBlockCipher(data, key, iv, {}, {}, 14, EVP_aes_256_cbc(), EVP_sha512())
                   : cipher.decryptAesBlockCipher(data, key, iv, {}, {}, 14, EVP_aes_256_cbc(), EVP_sha512());
}

// A store of n WireGuard servers written through the facade, with a model over it.
struct StoredList
{
    std::shared_ptr<Settings> settings = std::make_shared<Settings>();
    std::unique_ptr<ServersModel> model;
    QJsonArray servers;

    explicit StoredList(int n) : servers(bench::wireGuardServers(n))
    {
        if (!settings->setServersArray(servers))
            qFatal("bench: the list was not stored");
        model = std::make_unique<ServersModel>(settings);
        model->resetModel();
    }

    // An edit of one row that changes what is stored.
    QJsonObject edited(int row, int round) const
    {
        // Starts from the rows as first stored, so edits do not add up: just the description
        // differs. The round in it makes a second edit of the same row a change again.
        QJsonObject entry = servers.at(row).toObject();
        entry.insert("description", QStringLiteral("Edited %1").arg(round));
        return entry;
    }
};

QString settingsFile()
{
    return registry::openUserKey(QString::fromUtf8(qelv::build::organisationName),
                                 QString::fromUtf8(qelv::build::applicationName))
        ->fileName();
}

// The files beside the settings file that hold its large values (the list).
QStringList valueFiles()
{
    // For a settings file named a.conf this matches a.conf.value-1 and the like. entryList gives
    // bare names, so each is joined to the directory; with no such file the list is empty and
    // valueFilesSize gives 0.
    const QFileInfo file(settingsFile());
    QStringList paths;
    for (const QString &name : file.absoluteDir().entryList({file.fileName() + ".value-*"}, QDir::Files))
        paths.append(file.absoluteDir().filePath(name));
    return paths;
}

qint64 valueFilesSize()
{
    qint64 size = 0;
    for (const QString &path : valueFiles())
        size += QFileInfo(path).size();
    return size;
}

} // namespace

VELMORIN_BENCH_CASE(serverListColdLoad, "a new settings facade reads a stored list of n WireGuard servers",
                    "decrypting and parsing the same stored bytes in process", {100, 1000, 5000})
{
    auto stored = std::make_shared<StoredList>(size);
    // The model was given the same shared pointer, so both are released: otherwise a facade with
    // the list in memory could stay alive beside the one being timed.
    stored->model.reset();
    stored->settings.reset();
    const QByteArray ciphertext = storedCiphertext();
    const QByteArray key = secret(SecureQSettings::keyEntryName);
    // AES works on blocks of 16 bytes and CBC takes an IV of that length, so whatever the entry
    // holds beyond it is cut off.
    const QByteArray iv = secret(SecureQSettings::ivEntryName).left(16);
    const QString file = settingsFile();
    const qint64 bytes = QFile(file).size() + valueFilesSize();
    const QStringList files = QStringList{file} + valueFiles();
    auto touches = std::make_shared<qint64>(0);
    return bench::Run{
        [files, size, touches] {
            // Qt keeps a file it read in memory until it changes, and the store a list's file
            // it read: a new time makes both read again.
            const QDateTime time = QDateTime::currentDateTime().addSecs(++*touches);
            for (const QString &path : files)
                QFile(path).setFileTime(time, QFileDevice::FileModificationTime);
            // A facade of its own for each round, so making and destroying it counts too. The size
            // check makes sure that the list was really read.
            Settings settings;
            if (settings.serversArray().size() != size)
                qFatal("bench: the list did not load");
        },
        [ciphertext, key, iv, size] {
            // The decrypted bytes are a QVariant in QDataStream form, and the JSON text is inside
            // it, hence the two steps before the parse. Text that does not parse gives an empty
            // array, which fails the size check.
            QDataStream stream(aes(false, ciphertext, key, iv));
            QVariant value;
            stream >> value;
            if (QJsonDocument::fromJson(value.toByteArray()).array().size() != size)
                qFatal("bench: the floor did not parse");
        },
        [bytes] { return QStringLiteral("settings and list files %1 kB").arg(bytes / 1024); },
    };
}

VELMORIN_BENCH_CASE(serverEdit, "ServersModel::editServer of one row of n, the write included (grows with n)",
                    "serialising the list and encrypting it (the bare work of a write)", {100, 1000, 5000})
{
    auto stored = std::make_shared<StoredList>(size);
    auto round = std::make_shared<int>(0);
    const QByteArray key = secret(SecureQSettings::keyEntryName);
    const QByteArray iv = secret(SecureQSettings::ivEntryName).left(16);
    return bench::Run{
        [stored, round, size] {
            // A step of 7 shares no factor with 100, 1000 or 5000, so each row is edited once
            // before one comes round again: with n = 100, rounds 0, 1 and 15 take rows 0, 7 and 5.
            // The row is worked out before round goes up.
            const int row = (*round * 7) % size;
            if (!stored->model->editServer(stored->edited(row, ++*round), row))
                qFatal("bench: the edit was refused");
            // Inside the timed part, so the write is counted with the edit.
            stored->settings->flushServers();
        },
        [stored, key, iv] {
            const QByteArray text = QJsonDocument(stored->settings->serversArray()).toJson(QJsonDocument::Indented);
            if (aes(true, text, key, iv).isEmpty())
                qFatal("bench: nothing encrypted");
        },
    };
}

VELMORIN_BENCH_CASE(serverEditBurst, "100 edits of rows of n in a row, then the list written",
                    "one edit of one row, the write included", {1000})
{
    auto stored = std::make_shared<StoredList>(size);
    // Shared by both functions, which so continue one sequence of rows: a first burst at n = 1000
    // takes rows 0 to 693 in steps of 7, and a single edit after it takes row 700.
    auto round = std::make_shared<int>(0);
    return bench::Run{
        [stored, round, size] {
            for (int i = 0; i < 100; ++i) {
                const int row = (*round * 7) % size;
                if (!stored->model->editServer(stored->edited(row, ++*round), row))
                    qFatal("bench: the edit was refused");
            }
            // One flush for the whole burst, as the floor has one for its single edit; the two
            // differ by the other 99 edits.
            stored->settings->flushServers();
        },
        [stored, round, size] {
            const int row = (*round * 7) % size;
            if (!stored->model->editServer(stored->edited(row, ++*round), row))
                qFatal("bench: the edit was refused");
            stored->settings->flushServers();
        },
    };
}

VELMORIN_BENCH_CASE(resetModel, "ServersModel::resetModel over a stored list of n servers",
                    "one QJsonDocument parse of the list's text", {1000, 5000})
{
    auto stored = std::make_shared<StoredList>(size);
    // Made before the timing, so the floor is the parse alone.
    const QByteArray text = QJsonDocument(stored->servers).toJson(QJsonDocument::Indented);
    return bench::Run{
        [stored, size] {
            stored->model->resetModel();
            if (stored->model->rowCount() != size)
                qFatal("bench: rows missing");
        },
        [text, size] {
            if (QJsonDocument::fromJson(text).array().size() != size)
                qFatal("bench: the floor did not parse");
        },
    };
}

VELMORIN_BENCH_CASE(settingWrite, "one small setting written (the subscription filter) with n WireGuard servers stored",
                    "writing and syncing a file of the settings file's size", {1000, 10000})
{
    auto stored = std::make_shared<StoredList>(size);
    auto round = std::make_shared<int>(0);
    const QString file = settingsFile();
    auto copy = std::make_shared<QTemporaryFile>();
    if (!copy->open())
        qFatal("bench: no temporary file");
    // Read once, as the file stands with the list stored, so the floor writes the same bytes each
    // round. A file that cannot be opened gives an empty array.
    const QByteArray bytes = [&file] {
        QFile settings(file);
        return settings.open(QIODevice::ReadOnly) ? settings.readAll() : QByteArray();
    }();
    // The filter alternates between sub-1 and sub-0, so each write changes the value set the round
    // before.
    return bench::Run{
        [stored, round] { stored->settings->setServersSubscriptionFilter(QStringLiteral("sub-%1").arg(++*round % 2)); },
        [copy, bytes] {
            // Back to the start, so each round overwrites the file instead of lengthening it.
            // flush hands Qt's buffer to the system and fsync then waits for the device; fsync
            // alone would miss what Qt still held.
            copy->seek(0);
            if (copy->write(bytes) != bytes.size() || !copy->flush() || ::fsync(copy->handle()) != 0)
                qFatal("bench: the copy was not written");
        },
        [bytes] {
            return QStringLiteral("settings file %1 bytes, the list's own file %2 kB")
                .arg(bytes.size())
                .arg(valueFilesSize() / 1024);
        },
    };
}

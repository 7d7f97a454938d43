/*
 * Pins down the user-visible side of the error codes: the numbers and keys of the enumeration, the
 * banner made by errorString, its form on a debug stream, and the token that serverErrorToken
 * takes from a server reply. Where a slot has a _data partner, that partner supplies the rows and
 * the slot fetches the columns and compares, so a new case is normally just a row. The tests share
 * no data; the last one attaches a translator to the application for the length of a single call.
 */
#include "errorcodes.h"

#include "contextmarkingtranslator.h"

#include <QCoreApplication>
#include <QMetaEnum>
#include <QTest>

using namespace qelv;
using EC = qelv::error_code_ns::ErrorCode;
using testsupport::ContextMarkingTranslator;

class TestErrorCodes : public QObject
{
    Q_OBJECT

private slots:
    void codeTable_data();
    void codeTable();
    void unknownCode();
    void debugStream_data();
    void debugStream();
    void serverErrorToken_data();
    void serverErrorToken();
    void translationContexts();
};

// One row per code in declaration order: the meta-enum must list the keys in this order
// with these values, and the banner text is the prefix followed by the user text.
void TestErrorCodes::codeTable_data()
{
    // index is the position in the meta-enum and code is the value found there; they differ from
    // the second row on, where index 1 holds 100.
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("text");

    QTest::newRow("0 NoError") << 0 << 0 << "NoError" << QStringLiteral("No error");
    QTest::newRow("100 UnknownError") << 1 << 100 << "UnknownError" << QStringLiteral("Unknown error");
    // This text returns for 604, 605, 606, 803 and 804, so in those banners only the number tells
    // the failures apart.
    QTest::newRow("101 InternalError") << 2 << 101 << "InternalError" << QStringLiteral("Internal error");
    QTest::newRow("102 NotImplementedError") << 3 << 102 << "NotImplementedError" << QStringLiteral("Function not implemented");
    QTest::newRow("103 VelmorinServiceNotRunning") << 4 << 103 << "VelmorinServiceNotRunning" << QStringLiteral("Background service is not running");
    QTest::newRow("104 NotSupportedOnThisPlatform") << 5 << 104 << "NotSupportedOnThisPlatform" << QStringLiteral("The selected protocol is not supported on the current platform");
    QTest::newRow("200 ServerCheckFailed") << 6 << 200 << "ServerCheckFailed" << QStringLiteral("Server check failed");
    QTest::newRow("201 ServerPortAlreadyAllocatedError") << 7 << 201 << "ServerPortAlreadyAllocatedError" << QStringLiteral("Server port already used. Check for another software");
    QTest::newRow("202 ServerContainerMissingError") << 8 << 202 << "ServerContainerMissingError" << QStringLiteral("Server error: Docker container missing");
    QTest::newRow("203 ServerDockerFailedError") << 9 << 203 << "ServerDockerFailedError" << QStringLiteral("Server error: Docker failed");
    QTest::newRow("204 ServerCancelInstallation") << 10 << 204 << "ServerCancelInstallation" << QStringLiteral("Installation canceled by user");
    QTest::newRow("205 ServerUserNotInSudo") << 11 << 205 << "ServerUserNotInSudo" << QStringLiteral("The user is not a member of the sudo group");
    QTest::newRow("206 ServerPacketManagerError") << 12 << 206 << "ServerPacketManagerError" << QStringLiteral("Server error: Package manager error");
    QTest::newRow("207 ServerSudoPackageIsNotPreinstalled") << 13 << 207 << "ServerSudoPackageIsNotPreinstalled" << QStringLiteral("The sudo package is not pre-installed on the server");
    QTest::newRow("208 ServerUserDirectoryNotAccessible") << 14 << 208 << "ServerUserDirectoryNotAccessible" << QStringLiteral("The server user's home directory is not accessible");
    QTest::newRow("209 ServerUserNotAllowedInSudoers") << 15 << 209 << "ServerUserNotAllowedInSudoers" << QStringLiteral("Action not allowed in sudoers");
    QTest::newRow("210 ServerUserPasswordRequired") << 16 << 210 << "ServerUserPasswordRequired" << QStringLiteral("The user's password is required");
    QTest::newRow("211 ServerDockerOnCgroupsV2") << 17 << 211 << "ServerDockerOnCgroupsV2" << QStringLiteral("Docker error: runc doesn't work on cgroups v2");
    QTest::newRow("212 ServerCgroupMountpoint") << 18 << 212 << "ServerCgroupMountpoint" << QStringLiteral("Server error: cgroup mountpoint does not exist");
    QTest::newRow("213 DockerPullRateLimit") << 19 << 213 << "DockerPullRateLimit" << QStringLiteral("Docker error: The pull rate limit has been reached");
    QTest::newRow("214 ServerLinuxKernelTooOld") << 20 << 214 << "ServerLinuxKernelTooOld" << QStringLiteral("Server error: Linux kernel is too old");
    QTest::newRow("300 SshRequestDeniedError") << 21 << 300 << "SshRequestDeniedError" << QStringLiteral("SSH request was denied");
    QTest::newRow("301 SshInterruptedError") << 22 << 301 << "SshInterruptedError" << QStringLiteral("SSH request was interrupted");
    QTest::newRow("302 SshInternalError") << 23 << 302 << "SshInternalError" << QStringLiteral("SSH internal error");
    QTest::newRow("303 SshPrivateKeyError") << 24 << 303 << "SshPrivateKeyError" << QStringLiteral("Invalid private key or invalid passphrase entered");
    QTest::newRow("304 SshPrivateKeyFormatError") << 25 << 304 << "SshPrivateKeyFormatError" << QStringLiteral("The selected private key format is not supported, use openssh ED25519 key types or PEM key types");
    QTest::newRow("305 SshTimeoutError") << 26 << 305 << "SshTimeoutError" << QStringLiteral("Timeout connecting to server");
    QTest::newRow("400 SshScpFailureError") << 27 << 400 << "SshScpFailureError" << QStringLiteral("SCP error: Generic failure");
    QTest::newRow("603 VelmorinServiceConnectionFailed") << 28 << 603 << "VelmorinServiceConnectionFailed" << QStringLiteral("Velmorin helper service error");
    QTest::newRow("604 ExecutableMissing") << 29 << 604 << "ExecutableMissing" << QStringLiteral("Internal error");
    QTest::newRow("605 XrayExecutableMissing") << 30 << 605 << "XrayExecutableMissing" << QStringLiteral("Internal error");
    QTest::newRow("606 Tun2SockExecutableMissing") << 31 << 606 << "Tun2SockExecutableMissing" << QStringLiteral("Internal error");
    QTest::newRow("703 AddressPoolError") << 32 << 703 << "AddressPoolError" << QStringLiteral("VPN pool error: no available addresses");
    QTest::newRow("800 OpenSslFailed") << 33 << 800 << "OpenSslFailed" << QStringLiteral("OpenSSL failed");
    QTest::newRow("803 XrayExecutableCrashed") << 34 << 803 << "XrayExecutableCrashed" << QStringLiteral("Internal error");
    QTest::newRow("804 Tun2SockExecutableCrashed") << 35 << 804 << "Tun2SockExecutableCrashed" << QStringLiteral("Internal error");
    QTest::newRow("900 ImportInvalidConfigError") << 36 << 900 << "ImportInvalidConfigError" << QStringLiteral("The config does not contain any containers and credentials for connecting to the server");
    QTest::newRow("901 ImportOpenConfigError") << 37 << 901 << "ImportOpenConfigError" << QStringLiteral("Unable to open config file");
    // The line break and the space after it are part of the text and must match exactly;
    // debugStream_data repeats this string in escaped form.
    QTest::newRow("902 NoInstalledContainersError") << 38 << 902 << "NoInstalledContainersError" << QStringLiteral("VPN Protocols is not installed.\n Please install VPN container at first");
    QTest::newRow("1000 AndroidError") << 39 << 1000 << "AndroidError" << QStringLiteral("VPN connection error");
    QTest::newRow("1100 ApiConfigDownloadError") << 40 << 1100 << "ApiConfigDownloadError" << QStringLiteral("Error when retrieving configuration from API");
    QTest::newRow("1101 ApiConfigAlreadyAdded") << 41 << 1101 << "ApiConfigAlreadyAdded" << QStringLiteral("This config has already been added to the application");
    QTest::newRow("1102 ApiConfigEmptyError") << 42 << 1102 << "ApiConfigEmptyError" << QStringLiteral("In the response from the server, an empty config was received");
    QTest::newRow("1103 ApiConfigTimeoutError") << 43 << 1103 << "ApiConfigTimeoutError" << QStringLiteral("Server response timeout on api request");
    QTest::newRow("1104 ApiConfigSslError") << 44 << 1104 << "ApiConfigSslError" << QStringLiteral("SSL error occurred");
    QTest::newRow("1105 ApiMissingOgwPublicKey") << 45 << 1105 << "ApiMissingOgwPublicKey" << QStringLiteral("Missing OGW public key");
    QTest::newRow("1106 ApiConfigDecryptionError") << 46 << 1106 << "ApiConfigDecryptionError" << QStringLiteral("Failed to decrypt response payload");
    QTest::newRow("1107 ApiServicesMissingError") << 47 << 1107 << "ApiServicesMissingError" << QStringLiteral("Missing list of available services");
    QTest::newRow("1108 ApiConfigLimitError") << 48 << 1108 << "ApiConfigLimitError" << QStringLiteral("The limit of allowed configurations per subscription has been exceeded");
    // Same wording as 1100, so the two banners differ only in their number.
    QTest::newRow("1109 ApiNotFoundError") << 49 << 1109 << "ApiNotFoundError" << QStringLiteral("Error when retrieving configuration from API");
    QTest::newRow("1110 ApiMigrationError") << 50 << 1110 << "ApiMigrationError" << QStringLiteral("A migration error has occurred. Please contact our technical support");
    QTest::newRow("1111 ApiUpdateRequestError") << 51 << 1111 << "ApiUpdateRequestError" << QStringLiteral("Please update the application to use this feature");
    QTest::newRow("1112 ApiSubscriptionExpiredError") << 52 << 1112 << "ApiSubscriptionExpiredError" << QStringLiteral("Your QELV subscription has expired.\n Please check your email for renewal instructions.\n If you haven't received an email, please contact our support.");
    QTest::newRow("1113 ApiPurchaseError") << 53 << 1113 << "ApiPurchaseError" << QStringLiteral("Unable to process purchase");
    QTest::newRow("1114 ApiLocalConfigMissingError") << 54 << 1114 << "ApiLocalConfigMissingError" << QStringLiteral("No VPN configuration on this server. Open the server card and tap Reload API config.");
    QTest::newRow("1115 ApiPeersLimitError") << 55 << 1115 << "ApiPeersLimitError" << QStringLiteral("This device already has the maximum number of tunnels");
    QTest::newRow("1116 ApiDevicesLimitError") << 56 << 1116 << "ApiDevicesLimitError" << QStringLiteral("Too many devices on this subscription. Remove an old device in your account and try again");
    QTest::newRow("1117 ApiSubscriptionBlockedError") << 57 << 1117 << "ApiSubscriptionBlockedError" << QStringLiteral("This subscription is blocked. Please contact support");
    // Index 58 holds 1300 and index 59 holds 1200, because the enumeration is not sorted by value.
    // A code declared before this point shifts the index of every later row.
    QTest::newRow("1300 ServerConnectionTimeoutError") << 58 << 1300 << "ServerConnectionTimeoutError" << QStringLiteral("The server did not respond in time. Try another server, or open the server card and tap Reload API config.");
    QTest::newRow("1200 OpenError") << 59 << 1200 << "OpenError" << QStringLiteral("QFile error: The file could not be opened");
    QTest::newRow("1201 ReadError") << 60 << 1201 << "ReadError" << QStringLiteral("QFile error: An error occurred when reading from the file");
    QTest::newRow("1202 PermissionsError") << 61 << 1202 << "PermissionsError" << QStringLiteral("QFile error: The file could not be accessed");
    QTest::newRow("1203 UnspecifiedError") << 62 << 1203 << "UnspecifiedError" << QStringLiteral("QFile error: An unspecified error occurred");
    QTest::newRow("1204 FatalError") << 63 << 1204 << "FatalError" << QStringLiteral("QFile error: A fatal error occurred");
    QTest::newRow("1205 AbortError") << 64 << 1205 << "AbortError" << QStringLiteral("QFile error: The operation was aborted");
}

void TestErrorCodes::codeTable()
{
    QFETCH(int, index);
    QFETCH(int, code);
    QFETCH(QString, key);
    QFETCH(QString, text);

    const QMetaEnum metaEnum = QMetaEnum::fromType<EC>();
    // The rows cover indexes 0 to 64 without a gap. A key added to the enumeration makes every row
    // fail here until the number is raised, which is the moment to add its row too.
    QCOMPARE(metaEnum.keyCount(), 65);
    // key() returns null for an index past the end; that becomes an empty string and so differs
    // from every expected key.
    QCOMPARE(QString::fromLatin1(metaEnum.key(index)), key);
    QCOMPARE(metaEnum.value(index), code);
    // The number is filled in before the text, so a percent sign in a text could not be taken for
    // a placeholder. For 103 this gives "ErrorCode: 103. Background service is not running".
    QCOMPARE(errorString(static_cast<EC>(code)), QStringLiteral("ErrorCode: %1. %2").arg(code).arg(text));
}

void TestErrorCodes::unknownCode()
{
    // 9999 has no row in the table. The banner keeps the number it was given and falls back to the
    // wording that 101 uses.
    QCOMPARE(errorString(static_cast<EC>(9999)), QStringLiteral("ErrorCode: 9999. Internal error"));
}

void TestErrorCodes::debugStream_data()
{
    QTest::addColumn<EC>("code");
    QTest::addColumn<bool>("quote");
    QTest::addColumn<QString>("expected");

    // The expected string fixes the spacing too: no blanks are added inside ErrorCode::103(...),
    // yet one follows it, so automatic spacing must still be on for the next item.
    QTest::newRow("number and quoted banner text")
        << EC::VelmorinServiceNotRunning << true
        << QStringLiteral("ErrorCode::103(\"ErrorCode: 103. Background service is not running\") next");
    // A backslash and the letter n are expected where the banner itself has a real line break.
    QTest::newRow("line breaks are escaped as the debug stream quotes them")
        << EC::NoInstalledContainersError << true
        << QStringLiteral("ErrorCode::902(\"ErrorCode: 902. VPN Protocols is not installed.\\n Please install VPN "
                          "container at first\") next");
    // noquote() normally drops the quotes round a QString, so the operator has to produce them
    // whatever the state of the stream.
    QTest::newRow("quoted even on a stream that does not quote")
        << EC::NoError << false << QStringLiteral("ErrorCode::0(\"ErrorCode: 0. No error\") next");
}

void TestErrorCodes::debugStream()
{
    QFETCH(EC, code);
    QFETCH(bool, quote);
    QFETCH(QString, expected);

    QString out;
    {
        // QDebug writes to out through a text stream. The enclosing block destroys it, and so
        // flushes it, before out is compared.
        QDebug debug(&out);
        if (!quote)
            debug.noquote();
        // QDebug prints a plain character array such as "next" without quotes in both modes.
        debug << code << "next";
    }
    // Automatic spacing leaves a blank after the last item, which trimmed() removes.
    QCOMPARE(out.trimmed(), expected);
}

// Together the rows give the rule: the body is parsed as a JSON object, a non-empty string at
// response.error wins over message, and the winner is trimmed and lower-cased. A body that offers
// neither string gives an empty token.
void TestErrorCodes::serverErrorToken_data()
{
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("token");

    QTest::newRow("message trimmed and lower-cased") << R"({"message": " Peers_Limit "})" << "peers_limit";
    QTest::newRow("response error replaces the message")
        << R"({"message": "A", "response": {"error": "B"}})" << "b";
    // Only a string counts: 7 is not turned into text, and the message is used instead.
    QTest::newRow("a numeric response error is ignored") << R"({"message": "A", "response": {"error": 7}})"
                                                         << "a";
    // A blank error field must not hide the message, or the reply would lose its token.
    QTest::newRow("an empty response error is ignored") << R"({"message": "A", "response": {"error": ""}})"
                                                        << "a";
    // The leading space shows that the nested field is trimmed just as the message is.
    QTest::newRow("response error alone") << R"({"response": {"error": " Devices_Limit"}})" << "devices_limit";
    QTest::newRow("a non-object response is ignored") << R"({"message": "A", "response": "B"})" << "a";
    QTest::newRow("a non-string message gives nothing") << R"({"message": 42})" << "";
    // This is valid JSON but not an object, so there are no fields to read, even though the text
    // inside looks like a token.
    QTest::newRow("a JSON array") << R"(["peers_limit"])" << "";
    QTest::newRow("plain text") << "peers_limit" << "";
    QTest::newRow("empty body") << "" << "";
    // The compiler resolves these escapes, so the body holds the five letters themselves, not JSON
    // escapes. They must survive the conversion to the bytes a JSON parser reads, and lower-casing
    // has to reach beyond ASCII: U+041B becomes U+043B.
    QTest::newRow("non-ASCII text survives the UTF-8 round trip")
        << QStringLiteral("{\"message\": \"\u041B\u0418\u041C\u0418\u0422\"}") << QStringLiteral("\u043B\u0438\u043C\u0438\u0442");
}

void TestErrorCodes::serverErrorToken()
{
    QFETCH(QString, body);
    QFETCH(QString, token);
    // The qualifier is needed because this slot has the same name and hides the free function
    // inside the class. QCOMPARE treats a null and an empty QString as equal, so either one
    // satisfies the rows without a token.
    QCOMPARE(qelv::serverErrorToken(body), token);
}

// The translator marks a text with its context and a bar. Two marks in the expected string mean
// that the prefix and the user text are looked up separately, both in the QObject context; moving
// either to another context would change the result.
void TestErrorCodes::translationContexts()
{
    ContextMarkingTranslator translator;
    QCoreApplication::installTranslator(&translator);
    // Only this call runs with the translator installed. In a full run codeTable has already asked
    // for the same code, so a text kept from that call would come back without the marks.
    const QString text = errorString(EC::ApiNotFoundError);
    QCoreApplication::removeTranslator(&translator);
    QCOMPARE(text, QStringLiteral("QObject|ErrorCode: 1109. QObject|Error when retrieving configuration from API"));
}

// installTranslator works on the application object, and the QCoreApplication that this macro
// creates is enough for it.
QTEST_GUILESS_MAIN(TestErrorCodes)
#include "tst_errorcodes.moc"

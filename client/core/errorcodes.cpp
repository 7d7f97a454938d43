/*
 * Turns error codes into user text and log output, and service error answers into comparable
 * tokens. A code passes through userText(), which picks an untranslated literal, and then
 * errorString(), which translates it and puts the number in front; the debug operator wraps that
 * same result. serverErrorToken() stands apart: it reads a JSON body and yields a plain string,
 * not an ErrorCode. Nothing is stored between calls, so the text depends on just the code and the
 * translators installed at that moment.
 */
#include "errorcodes.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace qelv {

using namespace error_code_ns;

namespace {

// The untranslated user text of a code; codes without a text of their own fall back to
// the internal-error text.
const char *userText(ErrorCode code)
{
    // There is no default label, so a compiler that checks enum switches can report an enumerator
    // added without a case. A number outside the enum, such as 999 cast to ErrorCode, matches
    // nothing and reaches the return after the switch.
    switch (code) {
    // QT_TRANSLATE_NOOP marks the literal for extraction and yields it unchanged. Its "QObject"
    // context must stay the one that errorString() looks up with QObject::tr(), or the source text
    // is shown untranslated. The literal is the lookup key: editing it, even a space or a line
    // break, detaches the existing translations.
    case NoError: return QT_TRANSLATE_NOOP("QObject", "No error");
    case UnknownError: return QT_TRANSLATE_NOOP("QObject", "Unknown error");
    case NotImplementedError: return QT_TRANSLATE_NOOP("QObject", "Function not implemented");
    case VelmorinServiceNotRunning: return QT_TRANSLATE_NOOP("QObject", "Background service is not running");
    case NotSupportedOnThisPlatform:
        return QT_TRANSLATE_NOOP("QObject", "The selected protocol is not supported on the current platform");

    case ServerCheckFailed: return QT_TRANSLATE_NOOP("QObject", "Server check failed");
    case ServerPortAlreadyAllocatedError:
        return QT_TRANSLATE_NOOP("QObject", "Server port already used. Check for another software");
    case ServerContainerMissingError: return QT_TRANSLATE_NOOP("QObject", "Server error: Docker container missing");
    case ServerDockerFailedError: return QT_TRANSLATE_NOOP("QObject", "Server error: Docker failed");
    case ServerCancelInstallation: return QT_TRANSLATE_NOOP("QObject", "Installation canceled by user");
    case ServerUserNotInSudo: return QT_TRANSLATE_NOOP("QObject", "The user is not a member of the sudo group");
    case ServerPacketManagerError: return QT_TRANSLATE_NOOP("QObject", "Server error: Package manager error");
    case ServerSudoPackageIsNotPreinstalled:
        return QT_TRANSLATE_NOOP("QObject", "The sudo package is not pre-installed on the server");
    case ServerUserDirectoryNotAccessible:
        return QT_TRANSLATE_NOOP("QObject", "The server user's home directory is not accessible");
    case ServerUserNotAllowedInSudoers: return QT_TRANSLATE_NOOP("QObject", "Action not allowed in sudoers");
    case ServerUserPasswordRequired: return QT_TRANSLATE_NOOP("QObject", "The user's password is required");
    case ServerDockerOnCgroupsV2: return QT_TRANSLATE_NOOP("QObject", "Docker error: runc doesn't work on cgroups v2");
    case ServerCgroupMountpoint: return QT_TRANSLATE_NOOP("QObject", "Server error: cgroup mountpoint does not exist");
    case DockerPullRateLimit: return QT_TRANSLATE_NOOP("QObject", "Docker error: The pull rate limit has been reached");
    case ServerLinuxKernelTooOld: return QT_TRANSLATE_NOOP("QObject", "Server error: Linux kernel is too old");

    case SshRequestDeniedError: return QT_TRANSLATE_NOOP("QObject", "SSH request was denied");
    case SshInterruptedError: return QT_TRANSLATE_NOOP("QObject", "SSH request was interrupted");
    case SshInternalError: return QT_TRANSLATE_NOOP("QObject", "SSH internal error");
    case SshPrivateKeyError: return QT_TRANSLATE_NOOP("QObject", "Invalid private key or invalid passphrase entered");
    case SshPrivateKeyFormatError:
        // Adjacent literals join into one key, so the space before the closing quote is what
        // separates "ED25519" from "key".
        return QT_TRANSLATE_NOOP("QObject", "The selected private key format is not supported, use openssh ED25519 "
                                            "key types or PEM key types");
    case SshTimeoutError: return QT_TRANSLATE_NOOP("QObject", "Timeout connecting to server");
    case SshScpFailureError: return QT_TRANSLATE_NOOP("QObject", "SCP error: Generic failure");

    case VelmorinServiceConnectionFailed: return QT_TRANSLATE_NOOP("QObject", "Velmorin helper service error");
    case AddressPoolError: return QT_TRANSLATE_NOOP("QObject", "VPN pool error: no available addresses");
    case OpenSslFailed: return QT_TRANSLATE_NOOP("QObject", "OpenSSL failed");

    case ImportInvalidConfigError:
        return QT_TRANSLATE_NOOP("QObject", "The config does not contain any containers and credentials for "
                                            "connecting to the server");
    case ImportOpenConfigError: return QT_TRANSLATE_NOOP("QObject", "Unable to open config file");
    case NoInstalledContainersError:
        return QT_TRANSLATE_NOOP("QObject", "VPN Protocols is not installed.\n Please install VPN container at first");

    case AndroidError: return QT_TRANSLATE_NOOP("QObject", "VPN connection error");

    // 1109 deliberately shares the text of 1100.
    case ApiConfigDownloadError:
    // The banner still tells the two apart by number: "ErrorCode: 1109. " against "ErrorCode:
    // 1100. ".
    case ApiNotFoundError: return QT_TRANSLATE_NOOP("QObject", "Error when retrieving configuration from API");
    case ApiConfigAlreadyAdded:
        return QT_TRANSLATE_NOOP("QObject", "This config has already been added to the application");
    case ApiConfigEmptyError:
        return QT_TRANSLATE_NOOP("QObject", "In the response from the server, an empty config was received");
    case ApiConfigTimeoutError: return QT_TRANSLATE_NOOP("QObject", "Server response timeout on api request");
    case ApiConfigSslError: return QT_TRANSLATE_NOOP("QObject", "SSL error occurred");
    case ApiMissingOgwPublicKey: return QT_TRANSLATE_NOOP("QObject", "Missing OGW public key");
    case ApiConfigDecryptionError: return QT_TRANSLATE_NOOP("QObject", "Failed to decrypt response payload");
    case ApiServicesMissingError: return QT_TRANSLATE_NOOP("QObject", "Missing list of available services");
    case ApiConfigLimitError:
        return QT_TRANSLATE_NOOP("QObject", "The limit of allowed configurations per subscription has been exceeded");
    case ApiMigrationError:
        return QT_TRANSLATE_NOOP("QObject", "A migration error has occurred. Please contact our technical support");
    case ApiUpdateRequestError: return QT_TRANSLATE_NOOP("QObject", "Please update the application to use this feature");
    case ApiSubscriptionExpiredError:
        return QT_TRANSLATE_NOOP("QObject", "Your QELV subscription has expired.\n Please check your email for "
                                            "renewal instructions.\n If you haven't received an email, please "
                                            "contact our support.");
    case ApiPurchaseError: return QT_TRANSLATE_NOOP("QObject", "Unable to process purchase");
    case ApiLocalConfigMissingError:
        return QT_TRANSLATE_NOOP("QObject", "No VPN configuration on this server. Open the server card and tap "
                                            "Reload API config.");
    case ApiPeersLimitError: return QT_TRANSLATE_NOOP("QObject", "This device already has the maximum number of tunnels");
    case ApiDevicesLimitError:
        return QT_TRANSLATE_NOOP("QObject", "Too many devices on this subscription. Remove an old device in your "
                                            "account and try again");
    case ApiSubscriptionBlockedError:
        return QT_TRANSLATE_NOOP("QObject", "This subscription is blocked. Please contact support");

    case ServerConnectionTimeoutError:
        return QT_TRANSLATE_NOOP("QObject", "The server did not respond in time. Try another server, or open the "
                                            "server card and tap Reload API config.");

    case OpenError: return QT_TRANSLATE_NOOP("QObject", "QFile error: The file could not be opened");
    case ReadError: return QT_TRANSLATE_NOOP("QObject", "QFile error: An error occurred when reading from the file");
    case PermissionsError: return QT_TRANSLATE_NOOP("QObject", "QFile error: The file could not be accessed");
    case UnspecifiedError: return QT_TRANSLATE_NOOP("QObject", "QFile error: An unspecified error occurred");
    case FatalError: return QT_TRANSLATE_NOOP("QObject", "QFile error: A fatal error occurred");
    case AbortError: return QT_TRANSLATE_NOOP("QObject", "QFile error: The operation was aborted");

    // These codes are listed to keep the switch complete, and they share the text returned below.
    // XrayExecutableMissing, for example, gives "ErrorCode: 605. Internal error", so the number
    // alone says which executable problem it was.
    case InternalError:
    case ExecutableMissing:
    case XrayExecutableMissing:
    case Tun2SockExecutableMissing:
    case XrayExecutableCrashed:
    case Tun2SockExecutableCrashed:
        break;
    }
    return QT_TRANSLATE_NOOP("QObject", "Internal error");
}

} // namespace

QString errorString(ErrorCode code)
{
    // The number is filled in before the user text is appended, so a percent sign in a translated
    // text is never taken for a placeholder. Code 305 gives "ErrorCode: 305. Timeout connecting to
    // server" when no translation is installed. The result is a finished string: one that is kept
    // does not follow a later change of language.
    return QObject::tr("ErrorCode: %1. ").arg(static_cast<int>(code)) + QObject::tr(userText(code));
}

QString serverErrorToken(const QString &body)
{
    const QJsonDocument document = QJsonDocument::fromJson(body.toUtf8());
    // Malformed or empty input gives a null document, which is no object either, so parse errors
    // and top-level arrays both end here.
    if (!document.isObject())
        return {};
    const QJsonObject object = document.object();

    // The fallback is read first and replaced below if a better token exists. A missing or
    // non-string "message" gives an empty string.
    QString token = object.value(QLatin1String("message")).toString();
    // The chain needs no checks in between: a missing "response", or one that is not an object,
    // turns into an empty object, and looking up "error" in that gives an undefined value.
    const QJsonValue error = object.value(QLatin1String("response")).toObject().value(QLatin1String("error"));
    // A number or an object under "error" does not count and leaves "message" in place. With
    // "message" set to "Bad", an "error" of " Peer_Limit " gives "peer_limit", while an empty
    // "error" gives "bad". Emptiness is tested before trimming, so an "error" of spaces alone
    // still wins and ends as an empty token.
    if (error.isString() && !error.toString().isEmpty())
        token = error.toString();
    // Callers must compare the token with lower-case text, since a literal with capitals can never
    // match.
    return token.trimmed().toLower();
}

namespace error_code_ns {
// Defined in the namespace of the enum so that argument-dependent lookup finds it from any
// namespace. As a non-template it is also preferred to Qt's generic output for registered enums.
QDebug operator<<(QDebug debug, ErrorCode code)
{
    // Restores the caller's spacing and quoting on return, so the settings changed below do not
    // leak into the rest of its output.
    QDebugStateSaver saver(debug);
    // The cast is essential: streaming the code itself would call this operator again without end.
    // Quoting affects the QString but not the plain literals, so 101 prints as
    // ErrorCode::101("ErrorCode: 101. Internal error").
    debug.nospace().quote() << "ErrorCode::" << static_cast<int>(code) << "(" << errorString(code) << ")";
    return debug;
}
} // namespace error_code_ns

} // namespace qelv

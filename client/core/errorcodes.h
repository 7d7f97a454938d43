#pragma once

#include <QDebug>
#include <QObject>
#include <QString>

namespace qelv {

namespace error_code_ns {
Q_NAMESPACE

// The numbers are shown to the user in error banners and must never change.
enum ErrorCode {
    // General
    NoError = 0,
    UnknownError = 100,
    InternalError = 101,
    NotImplementedError = 102,
    VelmorinServiceNotRunning = 103,
    NotSupportedOnThisPlatform = 104,

    // Server set-up
    ServerCheckFailed = 200,
    ServerPortAlreadyAllocatedError = 201,
    ServerContainerMissingError = 202,
    ServerDockerFailedError = 203,
    ServerCancelInstallation = 204,
    ServerUserNotInSudo = 205,
    ServerPacketManagerError = 206,
    ServerSudoPackageIsNotPreinstalled = 207,
    ServerUserDirectoryNotAccessible = 208,
    ServerUserNotAllowedInSudoers = 209,
    ServerUserPasswordRequired = 210,
    ServerDockerOnCgroupsV2 = 211,
    ServerCgroupMountpoint = 212,
    DockerPullRateLimit = 213,
    ServerLinuxKernelTooOld = 214,

    // Remote shell and copy
    SshRequestDeniedError = 300,
    SshInterruptedError = 301,
    SshInternalError = 302,
    SshPrivateKeyError = 303,
    SshPrivateKeyFormatError = 304,
    SshTimeoutError = 305,
    SshScpFailureError = 400,

    // Background service and its executables
    VelmorinServiceConnectionFailed = 603,
    ExecutableMissing = 604,
    XrayExecutableMissing = 605,
    Tun2SockExecutableMissing = 606,

    // Address pools
    AddressPoolError = 703,

    // Cryptography and crashed executables
    OpenSslFailed = 800,
    XrayExecutableCrashed = 803,
    Tun2SockExecutableCrashed = 804,

    // Import
    ImportInvalidConfigError = 900,
    ImportOpenConfigError = 901,
    NoInstalledContainersError = 902,

    // Platform connection error
    AndroidError = 1000,

    // Service API
    ApiConfigDownloadError = 1100,
    ApiConfigAlreadyAdded = 1101,
    ApiConfigEmptyError = 1102,
    ApiConfigTimeoutError = 1103,
    ApiConfigSslError = 1104,
    ApiMissingOgwPublicKey = 1105,
    ApiConfigDecryptionError = 1106,
    ApiServicesMissingError = 1107,
    ApiConfigLimitError = 1108,
    ApiNotFoundError = 1109,
    ApiMigrationError = 1110,
    ApiUpdateRequestError = 1111,
    ApiSubscriptionExpiredError = 1112,
    ApiPurchaseError = 1113,
    ApiLocalConfigMissingError = 1114,
    ApiPeersLimitError = 1115,
    ApiDevicesLimitError = 1116,
    ApiSubscriptionBlockedError = 1117,

    // Server response time-out: declared before the file-access group, and the key
    // order seen through the meta-enum keeps it there.
    ServerConnectionTimeoutError = 1300,

    // File access, one per QFileDevice error kind
    OpenError = 1200,
    ReadError = 1201,
    PermissionsError = 1202,
    UnspecifiedError = 1203,
    FatalError = 1204,
    AbortError = 1205
};
Q_ENUM_NS(ErrorCode)

// "ErrorCode::<number>(<errorString quoted>)".
QDebug operator<<(QDebug debug, ErrorCode code);
} // namespace error_code_ns

using error_code_ns::ErrorCode;

// The banner text of a code: "ErrorCode: <number>. " followed by the code's user text,
// both translated; numbers without a text of their own give "Internal error".
QString errorString(ErrorCode code);

// The error token of a service-API error answer (the "response"."error" string when
// present and not empty, else "message"), trimmed and lower-cased; empty when the body
// is not a JSON object.
QString serverErrorToken(const QString &body);

} // namespace qelv

/*
 * Plain structs whose member initialisers do double duty: they are the state a new object starts
 * from and the baseline that toTree compares with. The defaulted operator== takes in all members
 * and is what lets one struct be a field of another, as in XrayStreamSettings, which joins the
 * socket, TLS and transport options. toJson converts the result of toTree, so both go through the
 * same pruning. A new member must also be named in its struct's toTree, or changing it makes the
 * object unequal to the default without showing in the output.
 */
#pragma once

// Value objects of an Xray outbound's "streamSettings" and of a VMess outbound's
// "vnext". Each toJson (toTree, for the share-link parsers) writes only what differs from
// a default-constructed object, so a link that changes one setting yields exactly that
// setting.

#include <QJsonObject>

#include "jsontree.h"
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

struct XraySockopt
{
    int mark = 0;
    bool tcpFastOpen = false;
    QString tproxy = QStringLiteral("off");
    int tcpKeepAliveInterval = 0;

    bool operator==(const XraySockopt &) const = default;
    JsonTree toTree() const;
    QJsonObject toJson() const { return toTree().toObject(); }
};

struct XrayCertificate
{
    QString usage = QStringLiteral("encipherment");
    // File paths and inline text are independent of each other: toTree writes whichever of them
    // are filled.
    QString certificateFile;
    QString keyFile;
    QStringList certificate;
    QStringList key;

    bool operator==(const XrayCertificate &) const = default;
    JsonTree toTree() const;
    QJsonObject toJson() const { return toTree().toObject(); }
};

struct XrayTlsSettings
{
    QString serverName;
    bool allowInsecure = false;
    bool enableSessionResumption = false;
    bool disableSystemRoot = false;
    QStringList alpn;
    QStringList pinnedPeerCertificateChainSha256;
    QList<XrayCertificate> certificates;

    bool operator==(const XrayTlsSettings &) const = default;
    JsonTree toTree() const;
    QJsonObject toJson() const { return toTree().toObject(); }
};

// Has the fields of XrayTlsSettings except the pinned chain hashes. It is a type of its own
// because XrayStreamSettings holds both and writes them under separate keys.
struct XrayXtlsSettings
{
    QString serverName;
    bool allowInsecure = false;
    bool enableSessionResumption = false;
    bool disableSystemRoot = false;
    QStringList alpn;
    QList<XrayCertificate> certificates;

    bool operator==(const XrayXtlsSettings &) const = default;
    JsonTree toTree() const;
    QJsonObject toJson() const { return toTree().toObject(); }
};

using XrayHeaderLists = QMap<QString, QStringList>;

struct XrayHttpRequest
{
    QString version = QStringLiteral("1.1");
    QString method = QStringLiteral("GET");
    // A list, unlike the single path of the WebSocket and HTTP/2 structs: "/a" in place of "/" is
    // written as ["/a"].
    QStringList path = {QStringLiteral("/")};
    // Starts filled, not empty. Inserting one header keeps the others, while assigning a new map
    // drops them.
    XrayHeaderLists headers = defaultHeaders();

    // Static because it runs while the object's own members are still being initialised, and it
    // needs none of them.
    static XrayHeaderLists defaultHeaders();
    bool operator==(const XrayHttpRequest &) const = default;
    JsonTree toTree() const;
    QJsonObject toJson() const { return toTree().toObject(); }
};

struct XrayHttpResponse
{
    QString version = QStringLiteral("1.1");
    // Text, not a number, so a change to 404 is stored as "404".
    QString status = QStringLiteral("200");
    QString reason = QStringLiteral("OK");
    XrayHeaderLists headers = defaultHeaders();

    static XrayHeaderLists defaultHeaders();
    bool operator==(const XrayHttpResponse &) const = default;
    JsonTree toTree() const;
    QJsonObject toJson() const { return toTree().toObject(); }
};

// The TCP camouflage header.
struct XrayTcpHeader
{
    // Does not govern the two members below: a changed request is written even while this is
    // "none".
    QString type = QStringLiteral("none");
    XrayHttpRequest request;
    XrayHttpResponse response;

    bool operator==(const XrayTcpHeader &) const = default;
    JsonTree toTree() const;
    QJsonObject toJson() const { return toTree().toObject(); }
};

struct XrayKcpSettings
{
    // These numbers decide what a missing key means: 1350 is left out and 1400 is written.
    // Changing a default here therefore changes the output for objects that already held the old
    // or the new value.
    int mtu = 1350;
    int tti = 50;
    int uplinkCapacity = 5;
    int downlinkCapacity = 20;
    bool congestion = false;
    int readBufferSize = 2;
    int writeBufferSize = 2;
    QString seed;
    QString headerType = QStringLiteral("none");

    bool operator==(const XrayKcpSettings &) const = default;
    JsonTree toTree() const;
    QJsonObject toJson() const { return toTree().toObject(); }
};

struct XrayWsSettings
{
    QString path = QStringLiteral("/");
    // One value per name, where XrayHeaderLists allows several.
    QMap<QString, QString> headers;
    int maxEarlyData = 0;
    bool useBrowserForwarding = false;
    QString earlyDataHeaderName;

    bool operator==(const XrayWsSettings &) const = default;
    JsonTree toTree() const;
    QJsonObject toJson() const { return toTree().toObject(); }
};

// The HTTP/2 transport.
struct XrayHttpSettings
{
    QStringList host;
    QString path = QStringLiteral("/");
    QString method = QStringLiteral("PUT");
    // Starts empty, unlike the tables of the TCP request and response, so a single entry is enough
    // to have it written.
    XrayHeaderLists headers;

    bool operator==(const XrayHttpSettings &) const = default;
    JsonTree toTree() const;
    QJsonObject toJson() const { return toTree().toObject(); }
};

// The domain-socket transport.
struct XrayDsSettings
{
    QString path = QStringLiteral("/");

    bool operator==(const XrayDsSettings &) const = default;
    JsonTree toTree() const;
    QJsonObject toJson() const { return toTree().toObject(); }
};

struct XrayQuicSettings
{
    QString security = QStringLiteral("none");
    QString key;
    QString headerType = QStringLiteral("none");

    bool operator==(const XrayQuicSettings &) const = default;
    JsonTree toTree() const;
    QJsonObject toJson() const { return toTree().toObject(); }
};

struct XrayGrpcSettings
{
    QString serviceName;
    bool multiMode = false;

    bool operator==(const XrayGrpcSettings &) const = default;
    JsonTree toTree() const;
    QJsonObject toJson() const { return toTree().toObject(); }
};

// The transports exist side by side, each at its defaults until set. network names one as text but
// does not restrict which of them are stored or compared.
struct XrayStreamSettings
{
    QString network = QStringLiteral("tcp");
    QString security = QStringLiteral("none");
    XraySockopt sockopt;
    XrayTlsSettings tls;
    XrayXtlsSettings xtls;
    // Ends up one level deeper than its siblings, under "header" inside "tcpSettings".
    XrayTcpHeader tcp;
    XrayKcpSettings kcp;
    XrayWsSettings ws;
    XrayHttpSettings http;
    XrayDsSettings ds;
    XrayQuicSettings quic;
    XrayGrpcSettings grpc;

    bool operator==(const XrayStreamSettings &) const = default;
    JsonTree toTree() const;
    QJsonObject toJson() const { return toTree().toObject(); }
};

// One element of a VMess server's "users".
struct XrayVmessUser
{
    QString id;
    int alterId = 0;
    // The default differs from that of XrayStreamSettings::security: here "none" is written and
    // "auto" is left out.
    QString security = QStringLiteral("auto");
    int level = 0;

    bool operator==(const XrayVmessUser &) const = default;
    JsonTree toTree() const;
    QJsonObject toJson() const { return toTree().toObject(); }
};

// One element of a VMess outbound's "vnext".
struct XrayVmessServer
{
    QString address;
    // 0 counts as not set.
    int port = 0;
    QList<XrayVmessUser> users;

    bool operator==(const XrayVmessServer &) const = default;
    JsonTree toTree() const;
    QJsonObject toJson() const { return toTree().toObject(); }
};

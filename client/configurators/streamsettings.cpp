#include "streamsettings.h"

#include <QJsonArray>

namespace {

QJsonValue toJsonValue(const QString &value) { return value; }
QJsonValue toJsonValue(int value) { return value; }
QJsonValue toJsonValue(bool value) { return value; }
QJsonValue toJsonValue(const QStringList &value) { return QJsonArray::fromStringList(value); }

QJsonValue toJsonValue(const QMap<QString, QString> &value)
{
    QJsonObject object;
    for (auto it = value.cbegin(); it != value.cend(); ++it)
        object.insert(it.key(), it.value());
    return object;
}

QJsonValue toJsonValue(const XrayHeaderLists &value)
{
    QJsonObject object;
    for (auto it = value.cbegin(); it != value.cend(); ++it)
        object.insert(it.key(), QJsonArray::fromStringList(it.value()));
    return object;
}

template <typename T>
QJsonValue toJsonValue(const QList<T> &value)
{
    QJsonArray array;
    for (const T &element : value)
        array.append(element.toJson());
    return array;
}

template <typename T>
QJsonValue toJsonValue(const T &value)
{
    return value.toJson();
}

// Writes each field only when it differs from the same field of a default object.
template <typename Object>
class DefaultDiff
{
public:
    explicit DefaultDiff(const Object &object) : m_object(object) {}

    template <typename Field>
    DefaultDiff &field(const char *key, Field Object::*member)
    {
        if (!(m_object.*member == m_default.*member))
            m_json.insert(QLatin1String(key), toJsonValue(m_object.*member));
        return *this;
    }

    // A header kind written as {"type": value}, only when it is not the default.
    DefaultDiff &headerType(QString Object::*member)
    {
        if (m_object.*member != m_default.*member)
            m_json.insert(QLatin1String("header"), QJsonObject{{"type", m_object.*member}});
        return *this;
    }

    QJsonObject json() const { return m_json; }

private:
    const Object &m_object;
    const Object m_default;
    QJsonObject m_json;
};

} // namespace

QJsonObject XraySockopt::toJson() const
{
    using T = XraySockopt;
    return DefaultDiff(*this)
        .field("mark", &T::mark)
        .field("tcpFastOpen", &T::tcpFastOpen)
        .field("tproxy", &T::tproxy)
        .field("tcpKeepAliveInterval", &T::tcpKeepAliveInterval)
        .json();
}

QJsonObject XrayCertificate::toJson() const
{
    using T = XrayCertificate;
    return DefaultDiff(*this)
        .field("usage", &T::usage)
        .field("certificateFile", &T::certificateFile)
        .field("keyFile", &T::keyFile)
        .field("certificate", &T::certificate)
        .field("key", &T::key)
        .json();
}

QJsonObject XrayTlsSettings::toJson() const
{
    using T = XrayTlsSettings;
    return DefaultDiff(*this)
        .field("serverName", &T::serverName)
        .field("allowInsecure", &T::allowInsecure)
        .field("enableSessionResumption", &T::enableSessionResumption)
        .field("disableSystemRoot", &T::disableSystemRoot)
        .field("alpn", &T::alpn)
        .field("pinnedPeerCertificateChainSha256", &T::pinnedPeerCertificateChainSha256)
        .field("certificates", &T::certificates)
        .json();
}

QJsonObject XrayXtlsSettings::toJson() const
{
    using T = XrayXtlsSettings;
    return DefaultDiff(*this)
        .field("serverName", &T::serverName)
        .field("allowInsecure", &T::allowInsecure)
        .field("enableSessionResumption", &T::enableSessionResumption)
        .field("disableSystemRoot", &T::disableSystemRoot)
        .field("alpn", &T::alpn)
        .field("certificates", &T::certificates)
        .json();
}

XrayHeaderLists XrayHttpRequest::defaultHeaders()
{
    return {
        {"Host", {"www.debian.org", "www.wikipedia.org"}},
        {"User-Agent",
         {"Mozilla/5.0 (Windows NT 10.0; WOW64) AppleWebKit/537.36 (KHTML, like Gecko) "
          "Chrome/53.0.2785.143 Safari/537.36",
          "Mozilla/5.0 (iPhone; CPU iPhone OS 10_0_2 like Mac OS X) AppleWebKit/601.1 (KHTML, like Gecko) "
          "CriOS/53.0.2785.109 Mobile/14A456 Safari/601.1.46"}},
        {"Accept-Encoding", {"gzip, deflate"}},
        {"Connection", {"keep-alive"}},
        {"Pragma", {"no-cache"}},
    };
}

QJsonObject XrayHttpRequest::toJson() const
{
    using T = XrayHttpRequest;
    return DefaultDiff(*this)
        .field("version", &T::version)
        .field("method", &T::method)
        .field("path", &T::path)
        .field("headers", &T::headers)
        .json();
}

XrayHeaderLists XrayHttpResponse::defaultHeaders()
{
    return {
        {"Content-Type", {"application/octet-stream", "video/mpeg"}},
        {"Transfer-Encoding", {"chunked"}},
        {"Connection", {"keep-alive"}},
        {"Pragma", {"no-cache"}},
    };
}

QJsonObject XrayHttpResponse::toJson() const
{
    using T = XrayHttpResponse;
    return DefaultDiff(*this)
        .field("version", &T::version)
        .field("status", &T::status)
        .field("reason", &T::reason)
        .field("headers", &T::headers)
        .json();
}

QJsonObject XrayTcpHeader::toJson() const
{
    // The core needs the header kind even when it is "none".
    QJsonObject json = DefaultDiff(*this)
                           .field("request", &XrayTcpHeader::request)
                           .field("response", &XrayTcpHeader::response)
                           .json();
    json.insert("type", type);
    return json;
}

QJsonObject XrayKcpSettings::toJson() const
{
    using T = XrayKcpSettings;
    return DefaultDiff(*this)
        .field("mtu", &T::mtu)
        .field("tti", &T::tti)
        .field("uplinkCapacity", &T::uplinkCapacity)
        .field("downlinkCapacity", &T::downlinkCapacity)
        .field("congestion", &T::congestion)
        .field("readBufferSize", &T::readBufferSize)
        .field("writeBufferSize", &T::writeBufferSize)
        .field("seed", &T::seed)
        .headerType(&T::headerType)
        .json();
}

QJsonObject XrayWsSettings::toJson() const
{
    using T = XrayWsSettings;
    return DefaultDiff(*this)
        .field("path", &T::path)
        .field("headers", &T::headers)
        .field("maxEarlyData", &T::maxEarlyData)
        .field("useBrowserForwarding", &T::useBrowserForwarding)
        .field("earlyDataHeaderName", &T::earlyDataHeaderName)
        .json();
}

QJsonObject XrayHttpSettings::toJson() const
{
    using T = XrayHttpSettings;
    return DefaultDiff(*this)
        .field("host", &T::host)
        .field("path", &T::path)
        .field("method", &T::method)
        .field("headers", &T::headers)
        .json();
}

QJsonObject XrayDsSettings::toJson() const
{
    return DefaultDiff(*this).field("path", &XrayDsSettings::path).json();
}

QJsonObject XrayQuicSettings::toJson() const
{
    using T = XrayQuicSettings;
    return DefaultDiff(*this).field("security", &T::security).field("key", &T::key).headerType(&T::headerType).json();
}

QJsonObject XrayGrpcSettings::toJson() const
{
    using T = XrayGrpcSettings;
    return DefaultDiff(*this).field("serviceName", &T::serviceName).field("multiMode", &T::multiMode).json();
}

QJsonObject XrayStreamSettings::toJson() const
{
    using T = XrayStreamSettings;
    QJsonObject json = DefaultDiff(*this)
                           .field("network", &T::network)
                           .field("security", &T::security)
                           .field("sockopt", &T::sockopt)
                           .field("tlsSettings", &T::tls)
                           .field("xtlsSettings", &T::xtls)
                           .field("kcpSettings", &T::kcp)
                           .field("wsSettings", &T::ws)
                           .field("httpSettings", &T::http)
                           .field("dsSettings", &T::ds)
                           .field("quicSettings", &T::quic)
                           .field("grpcSettings", &T::grpc)
                           .json();
    if (!(tcp == XrayTcpHeader()))
        json.insert("tcpSettings", QJsonObject{{"header", tcp.toJson()}});
    return json;
}

QJsonObject XrayVmessUser::toJson() const
{
    using T = XrayVmessUser;
    return DefaultDiff(*this)
        .field("id", &T::id)
        .field("alterId", &T::alterId)
        .field("security", &T::security)
        .field("level", &T::level)
        .json();
}

QJsonObject XrayVmessServer::toJson() const
{
    using T = XrayVmessServer;
    return DefaultDiff(*this).field("address", &T::address).field("port", &T::port).field("users", &T::users).json();
}

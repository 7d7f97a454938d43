/*
 * Turns the settings structs into JsonTree objects that hold just the fields changed from their
 * defaults, apart from the TCP header's type. Each toTree builds a DefaultDiff over *this, chains
 * one call per field and takes the result from json(). DefaultDiff compares a field with that of a
 * default object and passes a differing value to the matching toTreeValue overload, which for a
 * nested struct calls its toTree, so the pruning repeats at each level. A kcp.mtu of 1400 in
 * otherwise default XrayStreamSettings gives {"kcpSettings": {"mtu": 1400}}.
 */
#include "streamsettings.h"


namespace {

// These overloads have to stay above DefaultDiff: its call to toTreeValue finds functions of this
// unnamed namespace only when they are declared before the template. The scalar ones pass the
// value through so that field() can treat all types alike.
QString toTreeValue(const QString &value) { return value; }
int toTreeValue(int value) { return value; }
bool toTreeValue(bool value) { return value; }
JsonTree toTreeValue(const QStringList &value) { return JsonTree::array(value); }

// Members are set in QMap's ascending key order, whatever order they were inserted in.
JsonTree toTreeValue(const QMap<QString, QString> &value)
{
    JsonTree object;
    for (auto it = value.cbegin(); it != value.cend(); ++it)
        object.set(it.key(), it.value());
    return object;
}

// A name with a single value still gets an array: {"Connection": ["keep-alive"]}.
JsonTree toTreeValue(const XrayHeaderLists &value)
{
    JsonTree object;
    for (auto it = value.cbegin(); it != value.cend(); ++it)
        object.set(it.key(), JsonTree::array(it.value()));
    return object;
}

// More specialised than the generic overload below, so it wins for lists of structs, while
// QStringList takes its own non-template overload. An element is appended even if it writes no
// fields, so two users of which the second is all default still make two entries.
template <typename T>
JsonTree toTreeValue(const QList<T> &value)
{
    JsonTree array = JsonTree::array();
    for (const T &element : value)
        array.append(element.toTree());
    return array;
}

// Catches the remaining types, which must offer toTree(). A field of another type fails to compile
// here and needs its own overload.
template <typename T>
JsonTree toTreeValue(const T &value)
{
    return value.toTree();
}

// Writes each field only when it differs from the same field of a default object.
template <typename Object>
class DefaultDiff
{
public:
    // Keeps a reference, so the builder must not outlive the object; the callers here use it up
    // within one expression.
    explicit DefaultDiff(const Object &object) : m_object(object) {}

    // The key is passed separately because the JSON name can differ from the member's:
    // "tlsSettings" is filled from tls.
    template <typename Field>
    DefaultDiff &field(const char *key, Field Object::*member)
    {
        // Containers are compared as a whole. Adding one header to the request's default table
        // writes the full table, and clearing the table is a difference too.
        if (!(m_object.*member == defaults().*member))
            m_json.set(QString::fromLatin1(key), toTreeValue(m_object.*member));
        return *this;
    }

    // A header kind written as {"type": value}, only when it is not the default.
    DefaultDiff &headerType(QString Object::*member)
    {
        if (m_object.*member != defaults().*member)
            m_json.set(QStringLiteral("header"), JsonTree().set(QStringLiteral("type"), m_object.*member));
        return *this;
    }

    JsonTree json() const { return m_json; }

private:
    // Made once: some hold header tables, and links are read by the thousand.
    static const Object &defaults()
    {
        // One instance per Object type, built on first use; the language makes that initialisation
        // thread-safe.
        static const Object object;
        return object;
    }

    const Object &m_object;
    JsonTree m_json;
};

} // namespace

// An explicit default cannot be told from an unset field in the result: tproxy "off" and mark 0
// both leave no key.
JsonTree XraySockopt::toTree() const
{
    using T = XraySockopt;
    return DefaultDiff(*this)
        .field("mark", &T::mark)
        .field("tcpFastOpen", &T::tcpFastOpen)
        .field("tproxy", &T::tproxy)
        .field("tcpKeepAliveInterval", &T::tcpKeepAliveInterval)
        .json();
}

JsonTree XrayCertificate::toTree() const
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

// The three lists start empty, so each array appears once it has an entry. Certificates are pruned
// one by one through their own toTree.
JsonTree XrayTlsSettings::toTree() const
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

JsonTree XrayXtlsSettings::toTree() const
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

// Both the initial value of headers and the baseline it is compared with, so an edit here also
// changes which requests write "headers". User-Agent has two values, each joined from two adjacent
// literals, while "gzip, deflate" is one value with a comma in it.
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

JsonTree XrayHttpRequest::toTree() const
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

JsonTree XrayHttpResponse::toTree() const
{
    using T = XrayHttpResponse;
    return DefaultDiff(*this)
        .field("version", &T::version)
        .field("status", &T::status)
        .field("reason", &T::reason)
        .field("headers", &T::headers)
        .json();
}

JsonTree XrayTcpHeader::toTree() const
{
    // The core needs the header kind even when it is "none".
    JsonTree json = DefaultDiff(*this)
                        .field("request", &XrayTcpHeader::request)
                        .field("response", &XrayTcpHeader::response)
                        .json();
    // Set outside the chain because field() would drop "none" as the default. An untouched header
    // thus gives {"type": "none"}.
    json.set(QStringLiteral("type"), type);
    return json;
}

// A headerType of "srtp" comes out as {"header": {"type": "srtp"}}, next to the plain fields.
JsonTree XrayKcpSettings::toTree() const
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

JsonTree XrayWsSettings::toTree() const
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

JsonTree XrayHttpSettings::toTree() const
{
    using T = XrayHttpSettings;
    return DefaultDiff(*this)
        .field("host", &T::host)
        .field("path", &T::path)
        .field("method", &T::method)
        .field("headers", &T::headers)
        .json();
}

JsonTree XrayDsSettings::toTree() const
{
    return DefaultDiff(*this).field("path", &XrayDsSettings::path).json();
}

JsonTree XrayQuicSettings::toTree() const
{
    using T = XrayQuicSettings;
    return DefaultDiff(*this).field("security", &T::security).field("key", &T::key).headerType(&T::headerType).json();
}

JsonTree XrayGrpcSettings::toTree() const
{
    using T = XrayGrpcSettings;
    return DefaultDiff(*this).field("serviceName", &T::serviceName).field("multiMode", &T::multiMode).json();
}

// The transport blocks are written without looking at network: a changed ws.path appears even
// while network is still "tcp".
JsonTree XrayStreamSettings::toTree() const
{
    using T = XrayStreamSettings;
    JsonTree json = DefaultDiff(*this)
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
    // Kept out of the chain for the extra "header" level, which field() does not add. Type "http"
    // with default request and response gives {"tcpSettings": {"header": {"type": "http"}}}; the
    // test is needed because tcp.toTree() is not empty even for a default header.
    if (!(tcp == XrayTcpHeader()))
        json.set(QStringLiteral("tcpSettings"), JsonTree().set(QStringLiteral("header"), tcp.toTree()));
    return json;
}

JsonTree XrayVmessUser::toTree() const
{
    using T = XrayVmessUser;
    return DefaultDiff(*this)
        .field("id", &T::id)
        .field("alterId", &T::alterId)
        .field("security", &T::security)
        .field("level", &T::level)
        .json();
}

// An empty address or a port of 0 is left out, not written as such.
JsonTree XrayVmessServer::toTree() const
{
    using T = XrayVmessServer;
    return DefaultDiff(*this).field("address", &T::address).field("port", &T::port).field("users", &T::users).json();
}

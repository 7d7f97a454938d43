/*
 * Gives each stored setting one named constant, so the code that writes a value and the code that
 * reads it cannot drift apart in spelling. There is no logic here: the constants are inline
 * character arrays, shared by every source file that includes the header, and the Settings sources
 * reach them through the alias keys. A constant may be renamed freely, its text may not. The six
 * list keys built from splitListPrefix, such as "Conf/AllSites", lie in the same group as the
 * fixed "Conf/" keys, so a new constant must not take one of their names.
 */
#pragma once

// The client's settings vocabulary: every key the client keeps in its settings store.
// The texts are stored data (settings files and backups carry them), so they never change.
namespace qelv::settingskeys {

// Preferences; part of backups.
inline constexpr char saveLogs[] = "Conf/saveLogs";
inline constexpr char logEnableDate[] = "Conf/logEnableDate";
inline constexpr char appLanguage[] = "Conf/appLanguage";
inline constexpr char autoConnect[] = "Conf/autoConnect";
inline constexpr char startMinimized[] = "Conf/startMinimized";
inline constexpr char killSwitchEnabled[] = "Conf/killSwitchEnabled";
inline constexpr char strictKillSwitchEnabled[] = "Conf/strictKillSwitchEnabled";
inline constexpr char useOstreloDns[] = "Conf/useOstreloDns";
inline constexpr char primaryDns[] = "Conf/primaryDns";
inline constexpr char secondaryDns[] = "Conf/secondaryDns";
inline constexpr char dnsOverrideEnabled[] = "Conf/dnsOverrideEnabled";
inline constexpr char allowedDnsServers[] = "Conf/allowedDnsServers";
inline constexpr char routeLanThroughVpn[] = "Conf/routeLanThroughVpn";
inline constexpr char localSubnetExclusions[] = "Conf/localSubnetExclusions";
// The switch is stored apart from the route mode and the site lists, so turning site splitting off
// forgets neither.
inline constexpr char sitesSplitTunnelingEnabled[] = "Conf/sitesSplitTunnelingEnabled";
// Holds the mode's number, not its name; the name appears in the keys of the lists.
inline constexpr char routeMode[] = "Conf/routeMode";
inline constexpr char appsSplitTunnelingEnabled[] = "Conf/appsSplitTunnelingEnabled";
// Separate from routeMode, so sites and applications can be split in different ways at the same
// time.
inline constexpr char appsRouteMode[] = "Conf/appsRouteMode";
inline constexpr char splitPresetsEnabled[] = "Conf/splitPresetsEnabled";
// Holds a plain number that reads as 1 when missing, unlike the two route modes above.
inline constexpr char splitPresetsRouteMode[] = "Conf/splitPresetsRouteMode";
inline constexpr char autoServerSelection[] = "Conf/autoServerSelection";
// This preference and the two after it count as on while they are missing from the store.
inline constexpr char autoServerListUpdate[] = "Conf/autoServerListUpdate";
inline constexpr char reconnectUntilCancelled[] = "Conf/reconnectUntilCancelled";
inline constexpr char postConnectCheck[] = "Conf/postConnectCheck";
// Reads as 0 when missing.
inline constexpr char mtuOverride[] = "Conf/mtuOverride";
inline constexpr char telemetryEnabled[] = "Conf/telemetryEnabled";
inline constexpr char telemetryPromptShown[] = "Conf/telemetryPromptShown";
inline constexpr char screenshotsEnabled[] = "Conf/screenshotsEnabled";
inline constexpr char showServerPingText[] = "Conf/showServerPingText";
inline constexpr char homeAdLabelVisible[] = "Conf/homeAdLabelVisible";
inline constexpr char endpointTogglesAllowed[] = "Conf/endpointTogglesAllowed";
// A string list whose entries may look like "pool|address"; poolDisabledIps cuts the prefix off.
inline constexpr char poolDisabledEndpoints[] = "Conf/poolDisabledEndpoints";
inline constexpr char devGatewayEnv[] = "Conf/devGatewayEnv";
inline constexpr char serversEnvFilter[] = "Conf/serversEnvFilter";
inline constexpr char serversProtocolFilter[] = "Conf/serversProtocolFilter";
inline constexpr char serversSubscriptionFilter[] = "Conf/serversSubscriptionFilter";

// The per-mode split-tunnelling lists are "Conf/" followed by the mode's name.
inline constexpr char splitListPrefix[] = "Conf/";

// Identity, one-time flags and remembered state.
inline constexpr char installationUuid[] = "Conf/installationUuid";
inline constexpr char encrypted[] = "Conf/encrypted";
inline constexpr char poolDisabledMigrated[] = "Conf/poolDisabledMigrated";
inline constexpr char endpointTogglesDefaultOff[] = "Conf/endpointTogglesDefaultOff";
// Reads as -1 when nothing has been selected, as lastConnectedServerIndex does before a first
// connection.
inline constexpr char selectedServerIndex[] = "Conf/selectedServerIndex";
inline constexpr char selectedConnectionUuid[] = "Conf/selectedConnectionUuid";
inline constexpr char selectedNodeId[] = "Conf/selectedNodeId";
inline constexpr char selectedPool[] = "Conf/selectedPool";
inline constexpr char selectedProtocol[] = "Conf/selectedProtocol";
inline constexpr char selectedPeerCardId[] = "Conf/selectedPeerCardId";
inline constexpr char lastConnectedServerIndex[] = "Conf/lastConnectedServerIndex";
inline constexpr char lastConnectedEndpoint[] = "Conf/lastConnectedEndpoint";
inline constexpr char lastConnectedPort[] = "Conf/lastConnectedPort";
inline constexpr char lastAppliedMtu[] = "Conf/lastAppliedMtu";
inline constexpr char connectAttempts[] = "Conf/connectAttempts";
inline constexpr char lastNoData[] = "Conf/lastNoData";
inline constexpr char lastAutoReportAt[] = "Conf/lastAutoReportAt";
// A JSON array kept as compact text, so it must be parsed after reading.
inline constexpr char pendingFeedback[] = "Conf/pendingFeedback";
inline constexpr char memorySample[] = "Conf/memorySample";
inline constexpr char diagBuild[] = "Conf/diagBuild";
inline constexpr char diagTrace[] = "Conf/diagTrace";
// A string list that may hold malformed entries: Settings filters them out when it reads the list,
// not when it writes it.
inline constexpr char knownSubscriptions[] = "Conf/knownSubscriptions";
// A JSON object in text form that maps a pool-and-protocol key to the protocol chosen for it.
inline constexpr char peerPoolProtocols[] = "Conf/peerPoolProtocols";
// A JSON object in text form. Settings stores the ids that are on with the value true and removes
// the others.
inline constexpr char peerV2Subscriptions[] = "Conf/peerV2Subscriptions";
// A variant map, unlike the two JSON texts above, so the two forms need different readers.
inline constexpr char absentSubscriptionNodes[] = "Conf/absentSubscriptionNodes";
inline constexpr char lastCatalogVersion[] = "Conf/lastCatalogVersion";
inline constexpr char lastSubscriptionRefresh[] = "Conf/lastSubscriptionRefresh";
// The preset data and its version are remembered state, while the user's choice of presets and
// their route mode are preferences and stand further up.
inline constexpr char splitPresetsCache[] = "Conf/splitPresetsCache";
inline constexpr char splitPresetsVersion[] = "Conf/splitPresetsVersion";

// Caches and last-session data; never part of backups.
inline constexpr char endpointHealthCache[] = "Conf.endpointHealthCache";
// The keys of this group start with "Conf." and not "Conf/". The dot keeps them out of the "Conf"
// group, so code that selects keys by the prefix "Conf/" does not meet them.
inline constexpr char lastProbeRunMs[] = "Conf.lastProbeRunMs";
inline constexpr char lastGoodEndpoints[] = "Conf.lastGoodEndpoints";
// A JSON object kept as compact text.
inline constexpr char prevSession[] = "Conf.prevSession";
// A switch and not a cache, yet its text has the dot form of this group. Moving it to "Conf/"
// would make the stored choice unreadable under the new key.
inline constexpr char experimentalFeatures[] = "Conf.experimentalFeatures";

// The server list and the default server; part of backups.
inline constexpr char serversList[] = "Servers/serversList";
// Shares the "Servers/" group with the list; the old single-server keys at the end use "Server/",
// one letter less, so the two are easy to confuse.
inline constexpr char defaultServerIndex[] = "Servers/defaultServerIndex";
inline constexpr char defaultServerIdentity[] = "Servers/defaultServerIdentity";

// The device identity towards the peer service; the first four live in the credential store.
inline constexpr char peersDeviceUid[] = "peers/device_uid";
inline constexpr char peersDeviceName[] = "peers/device_name";
inline constexpr char peersWgPrivateKey[] = "peers/wg_private_key";
inline constexpr char peersWgPublicKey[] = "peers/wg_public_key";
// The fifth key of this block, and so the one outside the credential store. A key added above it
// would upset the count in the comment.
inline constexpr char peersPendingRevoke[] = "peers/pending_revoke";

// Has a group of its own, so code that walks "Conf/" does not meet it. It reads as true when
// missing.
inline constexpr char darkMode[] = "QELV/darkMode";

// Left by older versions; migrated or removed once at start-up.
inline constexpr char legacyUserName[] = "Server/userName";
inline constexpr char legacyPassword[] = "Server/password";
inline constexpr char legacyServerName[] = "Server/serverName";
inline constexpr char legacyServerPort[] = "Server/serverPort";
// Differs from the current poolDisabledEndpoints only in the end of its text, so take care which
// of the two is meant.
inline constexpr char legacyPoolDisabled[] = "Conf/poolDisabled";

} // namespace qelv::settingskeys

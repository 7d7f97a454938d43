<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
<context>
    <name>AllowedDnsController</name>
    <message>
        <source>The address does not look like a valid IP address</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>New DNS server added: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>DNS server already exists: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>DNS server removed: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Import completed</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Export completed</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>ApiAccountInfoModel</name>
    <message>
        <source>%1 out of %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Active</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&lt;p&gt;&lt;a style=&quot;color: #EB5757;&quot;&gt;Inactive&lt;/a&gt;</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Active · until %1</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>ApiConfigsController</name>
    <message>
        <source>%1 installed successfully.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Shared connection</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>API config reloaded</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Successfully changed the country of connection to %1</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>ApiServicesModel</name>
    <message>
        <source>&lt;p&gt;&lt;a style=&quot;color: #EB5757;&quot;&gt;Not available in your region. If you have VPN enabled, disable it, return to the previous screen, and try again.&lt;/a&gt;</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 MBit/s</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 days</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Free</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>AppSplitTunnelingController</name>
    <message>
        <source>Application added: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The application has already been added</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The selected applications have been added</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Application removed: %1</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>ConnectionController</name>
    <message>
        <source>Connect</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Connecting...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Calculating the best server…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Preparing...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Connected</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Disconnecting...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Reconnecting...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Subscription expired</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Setting up your access…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>All addresses are turned off</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>This device already has the maximum number of tunnels</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Too many devices on this subscription. Remove an old device in your account and try again</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>This subscription is blocked. Please contact support</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Subscription not found. Re-add it in the app</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Could not prepare the tunnel</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Server is not responding, retrying…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Waiting for network…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Connecting…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Reconnecting…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Connected — no internet</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>ConnectionReportController</name>
    <message>
        <source>Type a message first</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Sign in to your subscription to send feedback</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No connection — we&apos;ll send it later</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Send failed (http %1)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Send failed: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Thanks — we got your message</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>ContainersModel</name>
    <message>
        <source>OstreloWG Legacy is a outdated version of OstreloWG protocol. To upgrade, install OstreloWG and recreate users.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>ContextMenuType</name>
    <message>
        <source>C&amp;ut</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Copy</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Paste</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;SelectAll</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>CoreController</name>
    <message>
        <source>All configurations have already been added</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Imported %1 configurations</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Part of the servers did not refresh (%1)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Could not load servers (%1)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No servers for this subscription: the plan is not active, its traffic is used up, or no server is assigned to it yet.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cannot restore backup settings during active connection</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>ImportController</name>
    <message>
        <source>The subscription is too large (more than %1 MiB)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Failed to fetch configurations: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Empty response from server</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The subscription lists more than %1 configurations</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No valid configurations found at the provided URL</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>InstallController</name>
    <message>
        <source>Server &apos;%1&apos; was removed</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Api config removed</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>KeyActivationController</name>
    <message>
        <source>Check the key — looks like a typo</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>This key does not exist</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Connection failed, try again</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Key is already activated</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No servers available right now. The key was not used — please contact support.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>LocalSubnetExclusionsController</name>
    <message>
        <source>%1 is not an IPv4/IPv6 subnet, use e.g. 192.168.0.0/16 or 10.0.0.1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Not valid IPv4/IPv6 subnets: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Local subnets already in the list: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Local subnets added: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Local subnet removed: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The list of local subnets has been cleared</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>NotificationHandler</name>
    <message>
        <source>Velmorin</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>VPN Connected</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>VPN Disconnected</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>PageHowItWorks</name>
    <message>
        <source>Servers, protocols, routes</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>You pick where to connect and with which protocol. Where the traffic actually goes is decided by the service — the rules are further down.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The server list</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>These are entry points: the server your app connects to. A tap on a row connects, another tap moves the tunnel.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The ping next to a name shows how fast that server answers. “Auto-select” takes the best one for you.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The buttons above reload the list, filter it by subscription and add a server by hand.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Protocols</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>WireGuard with obfuscation: the packets do not look like a VPN, so DPI does not cut the tunnel. The default choice.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Plain WireGuard: the fastest of all, but easy to detect — your provider may throttle it.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Xray over HTTPS: the session looks like ordinary web traffic. Use it where WireGuard is blocked.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>VLESS through a CDN: the traffic rides along as regular requests to a popular site. Hardest to detect, but the slowest of the set.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>QUIC over UDP: keeps its speed on lossy links and high ping. Needs UDP not to be filtered.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Switch the protocol with the pill in the server row — several pills mean the server speaks more than one. The choice applies at once and the tunnel re-dials.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Where the traffic goes</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Your device</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Velmorin app</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Entry</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>the server that works best for you</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>you choose it</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Routing</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>we find the best exit</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Sites and services of your country, exchanges</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>via the RU exit</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>State services, post, the capital&apos;s city portal, tax office</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>via a separate exit — they reject our regular addresses</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>AI services (Claude, ChatGPT, Gemini)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>via the US</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Chinese AI (DeepSeek, Qwen, Kimi)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>straight from the server, faster and more stable</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Everything else</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>straight from the server, no extra hops</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>If an exit is down, the service will not open — we never silently switch you to another country, so you don&apos;t get banned.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Got it</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Choose a server</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>PageServerTest</name>
    <message>
        <source>Speed Test</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Copy the report</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 of %2 measured</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No pool</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>median %1 · %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 ms</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 Mbps</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>reachable %1 of %3 · speed measured %2 of %3</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Subscription %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Stop</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Disconnect and measure</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Measure</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>All subscriptions — pick one in the server list to test only it</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Servers outside subscriptions</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>speed only</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>no answer</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>lost %1 of %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>jitter %1 ms</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>stable</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>no DNS</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>timeout</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>refused</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>TLS error</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>no test file</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>node offline</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>failed</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>not measured</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>4K multi</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>4K</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Good 4K</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>HD</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Good HD</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Calls</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Web</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Weak</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Unstable: messaging only</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>lag</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>gaming</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>This subscription has no pooled nodes to test</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Preparing the protocol, then the test starts</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Waiting for the VPN to go off, then the test starts by itself</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Stopped: the tunnel came up, so speed was not measured - disconnect and measure again</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Stopped: the app went to the background, and iOS pauses it mid-test - keep this screen open and measure again</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Disconnect first: with the tunnel up every probe goes through the exit</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Measured %1 of %2 addresses</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>PageServerTestInfo</name>
    <message>
        <source>How the measurement works</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Two numbers per node: the handshake time and the download speed from the node itself</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Handshake, ms</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>A real connection attempt with the app&apos;s protocol, three tries averaged.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Speed, Mbps</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>A download from the node itself in three rounds, averaged: the node&apos;s uplink, not the provider&apos;s or the tunnel&apos;s speed.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>What the labels mean</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>4K needs about 50 Mbps per stream, HD about 10-25 Mbps; below that, web and messengers. A handshake under 60 ms is also marked as good for gaming.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Jitter, ms</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The spread between the fastest and the slowest of the three tries.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Loss</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Tries that got no answer.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Why the VPN has to be off</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The test runs from your device to the node directly. Through a tunnel both numbers would describe the exit server, not the path to the node you are choosing.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>PageSettingsServerData</name>
    <message>
        <source>Cannot remove server during active connection</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cannot reset API config during active connection</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Remove server from application</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Do you want to remove the server from application?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>All installed Velmorin services will still remain on the server.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Continue</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Reset API config</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Do you want to reset API config?</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>PageSettingsServerInfo</name>
    <message>
        <source>Rename</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>PageSettingsServersList</name>
    <message>
        <source>Servers</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>How it works</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Measure ping</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Reload servers</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Add server</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>PageSetupWizardApiServiceInfo</name>
    <message>
        <source>For the region</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Price</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Work period</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Speed</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Features</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>All countries</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Subscribe Now</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Connect</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>PageSetupWizardApiServicesList</name>
    <message>
        <source>Unrecognized input — paste an activation key, qelv:// link, subscription UUID, vless:// configuration, or a WireGuard config</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>VPN by QELV</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Choose a VPN service that suits your needs.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>I have a subscription ID</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Subscription ID</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Enter UUID</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Continue</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No subscription selected</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Subscription: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Free</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>PageSetupWizardConfigSource</name>
    <message>
        <source>File with connection settings</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>QR code</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>VPN by QELV</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Connect to classic paid and free VPN services from QELV</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Restore purchases</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>I have nothing</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Restore from backup</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Config or backup files (*.vpn *.conf *.json *.backup)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Config files (*.vpn *.conf *.json)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Open config file</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Open backup file</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Backup files (*.backup)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Save</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Logs files (*.log)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Logs file saved</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>All configurations have already been added</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Unrecognized input — paste an activation key, qelv:// link, subscription UUID, vless:// configuration, or a WireGuard config</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Connection</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Insert a key or a WireGuard config, add a file, or scan the QR-code</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Insert key</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Insert</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Continue</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Other connection options</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>QELV website</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Settings</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Enable logs</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Export client logs</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Support tag</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Copied</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Subscription loaded</source>
        <translation type="unfinished"></translation>
    </message>
    <message numerus="yes">
        <source>Found %n configuration(s). Add them all?</source>
        <translation type="unfinished">
            <numerusform></numerusform>
            <numerusform></numerusform>
        </translation>
    </message>
    <message>
        <source>Delete previous configurations</source>
        <translation type="unfinished"></translation>
    </message>
    <message numerus="yes">
        <source>Add %n server(s)</source>
        <translation type="unfinished">
            <numerusform></numerusform>
            <numerusform></numerusform>
        </translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Activation key</source>
        <translation type="unfinished"></translation>
    </message>
    <message numerus="yes">
        <source>This key gives you %n GiB of traffic</source>
        <translation type="unfinished">
            <numerusform></numerusform>
            <numerusform></numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>This key gives you %n day(s) of VPN access</source>
        <translation type="unfinished">
            <numerusform></numerusform>
            <numerusform></numerusform>
        </translation>
    </message>
    <message>
        <source>Email</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Activate</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Enter your email</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>PageSetupWizardQrReader</name>
    <message>
        <source>QR code</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>This device has no camera the app can use, so QR codes cannot be scanned here. Paste the key or open the configuration file instead.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>PageSetupWizardStart</name>
    <message>
        <source>Let&apos;s get started</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>PageSetupWizardViewConfig</name>
    <message>
        <source>New connection</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>File name</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Collapse content</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Show content</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Use connection codes only from sources you trust. Codes from public sources may have been created to intercept your data.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Enable WireGuard obfuscation. It may be useful if WireGuard is blocked on your provider.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Connect</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>PageStart</name>
    <message>
        <source>Help us fix connection problems?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Send technical reports when a connection fails: which server, port and protocol were used, error codes and timings. No traffic, no domains, no account data.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Send diagnostics</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Not now</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Logging was disabled after 14 days, log files were deleted</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Settings restored from backup file</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Logging is enabled. Note that logs will be automatically</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>disabled after 14 days, and all log files will be deleted.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>PopupType</name>
    <message>
        <source>Close</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>QObject</name>
    <message>
        <source>Website in Tor network</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>VelmorinDNS</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>SFTP file sharing service</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>SOCKS5 proxy server</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>OstreloWG is a special protocol based on WireGuard. It provides high connection speed and ensures stable operation even in the most challenging network conditions.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>WireGuard - popular VPN protocol with high performance, high speed and low power consumption.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>XRay with REALITY masks VPN traffic as web traffic and protects against active probing. It is highly resistant to detection and offers high speed.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Deploy a WordPress site on the Tor network in two clicks.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Replace the current DNS server with your own. This will increase your privacy level.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Create a file vault on your server to securely store and transfer files.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>WireGuard is a modern, streamlined VPN protocol. Its encryption settings are fixed, which keeps it simple and gives it low latency and high throughput, but its packets carry recognisable signatures that DPI systems identify easily.

Features:
* Available on all platforms of the application
* Low power consumption on mobile devices
* Minimal configuration
* Easily detected by DPI systems (susceptible to blocking)
* Operates over the UDP network protocol</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>OstreloWG is a protocol based on WireGuard. It keeps WireGuard&apos;s simplicity and speed and removes its main weakness, easy detection by DPI systems, by obfuscating its traffic.

Choose OstreloWG when you need a fast and stealthy connection.

Features:
* Available on all platforms of the application
* Low battery consumption on mobile devices
* Minimal settings
* Undetectable by traffic analysis systems (DPI)
* Operates over the UDP network protocol</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>REALITY, developed by the creators of XRay, recognises censorship systems during the TLS handshake and redirects suspicious traffic to a legitimate, well-known web site that presents its genuine certificate.

Unlike VMess, VLESS and XTLS-Vision, REALITY has a built-in &quot;friend-or-foe&quot; detection: probes see only the real web site, while the client&apos;s traffic reaches the VPN.

Features:
* Resistant to active probing and DPI systems
* No special configuration is needed to disguise traffic
* Effective in heavily censored regions
* Minimal battery consumption
* Operates over the TCP network protocol</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>DNS Service</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>After installation, Velmorin creates a file storage on your server. You can reach it with FileZilla or other SFTP clients, or mount it as a disk on your computer.

For details, see the support section &quot;Create SFTP file storage.&quot;</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No error</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Unknown error</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Function not implemented</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Background service is not running</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The selected protocol is not supported on the current platform</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Server check failed</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Server port already used. Check for another software</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Server error: Docker container missing</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Server error: Docker failed</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Installation canceled by user</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The user is not a member of the sudo group</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Server error: Package manager error</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The sudo package is not pre-installed on the server</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The server user&apos;s home directory is not accessible</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Action not allowed in sudoers</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The user&apos;s password is required</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Docker error: runc doesn&apos;t work on cgroups v2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Server error: cgroup mountpoint does not exist</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Docker error: The pull rate limit has been reached</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Server error: Linux kernel is too old</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>SSH request was denied</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>SSH request was interrupted</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>SSH internal error</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Invalid private key or invalid passphrase entered</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The selected private key format is not supported, use openssh ED25519 key types or PEM key types</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Timeout connecting to server</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>SCP error: Generic failure</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Velmorin helper service error</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>VPN pool error: no available addresses</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>OpenSSL failed</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The config does not contain any containers and credentials for connecting to the server</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Unable to open config file</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>VPN Protocols is not installed.
 Please install VPN container at first</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>VPN connection error</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Error when retrieving configuration from API</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>This config has already been added to the application</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>In the response from the server, an empty config was received</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Server response timeout on api request</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>SSL error occurred</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Missing OGW public key</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Failed to decrypt response payload</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Missing list of available services</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The limit of allowed configurations per subscription has been exceeded</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>A migration error has occurred. Please contact our technical support</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Please update the application to use this feature</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Your QELV subscription has expired.
 Please check your email for renewal instructions.
 If you haven&apos;t received an email, please contact our support.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Unable to process purchase</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No VPN configuration on this server. Open the server card and tap Reload API config.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>This device already has the maximum number of tunnels</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Too many devices on this subscription. Remove an old device in your account and try again</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>This subscription is blocked. Please contact support</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The server did not respond in time. Try another server, or open the server card and tap Reload API config.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>QFile error: The file could not be opened</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>QFile error: An error occurred when reading from the file</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>QFile error: The file could not be accessed</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>QFile error: An unspecified error occurred</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>QFile error: A fatal error occurred</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>QFile error: The operation was aborted</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Internal error</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>ErrorCode: %1. </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>SFTP service</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source> (version 2)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source> (version 1.5)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>RU services</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Online Banking</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Blocked in RU</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>AI</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>ChatGPT, Claude, Gemini, Perplexity, DeepSeek, Grok</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>RenameServerDrawer</name>
    <message>
        <source>Server name</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Save</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>SelectLanguageDrawer</name>
    <message>
        <source>Choose language</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>ServersAddedBanner</name>
    <message>
        <source>Servers loaded ^_^</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>ServersListView</name>
    <message>
        <source>%1 ms</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>offline</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>All</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Subscription</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Subscription %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Other</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Delete %1?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Servers of this subscription are removed from this device and their tunnels are released on the server, so the device keeps its tunnel slots. Nothing happens to the subscription itself.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Delete</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Disconnect to switch the protocol</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Failed to reload servers</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Fastest available server</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>Settings</name>
    <message>
        <source>Server</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Server #1</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>SettingsController</name>
    <message>
        <source>Can&apos;t open file: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The settings cannot be read now, no backup was made</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Backup file is corrupted</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The settings could not be reset</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>All settings have been reset to default values</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>ShareLinks</name>
    <message>
        <source>Can&apos;t find the colon separator between method and password</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Can&apos;t find the at separator between password and hostname</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Can&apos;t find the colon separator between hostname and port</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>SS URI has no host</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>SS URI is too short</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>SS URI should start with ss://</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>SS URI has no valid port</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Invalid ssd link: should begin with ssd://</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Invalid ssd link: base64 parse failed</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Invalid ssd link: json parse failed</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Invalid ssd link: json: field %1 must exist</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Invalid ssd link: json: field %1 must be of type &apos;string&apos;</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Invalid ssd link: json: field %1 must be valid port number</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Invalid ssd link: rc4-md5 encryption is not supported by v2ray-core</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Invalid ssd link: json: field %1 must be an array</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Skipping invalid ssd server: server must be an object</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Skipping invalid ssd server: field %1 should be of type &apos;string&apos;</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Skipping invalid ssd server: missing required field %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Trojan link has no valid port</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>VLESS link should start with vless://</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>link parse failed: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>empty host</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>missing port</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>invalid port</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>missing uuid</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>VMess string should start with &apos;vmess://&apos;</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>VMess string should be a valid base64 string</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>JSON should not be empty</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>add does not exist.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>id does not exist.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>port does not exist or is not a valid port number.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>vmess:// url is invalid</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Invalid streamSettings protocol: </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>vmess:// url has no valid port</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>SitesController</name>
    <message>
        <source>Hostname not look like ip adress or domain name</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>New site added: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Site already in the list: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The site could not be saved: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Site removed: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Site list cleared!</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Export completed</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Import completed</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>SystemController</name>
    <message>
        <source>%1 is not a regular file</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 is larger than %2 MiB</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cannot read %1: %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cannot open %1: %2</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>SystemTrayNotificationHandler</name>
    <message>
        <source>Show</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Connect</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Disconnect</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Visit Website</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Quit</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>TextFieldWithHeaderType</name>
    <message>
        <source>The field can&apos;t be empty</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>VpnProtocol</name>
    <message>
        <source>Unknown</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Disconnected</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Preparing</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Connecting...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Connected</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Disconnecting...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Reconnecting...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Error</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>qelv::ContainerProps</name>
    <message>
        <source>Automatic</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>OstreloWG protocol will be installed. It provides high connection speed and ensures stable operation even in the most challenging network conditions.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
</TS>

// The network service: NAT networks and their endpoints.

#include "HcsSimEntry.h"
#include "HcsSimState.h"

#include "xpl/Xlog.h"
#include "xpl/Xstr.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

using namespace hcssim;

namespace {

constexpr const char* kDefaultSubnet = "172.30.160.0/20";

bool parseAddress(const std::string& text, uint32_t* out)
{
    in_addr a {};
    if (inet_pton(AF_INET, text.c_str(), &a) != 1)
        return false;
    *out = ntohl(a.s_addr);
    return true;
}

// The reverse of parseAddress: takes host byte order and swaps to network order before formatting.
std::string addressText(uint32_t address)
{
    in_addr a {};
    a.s_addr = htonl(address);
    char buf[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a, buf, sizeof(buf));
    return buf;
}

// Length 0 is handled apart because shifting a 32-bit value by 32 is undefined. A length of 20
// shifts by 12 and gives 0xFFFFF000.
uint32_t prefixMask(uint32_t length) { return length == 0 ? 0 : ~0u << (32 - length); }

// The host's resolvers, as the network service hands them to its networks.
std::string hostDnsServers()
{
    std::ifstream in("/etc/resolv.conf");
    std::string line, out;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string key, value;
        uint32_t address;
        // Keeps IPv4 nameserver lines and joins them with commas; comments, other keywords and
        // IPv6 servers fall through. If the file cannot be opened the loop never runs and the
        // result is empty.
        if (words >> key >> value && key == "nameserver" && parseAddress(value, &address))
            out += (out.empty() ? "" : ",") + value;
    }
    return out;
}

// A host port no other endpoint holds and nothing listens on now.
uint16_t freeHostPort(const std::set<uint16_t>& inUse)
{
    // Binding to port 0 lets the kernel pick a port that is free at that moment. The kernel knows
    // nothing of ports merely promised to endpoints, so a pick found in inUse is thrown away and
    // tried again, up to 32 times. A result of 0 means no port was found.
    for (int attempt = 0; attempt < 32; ++attempt) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return 0;
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof(a);
        uint16_t port = 0;
        // a.sin_port is still zero here, which is what asks for a kernel-chosen port; getsockname
        // then overwrites a with the real one.
        if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0
            && getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            port = ntohs(a.sin_port);
        // Closed before the result is judged, so a rejected attempt does not leak its descriptor.
        close(fd);
        if (port != 0 && !inUse.count(port))
            return port;
    }
    return 0;
}

// The network a document describes; an empty text when it is usable.
std::string buildNetwork(const std::string& id, boost::json::object doc, Network* out)
{
    // Works only on *out and leaves the simulator's shared state alone. A caller that gets an
    // error text can therefore just drop the half-filled Network.
    out->id = id;
    std::string prefix = kDefaultSubnet;
    std::string gateway;
    if (const boost::json::value* subnets = doc.if_contains("Subnets")) {
        if (!subnets->is_array() || subnets->as_array().empty() || !subnets->as_array()[0].is_object())
            return "Subnets must be an array of objects";
        // Only the first subnet is read; further entries are ignored.
        const boost::json::object& first = subnets->as_array()[0].as_object();
        const boost::json::value* p = first.if_contains("AddressPrefix");
        if (!p || !p->is_string())
            return "a subnet needs an AddressPrefix";
        prefix = std::string(p->as_string());
        if (const boost::json::value* g = first.if_contains("GatewayAddress")) {
            if (!g->is_string())
                return "GatewayAddress must be a text";
            gateway = std::string(g->as_string());
        }
    }
    const size_t slash = prefix.find('/');
    uint32_t base = 0;
    // Stays -1 unless a well-formed length is found, so a missing or malformed one fails the range
    // check below.
    int length = -1;
    if (slash != std::string::npos) {
        const std::string bits = prefix.substr(slash + 1);
        // Limiting the text to one or two digits keeps std::stoi from throwing or overflowing, and
        // rejects signs and spaces.
        if (!bits.empty() && bits.size() <= 2 && bits.find_first_not_of("0123456789") == std::string::npos)
            length = std::stoi(bits);
    }
    // The slash test comes first because substr and parseAddress depend on it. A /30 is the
    // smallest size accepted: its four addresses are the subnet, two usable ones and the broadcast
    // address, so one endpoint fits beside the gateway.
    if (slash == std::string::npos || !parseAddress(prefix.substr(0, slash), &base) || length < 8
        || length > 30)
        return "AddressPrefix must be an IPv4 prefix from /8 to /30: " + prefix;
    out->prefixLength = static_cast<uint32_t>(length);
    out->subnet = base & prefixMask(out->prefixLength);
    out->gateway = out->subnet + 1;
    if (!gateway.empty()
        && (!parseAddress(gateway, &out->gateway)
            || (out->gateway & prefixMask(out->prefixLength)) != out->subnet))
        return "GatewayAddress must lie in the subnet: " + gateway;
    if (const boost::json::value* dns = doc.if_contains("DNSServerList")) {
        if (!dns->is_string())
            return "DNSServerList must be a text";
        out->dnsServers = std::string(dns->as_string());
    } else {
        // The host's servers are a fallback only when the key is absent; an empty DNSServerList
        // text is kept as given.
        out->dnsServers = hostDnsServers();
    }
    // Reserving the gateway here is what makes automatic address assignment in buildEndpoint skip
    // it.
    out->addressesInUse.insert(out->gateway);
    // The move comes last because the pointers used above point into doc.
    out->document = std::move(doc);
    return {};
}

// Fills in an endpoint of network from its document; an empty text when it
// is usable.
std::string buildEndpoint(
    HcsSimState& s, Network& net, const std::string& id, boost::json::object doc, Endpoint* out)
{
    // Picks the address and ports but reserves neither in net nor in s. The caller does that after
    // success, under the same lock, so a refused document leaves no reservation behind.
    out->id = id;
    out->networkId = net.id;
    const uint32_t mask = prefixMask(net.prefixLength);
    if (const boost::json::value* ip = doc.if_contains("IPAddress")) {
        uint32_t address = 0;
        // The type test runs first, because as_string on another kind of value would be an error.
        // The address must then match the subnet under the mask and not be taken already.
        if (!ip->is_string() || !parseAddress(std::string(ip->as_string()), &address)
            || (address & mask) != net.subnet || net.addressesInUse.count(address))
            return "IPAddress must be a free address of the network";
        out->address = address;
    } else {
        const uint32_t broadcast = net.subnet | ~mask;
        for (uint32_t a = net.subnet + 1; a < broadcast; ++a) {
            if (!net.addressesInUse.count(a)) {
                out->address = a;
                break;
            }
        }
        // Zero serves as the mark for "nothing found". The loop cannot yield it, since it starts
        // one above the subnet.
        if (out->address == 0)
            return "the network has no free address";
    }
    if (const boost::json::value* policies = doc.if_contains("Policies")) {
        if (!policies->is_array())
            return "Policies must be an array";
        for (const boost::json::value& p : policies->as_array()) {
            if (!p.is_object())
                return "a policy must be an object";
            // Works on a copy, so the chosen port can be written into the policy without changing
            // the array being walked.
            boost::json::object policy = p.as_object();
            const boost::json::value* type = policy.if_contains("Type");
            // Policies of another type, or without a text Type, skip this block and are kept
            // unchanged.
            if (type && type->is_string() && type->as_string() == "NAT") {
                const boost::json::value* internal = policy.if_contains("InternalPort");
                const boost::json::value* external = policy.if_contains("ExternalPort");
                if (!internal || !internal->is_int64() || internal->as_int64() < 1
                    || internal->as_int64() > 65535)
                    return "a NAT policy needs an InternalPort from 1 to 65535";
                // Three cases fold into one number: a missing ExternalPort gives 0, which asks for
                // an automatic port; a non-integer gives -1, which the next check refuses; an
                // integer is used as it is.
                int64_t port = external ? (external->is_int64() ? external->as_int64() : -1) : 0;
                if (port < 0 || port > 65535)
                    return "ExternalPort must be from 0 to 65535";
                if (port == 0) {
                    // Ports chosen for earlier policies of this same endpoint are not in
                    // s.portsInUse yet, so they are added to a local copy. Without that, two
                    // automatic policies could receive the same port.
                    std::set<uint16_t> taken = s.portsInUse;
                    taken.insert(out->ports.begin(), out->ports.end());
                    port = freeHostPort(taken);
                    if (port == 0)
                        return "no free host port";
                }
                // Writes the final port back, so a query shows the real number where the settings
                // had 0 or nothing. The copy in out->ports is what releaseEndpoint later frees.
                policy["ExternalPort"] = port;
                out->ports.push_back(static_cast<uint16_t>(port));
            }
            out->policies.push_back(std::move(policy));
        }
    }
    out->document = std::move(doc);
    return {};
}

// Starts from the caller's document and overwrites the keys the simulator decides, so unknown
// settings survive in the answer. Gateway, prefix length and DNS servers come from the network,
// even if the endpoint's document names its own.
boost::json::object endpointProperties(const Network& net, const Endpoint& ep)
{
    boost::json::object props = ep.document;
    props["ID"] = ep.id;
    props["VirtualNetwork"] = net.id;
    props["IPAddress"] = addressText(ep.address);
    props["GatewayAddress"] = addressText(net.gateway);
    props["PrefixLength"] = net.prefixLength;
    props["DNSServerList"] = net.dnsServers;
    props["Policies"] = ep.policies;
    return props;
}

boost::json::object networkProperties(const Network& net)
{
    boost::json::object props = net.document;
    props["ID"] = net.id;
    props["Subnets"] = boost::json::array { boost::json::object {
        { "AddressPrefix", addressText(net.subnet) + "/" + std::to_string(net.prefixLength) },
        { "GatewayAddress", addressText(net.gateway) } } };
    props["DNSServerList"] = net.dnsServers;
    return props;
}

// Uses the parse overload that reports through an error code, so bad text does not raise a parse
// exception. Valid JSON that is not an object, such as an array, is refused too. *out changes only
// on success.
bool parseObject(const std::string& text, boost::json::object* out)
{
    boost::system::error_code ec;
    boost::json::value v = boost::json::parse(text, ec);
    if (ec || !v.is_object())
        return false;
    *out = std::move(v.as_object());
    return true;
}

// Stores the error text and hands back the same result, so a caller can fill the record and return
// in one statement.
HcsResult failWith(char16_t** errorRecord, HcsResult result, const std::string& text)
{
    setErrorRecord(errorRecord, result, text);
    return result;
}

// Run at the start of the calls that take an error record, so a success or an early pointer error
// leaves it null and not with an old value. A caller may pass null to do without a record.
void clearOut(char16_t** errorRecord)
{
    if (errorRecord)
        *errorRecord = nullptr;
}

// Undoes the reservations made when the endpoint was added, so its address and host ports can be
// given out again. It does not remove the endpoint itself. The network is looked up by ID, and a
// missing one is tolerated.
void releaseEndpoint(HcsSimState& s, const Endpoint& ep)
{
    auto net = s.networks.find(ep.networkId);
    if (net != s.networks.end())
        net->second.addressesInUse.erase(ep.address);
    for (uint16_t port : ep.ports)
        s.portsInUse.erase(port);
}

// The pointer is only looked up in the set of open handles and not read, so a null, foreign or
// closed handle gives null. A valid handle does not prove that the network exists; callers look
// that up separately by ID.
NetworkHandle* findNetworkHandle(HcsSimState& s, HcnNetwork handle)
{
    auto* h = static_cast<NetworkHandle*>(handle);
    return s.networkHandles.count(h) ? h : nullptr;
}

// Same check as findNetworkHandle, against the open endpoint handles.
EndpointHandle* findEndpointHandle(HcsSimState& s, HcnEndpoint handle)
{
    auto* h = static_cast<EndpointHandle*>(handle);
    return s.endpointHandles.count(h) ? h : nullptr;
}

} // namespace

HcsResult hcsEntryOpenNetwork(const HcsGuid* id, HcnNetwork* network, char16_t** errorRecord)
{
    HcsSimState& s = state();
    std::lock_guard lock(s.mutex);
    clearOut(errorRecord);
    if (!id || !network)
        return HCS_E_POINTER;
    *network = nullptr;
    const std::string name = guidText(*id);
    // Journalled after the pointer checks, since the name needs a valid id, but before the
    // injected failure, so calls that fail by injection still show up.
    journal(s, "HcnOpenNetwork " + name);
    Failure f;
    if (takeFailure(s, HcsSimCall::HcnOpenNetwork, &f))
        return failWith(errorRecord, f.result, f.text);
    if (!s.networks.count(name))
        return failWith(errorRecord, HCN_E_NETWORK_NOT_FOUND, "network " + name + " not found");
    // A handle stores just the network's ID. Each successful open allocates its own, which lives
    // until hcsEntryCloseNetwork deletes it.
    auto* h = new NetworkHandle { name };
    s.networkHandles.insert(h);
    *network = h;
    return HCS_S_OK;
}

HcsResult hcsEntryCreateNetwork(
    const HcsGuid* id, const char16_t* settings, HcnNetwork* network, char16_t** errorRecord)
{
    HcsSimState& s = state();
    std::lock_guard lock(s.mutex);
    clearOut(errorRecord);
    if (!id || !settings || !network)
        return HCS_E_POINTER;
    *network = nullptr;
    const std::string name = guidText(*id);
    journal(s, "HcnCreateNetwork " + name);
    Failure f;
    if (takeFailure(s, HcsSimCall::HcnCreateNetwork, &f))
        return failWith(errorRecord, f.result, f.text);
    // Existing networks are refused before the settings are read, so a repeated create reports
    // HCS_E_ALREADY_EXISTS even with broken settings.
    if (s.networks.count(name))
        return failWith(errorRecord, HCS_E_ALREADY_EXISTS, "network " + name + " exists");
    boost::json::object doc;
    if (!parseObject(toUtf8(settings), &doc))
        return failWith(errorRecord, HCS_E_INVALIDARG, "the network settings are not a JSON object");
    Network net;
    // An empty text means success. The network enters s.networks only after this check, so refused
    // settings cannot leave a partial entry.
    if (std::string why = buildNetwork(name, std::move(doc), &net); !why.empty())
        return failWith(errorRecord, HCS_E_INVALIDARG, why);
    s.networks[name] = std::move(net);
    auto* h = new NetworkHandle { name };
    s.networkHandles.insert(h);
    *network = h;
    XLOGI(XLOG_MOD_VMMGR, "hcs: network {} created", name);
    return HCS_S_OK;
}

HcsResult hcsEntryQueryNetworkProperties(
    HcnNetwork network, const char16_t*, char16_t** properties, char16_t** errorRecord)
{
    HcsSimState& s = state();
    std::lock_guard lock(s.mutex);
    clearOut(errorRecord);
    if (!properties)
        return HCS_E_POINTER;
    *properties = nullptr;
    Failure f;
    if (takeFailure(s, HcsSimCall::HcnQueryNetworkProperties, &f))
        return failWith(errorRecord, f.result, f.text);
    NetworkHandle* h = findNetworkHandle(s, network);
    if (!h)
        return failWith(errorRecord, HCS_E_HANDLE, "not a network handle");
    // The handle carries an ID and no pointer to the network, so this lookup decides between an
    // answer and HCN_E_NETWORK_NOT_FOUND.
    auto it = s.networks.find(h->networkId);
    if (it == s.networks.end())
        return failWith(errorRecord, HCN_E_NETWORK_NOT_FOUND, "the network is gone");
    std::string answer;
    // A prepared answer replaces the real document, yet the handle and network must still be valid
    // to get this far.
    if (!takeAnswer(s, HcsSimCall::HcnQueryNetworkProperties, &answer))
        answer = boost::json::serialize(networkProperties(it->second));
    *properties = newText(answer);
    return HCS_S_OK;
}

HcsResult hcsEntryCloseNetwork(HcnNetwork network)
{
    HcsSimState& s = state();
    std::lock_guard lock(s.mutex);
    NetworkHandle* h = findNetworkHandle(s, network);
    if (!h)
        return HCS_E_HANDLE;
    // The handle leaves the set before it is deleted, so later lookups of the same pointer fail
    // instead of reaching freed memory.
    s.networkHandles.erase(h);
    delete h;
    return HCS_S_OK;
}

HcsResult hcsEntryDeleteEndpoint(const HcsGuid* id, char16_t** errorRecord)
{
    HcsSimState& s = state();
    std::lock_guard lock(s.mutex);
    clearOut(errorRecord);
    if (!id)
        return HCS_E_POINTER;
    const std::string name = guidText(*id);
    journal(s, "HcnDeleteEndpoint " + name);
    Failure f;
    if (takeFailure(s, HcsSimCall::HcnDeleteEndpoint, &f))
        return failWith(errorRecord, f.result, f.text);
    auto it = s.endpoints.find(name);
    if (it == s.endpoints.end())
        return failWith(errorRecord, HCN_E_ENDPOINT_NOT_FOUND, "endpoint " + name + " not found");
    // Must come before the erase: it reads the address and ports from the entry that the erase
    // destroys.
    releaseEndpoint(s, it->second);
    s.endpoints.erase(it);
    return HCS_S_OK;
}

HcsResult hcsEntryCreateEndpoint(HcnNetwork network, const HcsGuid* id, const char16_t* settings,
    HcnEndpoint* endpoint, char16_t** errorRecord)
{
    HcsSimState& s = state();
    std::lock_guard lock(s.mutex);
    clearOut(errorRecord);
    if (!id || !settings || !endpoint)
        return HCS_E_POINTER;
    *endpoint = nullptr;
    const std::string name = guidText(*id);
    journal(s, "HcnCreateEndpoint " + name);
    Failure f;
    if (takeFailure(s, HcsSimCall::HcnCreateEndpoint, &f))
        return failWith(errorRecord, f.result, f.text);
    // Two separate checks follow: the handle must be open, and the network it names must still be
    // present. They report different errors.
    NetworkHandle* nh = findNetworkHandle(s, network);
    if (!nh)
        return failWith(errorRecord, HCS_E_HANDLE, "not a network handle");
    auto net = s.networks.find(nh->networkId);
    if (net == s.networks.end())
        return failWith(errorRecord, HCN_E_NETWORK_NOT_FOUND, "the network is gone");
    if (s.endpoints.count(name))
        return failWith(errorRecord, HCS_E_ALREADY_EXISTS, "endpoint " + name + " exists");
    boost::json::object doc;
    if (!parseObject(toUtf8(settings), &doc))
        return failWith(errorRecord, HCS_E_INVALIDARG, "the endpoint settings are not a JSON object");
    Endpoint ep;
    if (std::string why = buildEndpoint(s, net->second, name, std::move(doc), &ep); !why.empty())
        return failWith(errorRecord, HCS_E_INVALIDARG, why);
    // Commits what buildEndpoint chose. The address and ports are read before ep is moved into the
    // map, and s.mutex has been held since the choice, so no other endpoint can have taken them.
    net->second.addressesInUse.insert(ep.address);
    s.portsInUse.insert(ep.ports.begin(), ep.ports.end());
    s.endpoints[name] = std::move(ep);
    // The new handle refers to the endpoint by ID, so deleting the endpoint does not invalidate
    // the handle; it must still be closed.
    auto* h = new EndpointHandle { name };
    s.endpointHandles.insert(h);
    *endpoint = h;
    return HCS_S_OK;
}

HcsResult hcsEntryQueryEndpointProperties(
    HcnEndpoint endpoint, const char16_t*, char16_t** properties, char16_t** errorRecord)
{
    HcsSimState& s = state();
    std::lock_guard lock(s.mutex);
    clearOut(errorRecord);
    if (!properties)
        return HCS_E_POINTER;
    *properties = nullptr;
    Failure f;
    if (takeFailure(s, HcsSimCall::HcnQueryEndpointProperties, &f))
        return failWith(errorRecord, f.result, f.text);
    EndpointHandle* h = findEndpointHandle(s, endpoint);
    if (!h)
        return failWith(errorRecord, HCS_E_HANDLE, "not an endpoint handle");
    auto ep = s.endpoints.find(h->endpointId);
    if (ep == s.endpoints.end())
        return failWith(errorRecord, HCN_E_ENDPOINT_NOT_FOUND, "the endpoint is gone");
    // The network is needed as well, because the answer includes its gateway, prefix length and
    // DNS servers.
    auto net = s.networks.find(ep->second.networkId);
    if (net == s.networks.end())
        return failWith(errorRecord, HCN_E_NETWORK_NOT_FOUND, "the network is gone");
    std::string answer;
    if (!takeAnswer(s, HcsSimCall::HcnQueryEndpointProperties, &answer))
        answer = boost::json::serialize(endpointProperties(net->second, ep->second));
    *properties = newText(answer);
    return HCS_S_OK;
}

HcsResult hcsEntryCloseEndpoint(HcnEndpoint endpoint)
{
    HcsSimState& s = state();
    std::lock_guard lock(s.mutex);
    EndpointHandle* h = findEndpointHandle(s, endpoint);
    if (!h)
        return HCS_E_HANDLE;
    // Closing drops the handle only. The endpoint keeps its address and ports until
    // hcsEntryDeleteEndpoint is called.
    s.endpointHandles.erase(h);
    delete h;
    return HCS_S_OK;
}

// ---- test controls ----------------------------------------------------------------------

bool hcsSimNetworkExists(const std::string& id)
{
    HcsSimState& s = state();
    std::lock_guard lock(s.mutex);
    // The ID is lower-cased to match the form in which hcsSimAddNetwork stores its keys, so a test
    // may pass either case.
    return s.networks.count(xstrToLower(id)) != 0;
}

bool hcsSimEndpointExists(const std::string& id)
{
    HcsSimState& s = state();
    std::lock_guard lock(s.mutex);
    return s.endpoints.count(xstrToLower(id)) != 0;
}

// Adds a network directly, with the same document rules as hcsEntryCreateNetwork but with no
// handle, journal entry or injected failure.
int hcsSimAddNetwork(const std::string& id, const std::string& document)
{
    HcsSimState& s = state();
    std::lock_guard lock(s.mutex);
    boost::json::object doc;
    Network net;
    const std::string name = xstrToLower(id);
    // The order matters: parseObject fills doc before buildNetwork consumes it, and a failed test
    // skips the rest. All refusals return the same 22, and the reason text is dropped.
    if (name.empty() || s.networks.count(name) || !parseObject(document, &doc)
        || !buildNetwork(name, std::move(doc), &net).empty())
        return 22;
    s.networks[name] = std::move(net);
    return 0;
}

// The endpoint counterpart of hcsSimAddNetwork. The network must be there first, and the endpoint
// takes its address and ports by the same rules as one made through the service.
int hcsSimAddEndpoint(const std::string& networkId, const std::string& id, const std::string& document)
{
    HcsSimState& s = state();
    std::lock_guard lock(s.mutex);
    auto net = s.networks.find(xstrToLower(networkId));
    const std::string name = xstrToLower(id);
    boost::json::object doc;
    Endpoint ep;
    // The test for a missing network comes first, so net->second is not touched when the lookup
    // failed.
    if (net == s.networks.end() || name.empty() || s.endpoints.count(name) || !parseObject(document, &doc)
        || !buildEndpoint(s, net->second, name, std::move(doc), &ep).empty())
        return 22;
    // Makes the same reservations as hcsEntryCreateEndpoint, so releaseEndpoint can undo them when
    // the endpoint is deleted through the service.
    net->second.addressesInUse.insert(ep.address);
    s.portsInUse.insert(ep.ports.begin(), ep.ports.end());
    s.endpoints[name] = std::move(ep);
    return 0;
}

// The dynamic-DNS services the station knows: the list the system settings dialog offers (entry 0
// is the station's own service, text 293; entries 1-4 four public providers, shown by their web
// host, whose choice puts "*.<domain>" into the host-name field), and the two servers the DDNS
// thread talks to. Both servers speak HTTPS; each is "host:port" and can be replaced in the INI
// ("setting" section, keys DdnsCheckServer and DdnsUpdateServer).
#pragma once

#include <string>

struct TDDNS_PROVIDER
{
    const char* webHost; // shown in the list; null for entry 0 (its text is string 293)
    const char* domain;  // the provider's domain for the wildcard pattern; "" for entry 0
};

constexpr int kDdnsProviderCount = 5;
extern const TDDNS_PROVIDER g_DdnsProviders[kDdnsProviderCount];

// "*.<domain>" for entries 1-4, "" for entry 0 and anything out of range.
std::string DdnsWildcardPattern(int providerIndex);

// The public-address page (answers "Current IP Address: a.b.c.d") and the update server speaking
// the DynDNS protocol ("/nic/update").
inline constexpr const char* kDdnsCheckServerDefault = "checkip.dyndns.org:443";
inline constexpr const char* kDdnsUpdateServerDefault = "members.dyndns.org:443";

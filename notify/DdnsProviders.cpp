/*
 * Holds the provider table and builds host-name patterns from it, such as "*.no-ip.org" for entry
 * 2.
 */
#include "notify/DdnsProviders.h"

const TDDNS_PROVIDER g_DdnsProviders[kDdnsProviderCount] = {
    {nullptr, ""},
    {"www.dyndns.com", "dyndns.org"},
    {"www.noip.com", "no-ip.org"},
    {"www.dynu.com", "dynu.net"},
    {"freedns.afraid.org", "mooo.com"},
};

std::string DdnsWildcardPattern(int providerIndex)
{
    // Entry 0 has an empty domain and would give a bare "*.".
    if (providerIndex < 1 || providerIndex >= kDdnsProviderCount)
        return {};
    return std::string("*.") + g_DdnsProviders[providerIndex].domain;
}

// Which proxy a request goes through. Pure functions of their inputs, so the choice can be
// tested without any network.
#pragma once

#include <string>

#include "ce/types.h"

namespace ce::net {

// localhost, *.localhost, 127.0.0.0/8 and ::1: such hosts never go through a proxy.
bool IsLoopbackHost(const std::string& host);

// Names under the reserved top-level domain "invalid": they never resolve, so no resolver is
// asked about them.
bool IsReservedInvalidName(const std::string& host);

// `list` holds entries separated by commas, semicolons or blanks: "*" (every host), "<local>"
// (names without a dot), "example.com", ".example.com" or "*.example.com" (that domain and the
// names under it). Case does not matter.
bool HostMatchesBypass(const std::string& host, const std::string& list);

// The proxy URL for a request to `host`, or "" for a direct connection. `accessType` is the
// one given to InternetOpenW; for INTERNET_OPEN_TYPE_PRECONFIG the proxy and the bypass list
// come from `getEnv` (http_proxy, HTTP_PROXY, all_proxy, ALL_PROXY; no_proxy, NO_PROXY).
std::string ChooseProxy(DWORD accessType, const std::string& givenProxy,
                        const std::string& givenBypass, const std::string& host,
                        const char* (*getEnv)(const char*));

}  // namespace ce::net

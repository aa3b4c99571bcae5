#include "proxy_choice.h"

#include <algorithm>
#include <cctype>

#include "ce/wininet.h"

namespace ce::net {

namespace {

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

std::string WithoutBrackets(const std::string& host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    return host.substr(1, host.size() - 2);
  }
  return host;
}

bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

bool IsDottedNumber(const std::string& s) {
  int dots = 0;
  bool digitSeen = false;
  for (char c : s) {
    if (c == '.') {
      if (!digitSeen) return false;
      ++dots;
      digitSeen = false;
    } else if (std::isdigit(static_cast<unsigned char>(c))) {
      digitSeen = true;
    } else {
      return false;
    }
  }
  return dots == 3 && digitSeen;
}

std::string FirstSet(const char* (*getEnv)(const char*), const char* a, const char* b) {
  for (const char* name : {a, b}) {
    const char* value = getEnv(name);
    if (value && *value) return value;
  }
  return {};
}

}  // namespace

bool IsLoopbackHost(const std::string& hostIn) {
  std::string host = Lower(WithoutBrackets(hostIn));
  if (EndsWith(host, ".")) host.pop_back();
  if (host == "localhost" || EndsWith(host, ".localhost")) return true;
  if (host == "::1") return true;
  return IsDottedNumber(host) && host.rfind("127.", 0) == 0;
}

bool IsReservedInvalidName(const std::string& hostIn) {
  std::string host = Lower(hostIn);
  if (EndsWith(host, ".")) host.pop_back();
  return host == "invalid" || EndsWith(host, ".invalid");
}

bool HostMatchesBypass(const std::string& hostIn, const std::string& list) {
  const std::string host = Lower(WithoutBrackets(hostIn));
  std::string entry;
  auto matches = [&host](std::string e) {
    if (e.empty()) return false;
    if (e == "*") return true;
    if (e == "<local>") return host.find('.') == std::string::npos;
    if (e.rfind("*.", 0) == 0) e.erase(0, 1);
    if (e.front() == '.') e.erase(0, 1);
    e = WithoutBrackets(e);
    return host == e || EndsWith(host, "." + e);
  };
  for (std::size_t i = 0; i <= list.size(); ++i) {
    const char c = i < list.size() ? list[i] : ',';
    if (c == ',' || c == ';' || c == ' ' || c == '\t') {
      if (matches(Lower(entry))) return true;
      entry.clear();
    } else {
      entry += c;
    }
  }
  return false;
}

std::string ChooseProxy(DWORD accessType, const std::string& givenProxy,
                        const std::string& givenBypass, const std::string& host,
                        const char* (*getEnv)(const char*)) {
  if (IsLoopbackHost(host)) return {};
  std::string proxy;
  std::string bypass;
  if (accessType == INTERNET_OPEN_TYPE_PRECONFIG) {
    proxy = FirstSet(getEnv, "http_proxy", "HTTP_PROXY");
    if (proxy.empty()) proxy = FirstSet(getEnv, "all_proxy", "ALL_PROXY");
    bypass = FirstSet(getEnv, "no_proxy", "NO_PROXY");
  } else if (accessType == INTERNET_OPEN_TYPE_PROXY) {
    proxy = givenProxy;
    // A per-scheme list ("http=host:port ftp=...") names the HTTP one.
    const auto at = proxy.find("http=");
    if (at != std::string::npos) {
      proxy = proxy.substr(at + 5);
      proxy = proxy.substr(0, proxy.find_first_of(" ;"));
    }
    bypass = givenBypass;
  }
  if (proxy.empty() || HostMatchesBypass(host, bypass)) return {};
  return proxy;
}

}  // namespace ce::net

/*
 * Unsets both the lower-case and the upper-case spelling of each variable, since programs differ
 * in which they read.
 */
#include "test_support/proxy_environment.h"

#include <cstdlib>
#include <initializer_list>

namespace testing_support {

void ClearProxyEnvironment() {
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                           "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
    ::unsetenv(name);
  }
}

}  // namespace testing_support

// Network tests start from an environment without proxy settings, so that no request of theirs
// is ever handed to a proxy outside the machine.
#pragma once

namespace testing_support {

void ClearProxyEnvironment();

}  // namespace testing_support

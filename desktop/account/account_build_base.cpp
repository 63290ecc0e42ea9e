// The account server base comes from the build (CMake cache value KST_ACCOUNT_SERVER, empty by
// default), so only this file sees it.

#include "desktop/account/account_runtime.hpp"

#ifndef KST_ACCOUNT_SERVER
#define KST_ACCOUNT_SERVER ""
#endif

namespace kst::desktop::account {

std::string account_server_from_build() { return KST_ACCOUNT_SERVER; }

}  // namespace kst::desktop::account

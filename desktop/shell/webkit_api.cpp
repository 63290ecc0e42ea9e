#include "desktop/shell/webkit_api.hpp"

#include <dlfcn.h>

#include <string>

namespace kst::desktop::shell {

// The library's stable name on this system; its dependencies (the script engine, the HTTP
// library) come with it, and a look-up through its handle finds their functions too.
constexpr const char* kWebKitLibrary = "libwebkit2gtk-4.1.so.0";

Result<std::shared_ptr<const WebKitApi>> webkit_api_load() {
  void* handle = ::dlopen(kWebKitLibrary, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = ::dlerror();
    return Error(std::string("the web view library cannot be loaded: ") + (why ? why : kWebKitLibrary));
  }
  auto api = std::make_shared<WebKitApi>();
#define KST_WEBKIT_FIND(name)                                              \
  api->name = reinterpret_cast<decltype(&::name)>(::dlsym(handle, #name)); \
  if (!api->name) return Error("the web view library has no function " #name);
  KST_WEBKIT_FUNCTIONS(KST_WEBKIT_FIND)
#undef KST_WEBKIT_FIND
  return std::shared_ptr<const WebKitApi>(std::move(api));
}

}  // namespace kst::desktop::shell

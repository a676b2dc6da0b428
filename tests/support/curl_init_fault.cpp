// Preloaded into a child process (LD_PRELOAD) to make libcurl's set-up fail there: the call that
// ORVIX_CURL_FAULT names ("global" or "share") fails, every other call goes to the real library.
#include <curl/curl.h>
#include <dlfcn.h>

#include <cstdlib>
#include <cstring>

namespace {

bool failing(const char* call) {
    const char* fault = std::getenv("ORVIX_CURL_FAULT");
    return fault != nullptr && std::strcmp(fault, call) == 0;
}

template <class Function>
Function real(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" CURLcode curl_global_init(long flags) {
    if (failing("global")) return CURLE_FAILED_INIT;
    return real<CURLcode (*)(long)>("curl_global_init")(flags);
}

extern "C" CURLSH* curl_share_init() {
    if (failing("share")) return nullptr;
    return real<CURLSH* (*)()>("curl_share_init")();
}

#pragma once

#include <memory>

namespace orvix_lib::util {

// Releases an object of a C library with the function that library pairs with it. The function is
// part of the type, so a handle costs one pointer and needs no deleter written out per type.
template <auto Release>
struct ReleaseWith {
    template <class T>
    void operator()(T* object) const {
        Release(object);
    }
};

// Sole owner of one C library object, released when the handle goes:
// Handle<EVP_MD_CTX, EVP_MD_CTX_free>, Handle<GError, g_error_free>, Handle<CURL, curl_easy_cleanup>.
template <class T, auto Release>
using Handle = std::unique_ptr<T, ReleaseWith<Release>>;

}  // namespace orvix_lib::util

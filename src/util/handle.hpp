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

// A C library value that lives in place, set up and torn down by the pair of functions that
// library gives it: InPlace<pthread_attr_t, pthread_attr_init, pthread_attr_destroy>.
template <class T, auto Init, auto Destroy>
class InPlace {
public:
    InPlace() { Init(&value_); }
    ~InPlace() { Destroy(&value_); }
    InPlace(const InPlace&) = delete;
    InPlace& operator=(const InPlace&) = delete;
    T* get() { return &value_; }

private:
    T value_{};
};

}  // namespace orvix_lib::util

#include "installer/token/curl_library.hpp"

#include <dlfcn.h>

#include <type_traits>

namespace installer::token {

Result<std::unique_ptr<CurlLibrary>> CurlLibrary::Load(const std::string& soname) {
  std::unique_ptr<CurlLibrary> curl(new CurlLibrary());
  // Kept mapped after dlclose: libcurl and the TLS library register exit-time handlers.
  curl->handle_ = ::dlopen(soname.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (!curl->handle_) {
    const char* reason = ::dlerror();
    return Fail("cannot load the HTTPS client library " + soname + ": " +
                (reason ? reason : "unknown error"));
  }
  bool complete = true;
  std::string missing;
  auto resolve = [&](auto& function, const char* name) {
    void* symbol = ::dlsym(curl->handle_, name);
    if (!symbol && complete) {
      complete = false;
      missing = name;
    }
    function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(symbol);
  };
  resolve(curl->global_init, "curl_global_init");
  resolve(curl->global_cleanup, "curl_global_cleanup");
  resolve(curl->easy_init, "curl_easy_init");
  resolve(curl->easy_cleanup, "curl_easy_cleanup");
  resolve(curl->easy_reset, "curl_easy_reset");
  resolve(curl->easy_setopt, "curl_easy_setopt");
  resolve(curl->easy_perform, "curl_easy_perform");
  resolve(curl->easy_getinfo, "curl_easy_getinfo");
  resolve(curl->easy_strerror, "curl_easy_strerror");
  resolve(curl->slist_append, "curl_slist_append");
  resolve(curl->slist_free_all, "curl_slist_free_all");
  resolve(curl->url, "curl_url");
  resolve(curl->url_cleanup, "curl_url_cleanup");
  resolve(curl->url_set, "curl_url_set");
  resolve(curl->url_get, "curl_url_get");
  resolve(curl->free, "curl_free");
  if (!complete)
    return Fail("cannot load the HTTPS client library " + soname + ": missing function " + missing);
  CURLcode code = curl->global_init(CURL_GLOBAL_DEFAULT);
  if (code != CURLE_OK)
    return Fail("cannot initialise the HTTPS client library " + soname + ": " +
                curl->easy_strerror(code));
  curl->initialized_ = true;
  return curl;
}

CurlLibrary::~CurlLibrary() {
  if (initialized_) global_cleanup();
  if (handle_) ::dlclose(handle_);
}

}  // namespace installer::token

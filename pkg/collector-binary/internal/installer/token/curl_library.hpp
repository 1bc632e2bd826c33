#pragma once

#include <curl/curl.h>

#include <memory>
#include <string>

#include "installer/common/os_names.hpp"
#include "os/error.hpp"

namespace installer::token {

// libcurl, opened at run time so that runs without a token exchange never load it (and the
// thirty-odd libraries it pulls in). Only the functions the client needs are resolved.
class CurlLibrary {
 public:
  // Opens the library (normally "libcurl.so.4") and resolves its functions.
  static Result<std::unique_ptr<CurlLibrary>> Load(const std::string& soname);
  ~CurlLibrary();
  CurlLibrary(const CurlLibrary&) = delete;
  CurlLibrary& operator=(const CurlLibrary&) = delete;

  decltype(&::curl_global_init) global_init = nullptr;
  decltype(&::curl_global_cleanup) global_cleanup = nullptr;
  decltype(&::curl_easy_init) easy_init = nullptr;
  decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&::curl_easy_reset) easy_reset = nullptr;
  decltype(&::curl_easy_setopt) easy_setopt = nullptr;
  decltype(&::curl_easy_perform) easy_perform = nullptr;
  decltype(&::curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&::curl_easy_strerror) easy_strerror = nullptr;
  decltype(&::curl_slist_append) slist_append = nullptr;
  decltype(&::curl_slist_free_all) slist_free_all = nullptr;
  decltype(&::curl_url) url = nullptr;
  decltype(&::curl_url_cleanup) url_cleanup = nullptr;
  decltype(&::curl_url_set) url_set = nullptr;
  decltype(&::curl_url_get) url_get = nullptr;
  decltype(&::curl_free) free = nullptr;

 private:
  CurlLibrary() = default;
  void* handle_ = nullptr;
  bool initialized_ = false;
};

// An easy handle, cleaned up with the library that made it.
class CurlEasy {
 public:
  explicit CurlEasy(const CurlLibrary& curl) : curl_(curl), handle_(curl.easy_init()) {}
  ~CurlEasy() {
    if (handle_) curl_.easy_cleanup(handle_);
  }
  CurlEasy(const CurlEasy&) = delete;
  CurlEasy& operator=(const CurlEasy&) = delete;

  CURL* get() const { return handle_; }

 private:
  const CurlLibrary& curl_;
  CURL* handle_;
};

// A header list for CURLOPT_HTTPHEADER.
class CurlHeaderList {
 public:
  explicit CurlHeaderList(const CurlLibrary& curl) : curl_(curl) {}
  ~CurlHeaderList() {
    if (list_) curl_.slist_free_all(list_);
  }
  CurlHeaderList(const CurlHeaderList&) = delete;
  CurlHeaderList& operator=(const CurlHeaderList&) = delete;

  // False when curl could not copy the line.
  bool Append(const std::string& line) {
    curl_slist* longer = curl_.slist_append(list_, line.c_str());
    if (!longer) return false;
    list_ = longer;
    return true;
  }
  curl_slist* get() const { return list_; }

 private:
  const CurlLibrary& curl_;
  curl_slist* list_ = nullptr;
};

}  // namespace installer::token

// HTTP GET over libcurl, with time-outs, a status check and the body handed on as it
// arrives. libcurl is loaded at the first download, not linked: with the libraries it
// brings (TLS, Kerberos, LDAP and more) it took over a quarter of every start of the
// program, game and launcher alike, which mostly never download.
#include <curl/curl.h>
#include <dlfcn.h>

#include <string>
#include <type_traits>

#include "platform/os/crash.h"
#include "platform/os/http.h"
#include "runtime/log.h"

namespace nx::plat {

namespace {

// The functions used here, from the library loaded at run time.
struct Curl {
  decltype(&::curl_global_init) global_init;
  decltype(&::curl_url) url;
  decltype(&::curl_url_set) url_set;
  decltype(&::curl_url_cleanup) url_cleanup;
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_getinfo) easy_getinfo;
  decltype(&::curl_easy_perform) easy_perform;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_slist_append) slist_append;
  decltype(&::curl_slist_free_all) slist_free_all;
};

// Loaded and initialised once; null (and logged once) when the library or one of its
// functions is missing.
const Curl* curl_api() {
  static const Curl* api = [] () -> const Curl* {
    static Curl c;
    dlerror();
    void* lib = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
      const char* why = dlerror();
      log("http: libcurl.so.4 could not be loaded (%s): no downloads", why ? why : "unknown reason");
      return nullptr;
    }
    refresh_module_table();  // crash reports name its addresses
    bool all = true;
    auto take = [&](auto& fn, const char* name) {
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(lib, name));
      if (!fn) log("http: libcurl.so.4 has no %s: no downloads", name);
      all = all && fn;
    };
    take(c.global_init, "curl_global_init");
    take(c.url, "curl_url");
    take(c.url_set, "curl_url_set");
    take(c.url_cleanup, "curl_url_cleanup");
    take(c.easy_init, "curl_easy_init");
    take(c.easy_setopt, "curl_easy_setopt");
    take(c.easy_getinfo, "curl_easy_getinfo");
    take(c.easy_perform, "curl_easy_perform");
    take(c.easy_cleanup, "curl_easy_cleanup");
    take(c.slist_append, "curl_slist_append");
    take(c.slist_free_all, "curl_slist_free_all");
    if (!all) return nullptr;
    c.global_init(CURL_GLOBAL_DEFAULT);
    return &c;
  }();
  return api;
}

struct Transfer {
  const Curl* api;
  CURL* curl;
  HttpSink sink;
  void* ctx;
  HttpOutcome* out;
};

std::size_t on_body(char* data, std::size_t one, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  long status = 0;
  t->api->easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
  if (status != 200) {
    t->out->refused = true;
    return 0;
  }
  if (!t->sink(data, one * count, t->ctx)) {
    t->out->sink_stopped = true;
    return 0;
  }
  return one * count;
}

}  // namespace

HttpOutcome http_get_stream(const HttpRequest& request, HttpSink sink, void* ctx) {
  HttpOutcome out;
  const Curl* api = curl_api();
  if (!api) {
    out.error = CURLE_FAILED_INIT;
    return out;
  }

  CURLU* parsed = api->url();
  bool ok = parsed && api->url_set(parsed, CURLUPART_URL, request.url.c_str(), 0) == CURLUE_OK;
  api->url_cleanup(parsed);
  if (!ok) {
    out.bad_url = true;
    return out;
  }
  CURL* curl = api->easy_init();
  if (!curl) {
    out.error = CURLE_FAILED_INIT;
    return out;
  }
  curl_slist* headers = nullptr;
  for (const std::string& h : request.headers) headers = api->slist_append(headers, h.c_str());
  Transfer t{api, curl, sink, ctx, &out};
  api->easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  api->easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  api->easy_setopt(curl, CURLOPT_USERAGENT, request.user_agent.c_str());
  api->easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  api->easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  api->easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  api->easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  api->easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  api->easy_setopt(curl, CURLOPT_NOPROXY, "127.0.0.1,localhost");
  api->easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);  // time-outs must not raise signals in threads
  api->easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, request.connect_timeout_ms);
  api->easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, request.low_speed_bytes);
  api->easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, request.low_speed_seconds);
  api->easy_setopt(curl, CURLOPT_TIMEOUT_MS, request.total_timeout_ms);
  api->easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  api->easy_setopt(curl, CURLOPT_WRITEDATA, &t);
  out.error = api->easy_perform(curl);
  api->easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &out.status);
  api->easy_cleanup(curl);
  api->slist_free_all(headers);
  return out;
}

}  // namespace nx::plat

// HTTP GET over libcurl, with time-outs, a status check and the body handed on as it
// arrives.
#include <curl/curl.h>

#include <mutex>

#include "platform/os/http.h"

namespace nx::plat {

namespace {

struct Transfer {
  CURL* curl;
  HttpSink sink;
  void* ctx;
  HttpOutcome* out;
};

std::size_t on_body(char* data, std::size_t one, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  long status = 0;
  curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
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
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  HttpOutcome out;

  CURLU* parsed = curl_url();
  bool ok = parsed && curl_url_set(parsed, CURLUPART_URL, request.url.c_str(), 0) == CURLUE_OK;
  curl_url_cleanup(parsed);
  if (!ok) {
    out.bad_url = true;
    return out;
  }
  CURL* curl = curl_easy_init();
  if (!curl) {
    out.error = CURLE_FAILED_INIT;
    return out;
  }
  curl_slist* headers = nullptr;
  for (const std::string& h : request.headers) headers = curl_slist_append(headers, h.c_str());
  Transfer t{curl, sink, ctx, &out};
  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, request.user_agent.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "127.0.0.1,localhost");
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);  // time-outs must not raise signals in threads
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, request.connect_timeout_ms);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, request.low_speed_bytes);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, request.low_speed_seconds);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, request.total_timeout_ms);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
  out.error = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &out.status);
  curl_easy_cleanup(curl);
  curl_slist_free_all(headers);
  return out;
}

}  // namespace nx::plat

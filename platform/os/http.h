// One HTTP GET whose answer streams to the caller (the updater's downloads).
#pragma once
#include <cstddef>
#include <string>
#include <vector>

namespace nx::plat {

struct HttpRequest {
  std::string url;
  std::string user_agent;
  std::vector<std::string> headers;  // "Name: value"
  long connect_timeout_ms = 0;
  long low_speed_bytes = 0;    // the transfer ends when slower than this many bytes a second
  long low_speed_seconds = 0;  // for this long
  long total_timeout_ms = 0;
};

// Gets each piece of the body of a 200 answer; false ends the transfer.
using HttpSink = bool (*)(const void* data, std::size_t size, void* ctx);

struct HttpOutcome {
  bool bad_url = false;       // the URL does not parse; nothing was sent
  int error = 0;              // the transfer library's result code; 0 when it completed
  long status = 0;            // status of the last answer; 0 when none arrived
  bool refused = false;       // a body came with a status other than 200 and was not read
  bool sink_stopped = false;  // the sink ended the transfer
};

// Redirects are followed over HTTPS only, at most 10; the answer is not decompressed;
// loopback addresses never go through a proxy.
HttpOutcome http_get_stream(const HttpRequest& request, HttpSink sink, void* ctx);

}  // namespace nx::plat

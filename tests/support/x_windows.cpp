#include "tests/support/x_windows.h"

#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "tests/support/wait.h"

namespace nx::test {

namespace {

// XCB, not Xlib: a window that goes away while it is read is an error reply here, not a
// call of Xlib's process-wide error handler, which ends the process by default and which
// SDL windows in the same test process set too.
class Connection {
 public:
  Connection() : c_(xcb_connect(nullptr, nullptr)) {
    if (xcb_connection_has_error(c_)) return;
    ok_ = true;
    net_wm_name_ = atom("_NET_WM_NAME");
    net_wm_pid_ = atom("_NET_WM_PID");
  }
  ~Connection() { xcb_disconnect(c_); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  bool ok() const { return ok_; }
  xcb_connection_t* get() const { return c_; }
  xcb_atom_t net_wm_name() const { return net_wm_name_; }
  xcb_atom_t net_wm_pid() const { return net_wm_pid_; }

  // A property's bytes, of whatever type; "" when the window or the property is gone.
  std::string property(xcb_window_t w, xcb_atom_t name, uint8_t* format = nullptr) const {
    std::string out;
    if (name == XCB_ATOM_NONE) return out;
    // 4 KiB: far beyond any title.
    xcb_generic_error_t* error = nullptr;
    xcb_get_property_reply_t* r =
        xcb_get_property_reply(c_, xcb_get_property(c_, 0, w, name, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024), &error);
    std::free(error);
    if (r) {
      const int length = xcb_get_property_value_length(r);
      if (length > 0) out.assign(static_cast<const char*>(xcb_get_property_value(r)), size_t(length));
      if (format) *format = r->format;
      std::free(r);
    }
    return out;
  }

 private:
  xcb_atom_t atom(const char* name) const {
    xcb_generic_error_t* error = nullptr;
    xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, uint16_t(std::strlen(name)), name), &error);
    std::free(error);
    const xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(r);
    return a;
  }

  xcb_connection_t* c_;
  bool ok_ = false;
  xcb_atom_t net_wm_name_ = XCB_ATOM_NONE, net_wm_pid_ = XCB_ATOM_NONE;
};

bool title_matches(const std::string& title, const WindowQuery& q) {
  return q.whole ? title == q.title : title.find(q.title) != std::string::npos;
}

bool matches(const Connection& c, xcb_window_t w, const WindowQuery& q) {
  if (!title_matches(c.property(w, c.net_wm_name()), q) && !title_matches(c.property(w, XCB_ATOM_WM_NAME), q))
    return false;
  if (q.pid > 0) {
    uint8_t format = 0;
    const std::string pid = c.property(w, c.net_wm_pid(), &format);
    uint32_t value = 0;
    if (format != 32 || pid.size() < sizeof value) return false;
    std::memcpy(&value, pid.data(), sizeof value);
    if (pid_t(value) != q.pid) return false;
  }
  if (q.viewable) {
    xcb_generic_error_t* error = nullptr;
    xcb_get_window_attributes_reply_t* a =
        xcb_get_window_attributes_reply(c.get(), xcb_get_window_attributes(c.get(), w), &error);
    std::free(error);
    const bool viewable = a && a->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(a);
    if (!viewable) return false;
  }
  return true;
}

// Depth first, as xdotool walks: a window manager puts top-level windows in frames of
// its own.
void walk(const Connection& c, xcb_window_t w, const WindowQuery& q, std::vector<std::string>& out, int depth) {
  xcb_generic_error_t* error = nullptr;
  xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c.get(), xcb_query_tree(c.get(), w), &error);
  std::free(error);
  if (!tree) return;
  const xcb_window_t* children = xcb_query_tree_children(tree);
  const int n = xcb_query_tree_children_length(tree);
  for (int i = 0; i < n; ++i) {
    if (matches(c, children[i], q)) out.push_back(std::to_string(children[i]));
    if (depth < 8) walk(c, children[i], q, out, depth + 1);
  }
  std::free(tree);
}

}  // namespace

std::vector<std::string> find_windows(const WindowQuery& query) {
  std::vector<std::string> out;
  Connection c;
  if (!c.ok()) return out;
  for (xcb_screen_iterator_t s = xcb_setup_roots_iterator(xcb_get_setup(c.get())); s.rem; xcb_screen_next(&s))
    walk(c, s.data->root, query, out, 0);
  return out;
}

std::string find_window(const WindowQuery& query) {
  const std::vector<std::string> all = find_windows(query);
  return all.empty() ? std::string() : all.front();
}

std::string wait_for_window(const WindowQuery& query) {
  std::string id;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitLimitMs);
  while ((id = find_window(query)).empty() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return id;
}

std::string window_title(const std::string& id) {
  char* end = nullptr;
  const unsigned long w = std::strtoul(id.c_str(), &end, 10);
  if (id.empty() || *end != '\0' || w == 0 || w > 0xFFFFFFFFul) return "";
  Connection c;
  if (!c.ok()) return "";
  const std::string net_name = c.property(xcb_window_t(w), c.net_wm_name());
  return net_name.empty() ? c.property(xcb_window_t(w), XCB_ATOM_WM_NAME) : net_name;
}

}  // namespace nx::test

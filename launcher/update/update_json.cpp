// The small JSON reader of the release query: strings, and skipping of any other value.
#include <cstring>

#include "launcher/update/update_check.h"

namespace nx::launcher {

namespace {

// Bounds how deep j_skip_container will go, so deeply nested arrays or objects stop with an error.
// Without it, the mutual calls between j_skip and j_skip_container could recurse without limit.
constexpr int kMaxDepth = 64;

int hex_digit(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  return -1;
}

}  // namespace

void j_ws(j_cursor* c) {
  while (*c->p == ' ' || *c->p == '\t' || *c->p == '\n' || *c->p == '\r') c->p++;
}

// Used after each value inside a container. A comma is consumed and true asks for another element.
// The closing bracket is consumed and false ends the loop. Anything else sets error and also
// returns false, so a false result needs an error check.
bool j_more(j_cursor* c, char closing) {
  j_ws(c);
  if (*c->p == ',') {
    c->p++;
    return true;
  }
  if (*c->p == closing) {
    c->p++;
    return false;
  }
  c->error = true;
  return false;
}

// Reads one quoted string. At most capacity-1 bytes are kept, silently cut, and out is terminated
// whenever capacity is nonzero. A null out just consumes the string.
bool j_string(j_cursor* c, char* out, std::size_t capacity) {
  if (out && capacity) out[0] = 0;
  if (c->error) return false;
  j_ws(c);
  if (*c->p != '"') return !(c->error = true);
  c->p++;
  std::size_t n = 0;
  for (;;) {
    unsigned char ch = static_cast<unsigned char>(*c->p);
    if (ch < 0x20) return !(c->error = true);  // the end of the text included
    c->p++;
    if (ch == '"') break;
    if (ch == '\\') {
      char e = *c->p;
      if (!e) return !(c->error = true);
      c->p++;
      switch (e) {
        case 'b': ch = '\b'; break;
        case 'f': ch = '\f'; break;
        case 'n': ch = '\n'; break;
        case 'r': ch = '\r'; break;
        case 't': ch = '\t'; break;
        case 'u': {
          unsigned code = 0;
          for (int i = 0; i < 4; i++) {
            int d = hex_digit(*c->p);
            if (d < 0) return !(c->error = true);
            code = code * 16 + unsigned(d);
            c->p++;
          }
          ch = code < 0x80 ? static_cast<unsigned char>(code) : '?';
          break;
        }
        // Any other escaped character stands for itself, so \q yields q.
        default: ch = static_cast<unsigned char>(e);
      }
    }
    if (out && n + 1 < capacity) {
      out[n++] = static_cast<char>(ch);
      out[n] = 0;
    }
  }
  return true;
}

void j_skip_container(j_cursor* c, char closing) {
  if (c->error) return;
  if (c->depth >= kMaxDepth) {
    c->error = true;
    return;
  }
  c->depth++;
  c->p++;  // the opening bracket
  j_ws(c);
  if (*c->p == closing) {
    c->p++;
    c->depth--;
    return;
  }
  for (;;) {
    if (closing == '}') {
      j_string(c, nullptr, 0);
      j_ws(c);
      if (*c->p != ':') c->error = true;
      if (c->error) return;
      c->p++;
    }
    j_skip(c);
    if (c->error) return;
    if (j_more(c, closing)) continue;
    if (c->error) return;
    break;
  }
  c->depth--;
}

// Numbers are taken as any run of digits, dots, signs and exponent letters. Literals match by
// prefix: "trueX" advances past "true" and the following j_more reports the X.
void j_skip(j_cursor* c) {
  if (c->error) return;
  j_ws(c);
  char ch = *c->p;
  if (ch == '"') {
    j_string(c, nullptr, 0);
  } else if (ch == '-' || (ch >= '0' && ch <= '9')) {
    while (*c->p && std::strchr("0123456789.eE+-", *c->p)) c->p++;
  } else if (std::strncmp(c->p, "true", 4) == 0) {
    c->p += 4;
  } else if (std::strncmp(c->p, "false", 5) == 0) {
    c->p += 5;
  } else if (std::strncmp(c->p, "null", 4) == 0) {
    c->p += 4;
  } else if (ch == '[') {
    j_skip_container(c, ']');
  } else if (ch == '{') {
    j_skip_container(c, '}');
  } else {
    c->error = true;
  }
}

}  // namespace nx::launcher

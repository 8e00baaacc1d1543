#include "process_maps.h"

#include <algorithm>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>
#include <utility>

namespace {

const char* hex(const char* p, unsigned long& v) {
  v = 0;
  for (;; ++p) {
    unsigned d;
    if (*p >= '0' && *p <= '9')
      d = *p - '0';
    else if (*p >= 'a' && *p <= 'f')
      d = *p - 'a' + 10;
    else
      return p;
    v = v * 16 + d;
  }
}

const char* dec(const char* p, unsigned long& v) {
  v = 0;
  while (*p >= '0' && *p <= '9')
    v = v * 10 + (*p++ - '0');
  return p;
}

// "lo-hi perms offset major:minor inode   path": the fields into M, and
// where the path starts in LINE; null when LINE is no such line.
const char* parse_fields(const char* line, mapping_fields& m) {
  unsigned long lo, hi, off, major, minor, inode;
  const char* p = hex(line, lo);
  if (*p++ != '-') return nullptr;
  p = hex(p, hi);
  if (*p++ != ' ') return nullptr;
  for (int i = 0; i < 4; ++i)
    if (!*p)
      return nullptr;
    else
      m.perms[i] = *p++;
  m.perms[4] = 0;
  if (*p++ != ' ') return nullptr;
  p = hex(p, off);
  if (*p++ != ' ') return nullptr;
  p = hex(p, major);
  if (*p++ != ':') return nullptr;
  p = hex(p, minor);
  if (*p++ != ' ') return nullptr;
  p = dec(p, inode);
  while (*p == ' ')
    ++p;
  m.lo = (uint32_t)lo;
  m.hi = (uint32_t)(hi - 1);
  m.offset = (uint32_t)off;
  m.dev_major = (unsigned)major;
  m.dev_minor = (unsigned)minor;
  m.inode = inode;
  return p;
}

// One line into M, its path cut to the field.
bool parse(const char* line, mapping_info& m) {
  const char* p = parse_fields(line, m);
  if (!p) return false;
  size_t n = strlen(p);
  m.path_whole = n < sizeof m.path;
  if (!m.path_whole) n = sizeof m.path - 1;
  memcpy(m.path, p, n);
  m.path[n] = 0;
  return true;
}

char* append(char* p, const char* text) {
  while (*text)
    *p++ = *text++;
  return p;
}

// "/proc/PID/maps", or "/proc/self/maps" for PID 0, without the C
// library's formatting.
void maps_path(pid_t pid, char (&path)[32]) {
  char* p = append(path, pid ? "/proc/" : "/proc/self");
  char digits[12];
  int count = 0;
  for (unsigned long left = (unsigned long)pid; left; left /= 10)
    digits[count++] = (char)('0' + left % 10);
  while (count)
    *p++ = digits[--count];
  *append(p, "/maps") = 0;
}

}  // namespace

bool for_each_mapping(bool (*visit)(const mapping_info&, void*), void* context) {
  return for_each_mapping_of(0, visit, context);
}

bool for_each_mapping_of(pid_t pid, bool (*visit)(const mapping_info&, void*), void* context) {
  char path[32];
  maps_path(pid, path);
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  static char buffer[8192];
  size_t used = 0;
  bool more = true, go_on = true;
  while (go_on && (more || used)) {
    if (more && used < sizeof buffer - 1) {
      ssize_t n = read(fd, buffer + used, sizeof buffer - 1 - used);
      if (n <= 0)
        more = false;
      else
        used += (size_t)n;
    }
    buffer[used] = 0;
    char* end = strchr(buffer, '\n');
    if (!end) {
      if (more && used < sizeof buffer - 1) continue;
      end = buffer + used;  // the last line, or one too long to keep whole
    }
    *end = 0;
    mapping_info m;
    if (parse(buffer, m)) go_on = visit(m, context);
    size_t line = (size_t)(end - buffer) + (end < buffer + used);
    memmove(buffer, buffer + line, used - line);
    used -= line;
  }
  close(fd);
  return true;
}

namespace {
struct lookup {
  uint32_t addr;
  mapping_info* out;
  bool found;
};
bool match(const mapping_info& m, void* context) {
  lookup& l = *static_cast<lookup*>(context);
  if (l.addr < m.lo || l.addr > m.hi) return true;
  *l.out = m;
  l.found = true;
  return false;
}
}  // namespace

bool mapping_at(uint32_t addr, mapping_info& out) {
  lookup l = {addr, &out, false};
  return for_each_mapping(match, &l) && l.found;
}

std::vector<whole_mapping> mappings_of(pid_t pid) {
  std::vector<whole_mapping> out;
  if (pid < 0) return out;  // no process
  char path[32];
  maps_path(pid, path);
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  std::string text;
  char chunk[8192];
  for (ssize_t n; (n = read(fd, chunk, sizeof chunk)) > 0;)
    text.append(chunk, (size_t)n);
  close(fd);
  for (size_t at = 0; at < text.size();) {
    const size_t end = std::min(text.find('\n', at), text.size());
    if (end < text.size()) text[end] = 0;
    whole_mapping m;
    if (const char* p = parse_fields(text.c_str() + at, m)) {
      m.path.assign(p, text.c_str() + end);
      out.push_back(std::move(m));
    }
    at = end + 1;
  }
  return out;
}

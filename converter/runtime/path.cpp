#include "path.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "filesystem.h"
#include "logger.h"

namespace {

cStringView_t emptyView(const char* text) {
  return {text, 0};
}

int64_t lastIndexOf(const char* text, int64_t len, char c) {
  for (int64_t i = len; i-- > 0;) {
    if (text[i] == c) return i;
  }
  return -1;
}

// Drops empty and "." components in place: "/x/./a.mf4" and "/x//a.mf4" both name /x/a.mf4,
// and the inputs' common root is taken from the text. A trailing '/' (or a trailing ".") is
// kept as one '/'. ".." stays: behind a link it names another folder than the text suggests.
void pathDropEmptyComponents(cString_t* path) {
  char* data = strData(path);
  const int64_t size = strSize(path);
  const bool absolute = pathIsAbsolute(data, size);
  bool trailing = false;
  int64_t out = absolute ? 1 : 0;
  int64_t start = 0;
  for (int64_t i = 0; i <= size; ++i) {
    if (i < size && data[i] != '/') continue;
    const int64_t n = i - start;
    const bool dot = n == 1 && data[start] == '.';
    if (n > 0 && !dot) {
      if (out > 0 && data[out - 1] != '/') data[out++] = '/';
      std::memmove(data + out, data + start, size_t(n));
      out += n;
      trailing = false;
    } else if (i > 0) {
      trailing = true;  // "x/", "x//" or "x/."
    }
    start = i + 1;
  }
  if (trailing && out > 0 && data[out - 1] != '/') data[out++] = '/';
  strSetSize(path, out);
}

// Whether the last component (before any trailing '/') is "." or "..".
bool endsWithDots(const char* text, int64_t len) {
  while (len > 0 && text[len - 1] == '/') --len;
  int64_t dots = 0;
  while (dots < len && dots < 3 && text[len - 1 - dots] == '.') ++dots;
  return (dots == 1 || dots == 2) && (len == dots || text[len - dots - 1] == '/');
}

// Every caller says what it could not do with the path, with the reason, at the error level;
// this line adds which path the query failed on, as a detail.
void logStatFailure(const cString_t* path, int error) {
  if (logEnabled(LOG_WARNING)) {
    logWrite(LOG_WARNING, nullptr, "Could not stat path %s: %s", strData(path),
             std::strerror(error != 0 ? error : EIO));
  }
}

}  // namespace

cStringView_t pathBaseName(const char* text, int64_t len) {
  if (len < 0 || text == nullptr) return emptyView(text);
  const int64_t slash = lastIndexOf(text, len, '/');
  return {text + slash + 1, len - slash - 1};
}

cStringView_t pathExtension(const char* text, int64_t len) {
  const cStringView_t base = pathBaseName(text, len);
  const int64_t dot = lastIndexOf(base.data, base.size, '.');
  return {base.data + dot + 1, base.size - dot - 1};
}

cStringView_t pathStem(const char* text, int64_t len) {
  const cStringView_t base = pathBaseName(text, len);
  const cStringView_t ext = pathExtension(text, len);
  if (ext.size == 0) return base;
  const int64_t n = base.size - ext.size - 1;
  return {base.data, n > 0 ? n : 0};
}

cStringView_t pathParent(const char* text, int64_t len) {
  if (len < 0 || text == nullptr) return emptyView(text);
  const int64_t slash = lastIndexOf(text, len, '/');
  return {text, slash + 1};
}

bool pathIsAbsolute(const char* text, int64_t len) {
  return text != nullptr && len >= 1 && text[0] == '/';
}

void pathResolve(cString_t* path) {
  // An empty name names nothing; taken as relative it would name the current folder.
  if (path == nullptr || strSize(path) == 0) return;
  char* data = strData(path);
  for (int64_t i = 0; i < strSize(path); ++i) {
    if (data[i] == '\\') data[i] = '/';
  }
  // The final "." is gone once the components are tidied, and with it the sign that the
  // real path is asked for.
  const bool dots = endsWithDots(strData(path), strSize(path));
  pathDropEmptyComponents(path);

  if (!pathIsAbsolute(strData(path), strSize(path))) {
    cString_t full;
    strInit(&full);
    if (!pathCurrentFolder(&full) || strAppend(&full, strData(path), strSize(path)) == nullptr) {
      strFree(&full);
      return;
    }
    strFree(path);
    *path = full;
  }

  // A folder named with a final ".." is the one above where the text before it leads, behind a
  // link another than the text suggests: it takes its real path, so that it has a name of its
  // own for its output tree and a parent for the inputs' root. A final "." is the folder where
  // the text leads, a link's target rather than the link.
  if (dots) {
    char* real = realpath(strData(path), nullptr);
    if (real == nullptr) {
      logStatFailure(path, errno);
      return;
    }
    strAssign(path, real, int64_t(std::strlen(real)));
    std::free(real);
  }

  // The user named this path: links are followed here. A trailing '/' is queried with the
  // path, so a file named with one stays as named, and whoever uses it meets the system's
  // answer (ENOTDIR) rather than the file.
  const int64_t size = strSize(path);
  const bool endsWithSlash = size > 0 && strData(path)[size - 1] == '/';
  cFileStat_t st{};
  if (!fsPosixStat(strData(path), size, &st, true)) {
    logStatFailure(path, st.error);
    return;
  }
  if (st.type == cFileType_Folder && !endsWithSlash) strAppend(path, "/", 1);
}

bool pathCurrentFolder(cString_t* out) {
  if (out == nullptr) return false;
  strClear(out);
  if (strCapacity(out) < 2048 && strReserve(out, 2048) == nullptr) return false;
  char* data = strData(out);
  if (getcwd(data, size_t(strCapacity(out)) + 1) == nullptr) return false;
  strSetSize(out, int64_t(std::strlen(data)));
  if (strSize(out) == 0 || strData(out)[strSize(out) - 1] != '/') strAppend(out, "/", 1);
  pathResolve(out);
  return true;
}

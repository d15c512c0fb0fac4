#include "path.h"

#include <unistd.h>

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
  if (path == nullptr) return;
  char* data = strData(path);
  for (int64_t i = 0; i < strSize(path); ++i) {
    if (data[i] == '\\') data[i] = '/';
  }
  cString_t single = strReplace(strData(path), strSize(path), "//", 2, "/", 1, 0);
  strFree(path);
  *path = single;

  if (!pathIsAbsolute(strData(path), strSize(path))) {
    cString_t cwd;
    strInit(&cwd);
    if (!pathCurrentFolder(&cwd)) {
      strFree(&cwd);
      return;
    }
    cFileSystem_t* fs = fsNewPosix(strData(&cwd), strSize(&cwd));
    strFree(&cwd);
    if (fs == nullptr) return;
    cString_t full;
    strInit(&full);
    fsFullPath(fs, strData(path), strSize(path), &full);
    fsFree(fs);
    strFree(path);
    *path = full;
  }

  // The user named this path: links are followed here.
  cFileStat_t st{};
  if (!fsPosixStat(strData(path), strSize(path), &st, true)) {
    if (logEnabled(LOG_ERROR))
      logWrite(LOG_ERROR, nullptr, "Could not stat path %s", strData(path));
    return;
  }
  const int64_t size = strSize(path);
  const bool trailing = size > 0 && strData(path)[size - 1] == '/';
  if (st.type == cFileType_Folder && !trailing) {
    strAppend(path, "/", 1);
  } else if (st.type == cFileType_File && trailing) {
    strResize(path, size - 1, '\0');
  }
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

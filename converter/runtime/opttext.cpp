// The option parser's growable text and the formatting of an entry's names.
#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "options.h"

namespace {

// Gives a text back by its release mode: none and copy own nothing here, free hands it to
// std::free, and any other mode is itself called with the text.
void optTextRelease(char* text, cOptRelease_t release) {
  if (text == nullptr || release == optReleaseNone || release == optReleaseCopy) return;
  if (release == optReleaseFree) {
    std::free(text);
    return;
  }
  release(text);
}

// Makes room for `extra` more characters in the heap buffer, moving the text there first.
void optTextReserve(cOptText_t* t, size_t extra) {
  // Outside buffer mode the length is not kept up to date, so it is measured from the text.
  if (t->buffer == nullptr) t->length = static_cast<int32_t>(std::strlen(t->text));
  // The extra 1 is the terminating NUL; the existing buffer is kept only while it has more room
  // than this.
  const size_t needed = static_cast<size_t>(t->length) + extra + 1;
  if (t->buffer != nullptr && needed < static_cast<size_t>(t->bufferSize)) return;
  // For example 10 characters plus 5 more need 16 bytes and get 200; needing 150 gives 300.
  const size_t size = needed <= 99 ? 200 : needed * 2;
  // bufferSize and length are int32_t, so a larger buffer could not be recorded.
  if (size > static_cast<size_t>(INT32_MAX)) {
    optPanicOutOfMemory();
    return;
  }
  char* const grown = static_cast<char*>(optCalloc(size, 1));
  // On failure the text is left as it was, and callers see this because text is not the buffer.
  if (grown == nullptr) return;
  std::memcpy(grown, t->text, static_cast<size_t>(t->length));
  // The old storage goes: a previous buffer is freed, other outside text is released by its own
  // mode, and the inline text needs nothing.
  if (t->buffer != nullptr) {
    optFree(t->buffer);
  } else if (t->text != t->inlineText) {
    optTextRelease(t->text, t->release);
  }
  t->buffer = grown;
  t->bufferSize = static_cast<int32_t>(size);
  t->text = grown;
  // The buffer is owned through the buffer field and freed with optFree, so the text itself needs
  // no release.
  t->release = optReleaseNone;
}

void optTextAppendBytes(cOptText_t* t, const char* s, size_t n) {
  optTextReserve(t, n);
  if (t->buffer == nullptr || t->text != t->buffer) return;  // the panic handler returned
  std::memcpy(t->buffer + t->length, s, n);
  t->length += static_cast<int32_t>(n);
  t->buffer[t->length] = '\0';
}

// Appends to a fixed buffer of optNamesSize bytes, cutting what does not fit.
struct cOptNameWriter_t {
  char* buf;
  // Characters written so far, never more than optNamesSize - 1.
  size_t used;
};

void optNamePut(cOptNameWriter_t* w, const char* s, size_t n) {
  // One byte is kept for the NUL, so anything past optNamesSize - 1 characters is dropped.
  const size_t room = optNamesSize - 1 - w->used;
  n = std::min(n, room);
  std::memcpy(w->buf + w->used, s, n);
  w->used += n;
  w->buf[w->used] = '\0';
}

void optNamePut(cOptNameWriter_t* w, const char* s) {
  if (s != nullptr) optNamePut(w, s, std::strlen(s));
}

}  // namespace

cOptText_t* optTextNew() {
  cOptText_t* const t = static_cast<cOptText_t*>(optMalloc(sizeof(cOptText_t)));
  if (t == nullptr) return nullptr;
  t->inlineText[0] = '\0';
  t->text = t->inlineText;
  t->release = optReleaseNone;
  t->buffer = nullptr;
  t->bufferSize = 0;
  t->length = 0;
  return t;
}

// Copy mode puts short text inline and longer text on the heap, released later with free; other
// modes borrow s and release it later with that mode.
void optTextSet(cOptText_t* t, const char* s, cOptRelease_t mode) {
  char* const old = t->text;
  const cOptRelease_t oldRelease = t->release;
  char* text = t->inlineText;
  cOptRelease_t release = optReleaseNone;
  if (s == nullptr) {
    t->inlineText[0] = '\0';
  } else if (mode == optReleaseCopy) {
    const size_t n = std::strlen(s);
    if (n <= optTextInlineSize) {
      // memmove because s may already point into inlineText.
      std::memmove(t->inlineText, s, n);
      t->inlineText[n] = '\0';
    } else {
      text = static_cast<char*>(optMalloc(n + 1));
      // If the copy cannot be allocated, the text becomes empty.
      if (text == nullptr) {
        text = t->inlineText;
        t->inlineText[0] = '\0';
      } else {
        std::memcpy(text, s, n + 1);
        release = optReleaseFree;
      }
    }
  } else {
    text = const_cast<char*>(s);
    release = mode;
  }
  // The old text is released only when it is being replaced, so setting the same pointer again
  // keeps it alive.
  if (old != text) optTextRelease(old, oldRelease);
  // Leaving buffer mode: length is zeroed because it is tracked only while the text lives in the
  // buffer.
  if (t->buffer != nullptr) {
    if (text == t->buffer) {
      // The buffer itself became the text: it is given up with free from now on.
      release = optReleaseFree;
    } else {
      optFree(t->buffer);
    }
    t->buffer = nullptr;
    t->bufferSize = 0;
    t->length = 0;
  }
  t->text = text;
  t->release = release;
}

const char* optTextGet(const cOptText_t* t) {
  return t->text;
}

void optTextAppend(cOptText_t* t, const char* s) {
  if (s != nullptr) optTextAppendBytes(t, s, std::strlen(s));
}

// Returns the index the character was written at, or -1 when no room could be made.
int optTextAppendChar(cOptText_t* t, char c) {
  optTextReserve(t, 1);
  if (t->buffer == nullptr || t->text != t->buffer) return -1;
  const int index = t->length;
  t->buffer[t->length++] = c;
  t->buffer[t->length] = '\0';
  return index;
}

void optTextAppendFormatV(cOptText_t* t, const char* fmt, va_list args) {
  if (fmt == nullptr) return;
  // The first guess is twice the format's length, at least 16, plus 2: a 10-character format
  // starts with 22 bytes.
  size_t size = std::max<size_t>(16, 2 * std::strlen(fmt)) + 2;
  for (;;) {
    char* const scratch = static_cast<char*>(optMalloc(size));
    if (scratch == nullptr) return;
    // Each attempt formats from its own copy: a va_list cannot be read twice.
    va_list attempt;
    va_copy(attempt, args);
    const int n = std::vsnprintf(scratch, size, fmt, attempt);
    va_end(attempt);
    if (n >= 0 && static_cast<size_t>(n) < size)
      optTextAppendBytes(t, scratch, static_cast<size_t>(n));
    optFree(scratch);
    // vsnprintf reports the full length it needed; if that did not fit, the next attempt is sized
    // from it, e.g. 22 bytes and 40 needed gives 44.
    if (n < 0 || static_cast<size_t>(n) < size) return;
    size = std::max(size * 2, static_cast<size_t>(n) + 1);
  }
}

void optTextAppendFormat(cOptText_t* t, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  optTextAppendFormatV(t, fmt, args);
  va_end(args);
}

void optTextReset(cOptText_t* t) {
  // Borrowed or copied outside text is released first; inline text and the buffer need no release
  // call.
  if (t->text != t->inlineText && t->text != t->buffer) optTextRelease(t->text, t->release);
  optFree(t->buffer);
  t->buffer = nullptr;
  t->bufferSize = 0;
  t->length = 0;
  t->inlineText[0] = '\0';
  t->text = t->inlineText;
  t->release = optReleaseNone;
}

void optTextFree(cOptText_t* t) {
  if (t == nullptr) return;
  optTextReset(t);
  optFree(t);
}

// Writes short names as "-x" per character and comma-separated long names as "--name", joined by
// separator. A label follows as "=label" after long names, " label" after short names alone, or
// bare; optional wraps it in brackets. For example "vV", "verbose,loud", label "N", optional, "|"
// gives "-v|-V|--verbose|--loud=[N]".
void optFormatNames(char buf[optNamesSize], const char* shortNames, const char* longNames,
                    const char* label, int optional, const char* separator) {
  cOptNameWriter_t w{buf, 0};
  buf[0] = '\0';
  if (shortNames != nullptr) {
    for (const char* c = shortNames; *c != '\0'; ++c) {
      if (c != shortNames) optNamePut(&w, separator);
      optNamePut(&w, "-", 1);
      optNamePut(&w, c, 1);
    }
  }
  const bool hasShort = shortNames != nullptr && *shortNames != '\0';
  if (longNames != nullptr && *longNames != '\0') {
    if (shortNames != nullptr) optNamePut(&w, separator);
    const char* name = longNames;
    for (;;) {
      const char* const comma = std::strchr(name, ',');
      const size_t n = comma != nullptr ? static_cast<size_t>(comma - name) : std::strlen(name);
      optNamePut(&w, "--", 2);
      optNamePut(&w, name, n);
      if (comma == nullptr) break;
      optNamePut(&w, separator);
      name = comma + 1;
    }
    if (label != nullptr) {
      optNamePut(&w, optional ? "=[" : "=");
      optNamePut(&w, label);
      if (optional) optNamePut(&w, "]", 1);
    }
  } else if (hasShort) {
    if (label != nullptr) {
      optNamePut(&w, optional ? " [" : " ");
      optNamePut(&w, label);
      if (optional) optNamePut(&w, "]", 1);
    }
  } else if (label != nullptr) {
    if (optional) optNamePut(&w, "[", 1);
    optNamePut(&w, label);
    if (optional) optNamePut(&w, "]", 1);
  }
}

void optTextAppendNames(cOptText_t* t, const char* shortNames, const char* longNames,
                        const char* label, const char* suffix) {
  char names[optNamesSize];
  // Here the label is never marked optional and names are joined with '|'.
  optFormatNames(names, shortNames, longNames, label, 0, "|");
  optTextAppend(t, names);
  optTextAppend(t, suffix);
}

void optPrintNames(FILE* out, const char* shortNames, const char* longNames, const char* label,
                   const char* suffix) {
  // Names and suffix are gathered into one text and written to out with a single fputs.
  cOptText_t* const t = optTextNew();
  if (t == nullptr) return;
  optTextAppendNames(t, shortNames, longNames, label, suffix);
  std::fputs(optTextGet(t), out);
  optTextFree(t);
}

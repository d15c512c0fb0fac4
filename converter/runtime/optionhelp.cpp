// Usage and help texts of an option table.
#include <cstdio>
#include <cstring>

#include "options.h"

namespace {

// The default help format takes two strings: the formatted names, then the help text.
const char kDefaultHelpFormat[] = "  %-20s %s\n";
const int kHelpNameWidth = 25;
const int kHelpTextWidth = 52;
const int kHelpIndent = 28;  // "  " + 25 columns of names + " "

cOptHeader_t* optEntry(void** table, int i) {
  return static_cast<cOptHeader_t*>(table[i]);
}

bool optIsEnd(const cOptHeader_t* h) {
  return (h->flags & optFlagEnd) != 0;
}

bool optHasText(const char* s) {
  return s != nullptr && *s != '\0';
}

bool optTakesValue(const cOptHeader_t* h) {
  return (h->flags & optFlagTakesValue) != 0;
}

int optIsOptional(const cOptHeader_t* h) {
  return (h->flags & optFlagOptionalValue) != 0 ? 1 : 0;
}

void optAppendBlanks(cOptText_t* out, int n) {
  for (int i = 0; i < n; ++i) optTextAppendChar(out, ' ');
}

bool optIsBlank(char c) {
  return c == ' ' || c == '\t';
}

// Word-wraps text into lines of at most `width` characters; every line but the first starts
// with `indent` blanks and every line ends with a line break.
void optAppendWrapped(cOptText_t* out, const char* text, int width, int indent) {
  // With a width of at least 1, every pass consumes at least one character or one line break, so
  // the loop always advances.
  if (width < 1) width = 1;
  const char* p = text != nullptr ? text : "";
  bool first = true;
  for (;;) {
    while (optIsBlank(*p)) ++p;
    if (*p == '\0') break;
    int n = 0;
    while (n < width && p[n] != '\0' && p[n] != '\n') ++n;
    const char* lineEnd = p + n;
    const char* next = p + n;
    if (p[n] == '\n') {
      next = p + n + 1;
    } else if (p[n] != '\0' && !optIsBlank(p[n])) {
      // The line ends inside a word: break after the last word that fits, or cut a word that
      // is longer than a whole line.
      int fit = n;
      while (fit > 0 && !optIsBlank(p[fit - 1])) --fit;
      // Example with width 10 and text "alphabet soup": the first ten characters end inside
      // "soup", fit backs up to 9, and the trailing blank is then trimmed, giving "alphabet"; the
      // next line starts at "soup".
      if (fit > 0) lineEnd = next = p + fit;
    }
    while (lineEnd > p && optIsBlank(lineEnd[-1])) --lineEnd;
    // Lines left empty, as between two line breaks, get no indent.
    if (!first && lineEnd > p) optAppendBlanks(out, indent);
    for (const char* c = p; c < lineEnd; ++c) optTextAppendChar(out, *c);
    optTextAppendChar(out, '\n');
    first = false;
    p = next;
  }
  // Text that is empty or only blanks still ends the line, so a name column printed before it is
  // closed.
  if (first) optTextAppendChar(out, '\n');
}

// " n", " [n]" and " [n]..." by the entry's counts, as the full usage shows them.
void optAppendCounted(cOptText_t* out, const cOptHeader_t* h, const char* names) {
  for (int32_t i = 0; i < h->minCount; ++i) {
    optTextAppend(out, " ");
    optTextAppend(out, names);
  }
  const int32_t optional = h->maxCount - h->minCount;
  if (optional <= 0) return;
  // Up to two optional occurrences are shown one by one, and more collapse into a single "
  // [n]...". Example: minCount 1 and maxCount 5 give " n [n]..."; minCount 0 and maxCount 2 give "
  // [n] [n]".
  const int32_t shown = optional <= 2 ? optional : 1;
  for (int32_t i = 0; i < shown; ++i) {
    optTextAppend(out, " [");
    optTextAppend(out, names);
    optTextAppend(out, optional > 2 ? "]..." : "]");
  }
}

// A value-less entry with letters goes into a "-abc" cluster of the compact usage.
bool optInCluster(const cOptHeader_t* h) {
  return !optTakesValue(h) && optHasText(h->shortNames);
}

void optAppendLabel(cOptText_t* out, const char* before, const cOptHeader_t* h) {
  if (h->valueLabel == nullptr) return;
  const bool optional = optIsOptional(h) != 0;
  optTextAppend(out, before);
  if (optional) optTextAppend(out, "[");
  optTextAppend(out, h->valueLabel);
  if (optional) optTextAppend(out, "]");
}

void optPrintText(FILE* out, void (*format)(cOptText_t*, void**, const char*), void** table,
                  const char* arg) {
  cOptText_t* const text = optTextNew();
  // If the text cannot be created, nothing is printed.
  if (text == nullptr) return;
  format(text, table, arg);
  std::fputs(optTextGet(text), out);
  optTextFree(text);
}

}  // namespace

void optFormatUsage(cOptText_t* text, void** table, const char* suffix) {
  for (int i = 0; !optIsEnd(optEntry(table, i)); ++i) {
    const cOptHeader_t* const h = optEntry(table, i);
    char names[optNamesSize];
    optFormatNames(names, h->shortNames, h->longNames, h->valueLabel, optIsOptional(h), "|");
    optAppendCounted(text, h, names);
  }
  optTextAppend(text, suffix);
}

void optPrintUsage(FILE* out, void** table, const char* suffix) {
  optPrintText(out, optFormatUsage, table, suffix);
}

void optFormatUsageCompact(cOptText_t* text, void** table, const char* suffix) {
  bool required = false;
  for (int i = 0; !optIsEnd(optEntry(table, i)); ++i) {
    const cOptHeader_t* const h = optEntry(table, i);
    if (!optInCluster(h) || h->minCount <= 0) continue;
    // Required letters form one cluster: the first brings " -" and later ones join it, as in "
    // -ab".
    optTextAppendFormat(text, required ? "%c" : " -%c", h->shortNames[0]);
    required = true;
  }
  bool optional = false;
  for (int i = 0; !optIsEnd(optEntry(table, i)); ++i) {
    const cOptHeader_t* const h = optEntry(table, i);
    if (!optInCluster(h) || h->minCount > 0) continue;
    // Optional letters open a bracket directly after the required cluster when there is one, as in
    // " -ab[cd]", and otherwise start their own, as in " [-cd]".
    optTextAppendFormat(text, optional ? "%c" : required ? "[%c" : " [-%c", h->shortNames[0]);
    optional = true;
  }
  if (optional) optTextAppend(text, "]");

  for (int i = 0; !optIsEnd(optEntry(table, i)); ++i) {
    const cOptHeader_t* const h = optEntry(table, i);
    if (optInCluster(h)) continue;
    cOptText_t* const name = optTextNew();
    if (name == nullptr) return;
    // Every other entry shows its first letter, or else its first long name up to a comma with
    // "=label", or else only its label; an entry yielding nothing is left out.
    if (optHasText(h->shortNames)) {
      optTextAppendFormat(name, "-%c", h->shortNames[0]);
      optAppendLabel(name, " ", h);
    } else if (optHasText(h->longNames)) {
      const char* const comma = std::strchr(h->longNames, ',');
      const int n = comma != nullptr ? static_cast<int>(comma - h->longNames)
                                     : static_cast<int>(std::strlen(h->longNames));
      optTextAppendFormat(name, "--%.*s", n, h->longNames);
      optAppendLabel(name, "=", h);
    } else {
      optAppendLabel(name, "", h);
    }
    if (*optTextGet(name) != '\0') optAppendCounted(text, h, optTextGet(name));
    optTextFree(name);
  }
  optTextAppend(text, suffix);
}

void optPrintUsageCompact(FILE* out, void** table, const char* suffix) {
  optPrintText(out, optFormatUsageCompact, table, suffix);
}

void optFormatHelp(cOptText_t* text, void** table, const char* format) {
  if (format == nullptr) format = kDefaultHelpFormat;
  for (int i = 0; !optIsEnd(optEntry(table, i)); ++i) {
    const cOptHeader_t* const h = optEntry(table, i);
    // Entries without help text are left out of the help listing.
    if (h->helpText == nullptr) continue;
    char names[optNamesSize];
    optFormatNames(names, h->shortNames, h->longNames, h->valueLabel, optIsOptional(h), ", ");
    optTextAppendFormat(text, format, names, h->helpText);
  }
}

void optPrintHelp(FILE* out, void** table, const char* format) {
  optPrintText(out, optFormatHelp, table, format);
}

void optFormatHelpWrapped(cOptText_t* text, void** table) {
  // An empty table still yields a single line break.
  if (optIsEnd(optEntry(table, 0))) {
    optTextAppend(text, "\n");
    return;
  }
  for (int i = 0; !optIsEnd(optEntry(table, i)); ++i) {
    const cOptHeader_t* const h = optEntry(table, i);
    if (h->helpText == nullptr) continue;
    // Long names without a letter are moved right to line up with those behind "-x, ".
    char names[4 + optNamesSize] = "    ";
    const bool indent = optHasText(h->longNames) && !optHasText(h->shortNames);
    char* const at = indent ? names + 4 : names;
    optFormatNames(at, h->shortNames, h->longNames, h->valueLabel, optIsOptional(h), ", ");
    const char* field = names;
    // Names wider than the 25-column field get a line of their own, and the help text then starts
    // on the next line behind a blank field.
    if (std::strlen(names) > static_cast<size_t>(kHelpNameWidth)) {
      optTextAppendFormat(text, "  %-25s %s\n", names, "");
      field = "";
    }
    optTextAppendFormat(text, "  %-25s ", field);
    optAppendWrapped(text, h->helpText, kHelpTextWidth, kHelpIndent);
  }
  optTextAppend(text, "\n");
}

void optPrintHelpWrapped(FILE* out, void** table) {
  cOptText_t* const text = optTextNew();
  if (text == nullptr) return;
  optFormatHelpWrapped(text, table);
  std::fputs(optTextGet(text), out);
  optTextFree(text);
}

void optPrintWrapped(FILE* out, int leftColumn, int rightColumn, const char* text) {
  cOptText_t* const t = optTextNew();
  if (t == nullptr) return;
  // The width spans columns leftColumn to rightColumn inclusive, so 28 and 79 give 52. Only
  // continuation lines are indented, and a negative left column indents by nothing.
  optAppendWrapped(t, text, rightColumn - leftColumn + 1, leftColumn < 0 ? 0 : leftColumn);
  std::fputs(optTextGet(t), out);
  optTextFree(t);
}

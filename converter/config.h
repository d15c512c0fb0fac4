// The configuration of one run: what the command line and the password file decided.
//
// `main` creates the record before anything else and frees it after the last input; the option
// parser fills it once; the conversion driver keeps a pointer to the embedded options. A small
// extension table lets a feature (the multiplex option) add options of its own, validate them
// and release its data.
#pragma once

#include <cstdint>

#include "filesystem.h"
#include "hashmap.h"
#include "vector.h"

struct cConverterConfig_t;

// The option table that the parser builds: pointers to option entries, closed by an end entry.
using cOptionTable_t = cVector_t<void*>;

// Extension operations; a null slot is skipped.
struct cConfigExtOps_t {
  // Appends the extension's option entries to the table before parsing.
  bool (*addOptions)(cConverterConfig_t* cfg, cOptionTable_t* table);
  // The last step of option parsing; its result becomes the parser's result.
  bool (*validate)(cConverterConfig_t* cfg);
  // Releases the extension's data; called first by configClear.
  void (*clear)(cConverterConfig_t* cfg);
};

// The part of the configuration that the conversion driver reads.
struct cConverterOptions_t {
  uint8_t deleteConverted;   // "delete-converted" given
  uint8_t noAppendRoot;      // "no-append-root" given
  uint8_t nonInteractive;    // "non-interactive" given; the converter prints no progress anyway
  int64_t bufferSize;        // read-ahead bytes for inputs: -1 the whole file, 0 none
  cPasswordMap_t passwords;  // device serial (as the file writes it) or "default" to password
};

struct cConverterConfig_t {
  const cConfigExtOps_t* ext;
  cConverterOptions_t options;
  cString_t commonRoot;            // the folder every input lies in, ending in '/'
  cStringVec_t inputs;             // relative to commonRoot once the options are parsed
  cStringVec_t passwordFiles;      // "password-file" values (at most one)
  cStringVec_t outputDirectories;  // "output-directory" values (at most one)
  cFileSystem_t* inputRoot;        // rooted at commonRoot
  cFileSystem_t* outputRoot;       // the output directory's, else the same object as inputRoot
  // The lengths of the output directory's path up to the first and the last folder that the run
  // made for it; 0 when it made none.
  int64_t outputMadeFirst;
  int64_t outputMadeLast;
  cMuxMap_t muxMap;  // channel | id << 32 to the output channels a, b, c, d in bytes 0 to 3
};

// The table with every slot null, which configInit installs.
extern const cConfigExtOps_t configEmptyExt;

// A zeroed, initialised record with the multiplex extension; null when memory runs out.
cConverterConfig_t* configCreate();
// Empty extension, flags cleared, bufferSize -1, everything else empty or null. True, also for
// null.
bool configInit(cConverterConfig_t* cfg);
// Releases everything the record holds (the extension's data first); a file system shared by
// both roots is destroyed once. Null is ignored.
void configClear(cConverterConfig_t* cfg);
// configClear, then releases the record; null is ignored.
void configFree(cConverterConfig_t* cfg);

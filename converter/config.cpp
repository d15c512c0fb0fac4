/*
 * Sets up and takes down the configuration record of one run. configInit gives every field an
 * empty or default value and installs the extension table with no slots; configCreate then puts in
 * the multiplex extension. configClear calls that extension's clear first, then releases the
 * passwords, strings, vectors and file systems. configFree is configClear followed by freeing the
 * record.
 */
#include "config.h"

#include <cstdlib>

#include "muxoption.h"
#include "passwords.h"

const cConfigExtOps_t configEmptyExt = {nullptr, nullptr, nullptr};

cConverterConfig_t* configCreate() {
  cConverterConfig_t* cfg = static_cast<cConverterConfig_t*>(std::calloc(1, sizeof *cfg));
  if (cfg == nullptr) return nullptr;
  configInit(cfg);
  // Must come after configInit, which would otherwise overwrite the extension with the empty
  // table.
  cfg->ext = &muxConfigExt;
  cfg->muxMap = cMuxMap_t{nullptr, nullptr, 0, 0};
  return cfg;
}

bool configInit(cConverterConfig_t* cfg) {
  if (cfg == nullptr) return true;
  cfg->ext = &configEmptyExt;
  cfg->options.deleteConverted = 0;
  cfg->options.noAppendRoot = 0;
  cfg->options.nonInteractive = 0;
  cfg->options.bufferSize = -1;
  cfg->options.passwords = cPasswordMap_t{nullptr, nullptr, 0, 0};
  strInit(&cfg->commonRoot);
  cfg->inputs = vecInit<cString_t>();
  cfg->passwordFiles = vecInit<cString_t>();
  cfg->outputDirectories = vecInit<cString_t>();
  cfg->inputRoot = nullptr;
  cfg->outputRoot = nullptr;
  cfg->outputMadeFirst = 0;
  cfg->outputMadeLast = 0;
  cfg->muxMap = cMuxMap_t{nullptr, nullptr, 0, 0};
  return true;
}

void configClear(cConverterConfig_t* cfg) {
  if (cfg == nullptr) return;
  if (cfg->ext != nullptr && cfg->ext->clear != nullptr) cfg->ext->clear(cfg);
  passwordsFree(&cfg->options.passwords);
  strFree(&cfg->commonRoot);
  vecFree(&cfg->inputs);
  vecFree(&cfg->passwordFiles);
  vecFree(&cfg->outputDirectories);
  // Without an output directory both roots point to one file system, so freeing both would destroy
  // it twice.
  if (cfg->outputRoot != cfg->inputRoot) fsFree(cfg->outputRoot);
  fsFree(cfg->inputRoot);
  // Leaves the roots null and the made-folder lengths 0, as configInit sets them.
  cfg->outputRoot = nullptr;
  cfg->inputRoot = nullptr;
  cfg->outputMadeFirst = 0;
  cfg->outputMadeLast = 0;
}

void configFree(cConverterConfig_t* cfg) {
  if (cfg == nullptr) return;
  configClear(cfg);
  std::free(cfg);
}

#pragma once

#include <cstddef>
#include <deque>
#include <string>

#include <expat.h>

#include "mdf/ixmlfile.h"

namespace mdf {

/// A document that parses files and texts with expat into its node tree.
class ExpatXml : public IXmlFile {
 public:
  ExpatXml() = default;
  ~ExpatXml() override = default;

  bool ParseFile() override;
  bool ParseString(const std::string& text) override;
  void Reset() override;

  /// Deepest element nesting accepted: the tree is written and destroyed
  /// recursively, so a hostile document must not nest without bound.
  static constexpr size_t kMaxDepth = 1000;

 private:
  std::deque<IXmlNode*> node_stack_;
  XML_Parser parser_ = nullptr;  // the running parser, only during a parse
  bool too_deep_ = false;
  /// A handler ran out of memory: the parser was stopped, and the parse throws std::bad_alloc
  /// once it has returned (no exception may cross the C library's frames).
  bool out_of_memory_ = false;

  XML_Parser CreateParser();
  /// After a parse that failed: std::bad_alloc when a handler ran out of memory.
  void ThrowIfOutOfMemory() const;
  /// Runs a handler's work; memory that runs out stops the parser.
  template <typename Work>
  static void Handle(void* user_data, Work&& work);
  [[nodiscard]] std::string ParseErrorText() const;
  static void StartElementHandler(void* user_data, const char* name, const char** attributes);
  static void EndElementHandler(void* user_data, const char* name);
  static void CharacterDataHandler(void* user_data, const char* data, int length);
  static void XmlDeclHandler(void* user_data, const char* version, const char* encoding,
                             int standalone);
};

}  // namespace mdf

/*
 * Parses XML from a file or a string with the expat C library into a tree of XmlNode objects. The
 * static handlers get this object back through expat's user data. They keep node_stack_ as the
 * path of open elements, so children and text go to the innermost one. No exception leaves a
 * handler: when memory runs out the parser is stopped and a flag is set, and the parse methods
 * throw std::bad_alloc once XML_Parse has returned. parser_ exists only during a parse.
 */
#include "expatxml.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <memory>
#include <new>
#include <sstream>

#include "mdf/mdflogstream.h"
#include "xmlnode.h"

namespace {

// Frees the parser and forgets it however the parse ends.
class ParserGuard {
 public:
  explicit ParserGuard(XML_Parser& parser) : parser_(parser) {}
  // The guard holds a reference to the member, so freeing the parser also nulls ExpatXml::parser_,
  // and no freed parser is left behind once a parse returns.
  ~ParserGuard() {
    if (parser_ != nullptr) {
      XML_ParserFree(parser_);
      parser_ = nullptr;
    }
  }
  ParserGuard(const ParserGuard&) = delete;
  ParserGuard& operator=(const ParserGuard&) = delete;

 private:
  XML_Parser& parser_;
};

// Deleter for the std::unique_ptr that closes the file on every return from ParseFile.
struct FileCloser {
  void operator()(std::FILE* file) const {
    if (file != nullptr) {
      std::fclose(file);
    }
  }
};

}  // namespace

namespace mdf {

void ExpatXml::Reset() {
  IXmlFile::Reset();
  node_stack_.clear();
  // The flags are cleared so that a new parse does not report the previous parse's failure.
  too_deep_ = false;
  out_of_memory_ = false;
}

void ExpatXml::ThrowIfOutOfMemory() const {
  if (out_of_memory_) {
    throw std::bad_alloc();
  }
}

template <typename Work>
void ExpatXml::Handle(void* user_data, Work&& work) {
  auto* xml = static_cast<ExpatXml*>(user_data);
  if (xml == nullptr) {
    return;
  }
  // Only std::bad_alloc is caught; XML_FALSE makes the stop final, so XML_Parse returns an error
  // and the parse method throws.
  try {
    work(*xml);
  } catch (const std::bad_alloc&) {
    xml->out_of_memory_ = true;
    XML_StopParser(xml->parser_, XML_FALSE);
  }
}

XML_Parser ExpatXml::CreateParser() {
  XML_Parser parser = XML_ParserCreate("UTF-8");
  if (parser == nullptr) {
    throw std::bad_alloc();
  }
  XML_SetUserData(parser, this);
  XML_SetElementHandler(parser, StartElementHandler, EndElementHandler);
  XML_SetCharacterDataHandler(parser, CharacterDataHandler);
  XML_SetXmlDeclHandler(parser, XmlDeclHandler);
  return parser;
}

std::string ExpatXml::ParseErrorText() const {
  std::ostringstream text;
  text << "XML parser error.  Line: " << XML_GetCurrentLineNumber(parser_)
       << ", Column: " << XML_GetCurrentColumnNumber(parser_) << ", Error: ";
  // A depth stop is named here, because expat's own error code would only report that the parser
  // was stopped.
  if (too_deep_) {
    text << "elements nested deeper than " << kMaxDepth << " levels";
  } else {
    const char* message = XML_ErrorString(XML_GetErrorCode(parser_));
    text << (message != nullptr ? message : "");
  }
  text << ", File: " << filename_;
  return text.str();
}

bool ExpatXml::ParseString(const std::string& text) {
  Reset();
  parser_ = CreateParser();
  ParserGuard guard(parser_);

  // XML_Parse takes an int length: a longer text goes in several pieces.
  constexpr size_t kMaxPiece = INT_MAX / 2;
  size_t offset = 0;
  // The do-while gives even an empty text one call marked final. A 3,000,000,000-byte text goes in
  // pieces of 1,073,741,823, 1,073,741,823 and 852,516,354 bytes, and only the last is marked
  // final.
  do {
    const size_t piece = std::min(text.size() - offset, kMaxPiece);
    const bool last = offset + piece >= text.size();
    if (XML_Parse(parser_, text.data() + offset, static_cast<int>(piece), last ? 1 : 0) !=
        XML_STATUS_OK) {
      // Checked before logging, so a memory failure comes out as an exception and not as a parse
      // error.
      ThrowIfOutOfMemory();
      MDF_ERROR() << ParseErrorText();
      return false;
    }
    offset += piece;
  } while (offset < text.size());
  return true;
}

bool ExpatXml::ParseFile() {
  Reset();
  std::FILE* raw_file = nullptr;
  if (FileOpen(raw_file, filename_.c_str(), "r") != 0 || raw_file == nullptr) {
    return false;
  }
  std::unique_ptr<std::FILE, FileCloser> file(raw_file);

  parser_ = CreateParser();
  ParserGuard guard(parser_);

  char buffer[1024];
  bool any_input = false;
  while (true) {
    const size_t count = std::fread(buffer, 1, sizeof(buffer), file.get());
    if (count == 0) {
      break;
    }
    any_input = true;
    if (XML_Parse(parser_, buffer, static_cast<int>(count), 0) != XML_STATUS_OK) {
      ThrowIfOutOfMemory();
      MDF_ERROR() << ParseErrorText();
      return false;
    }
  }
  // When fread returns 0 before the end of the file, a read error occurred.
  if (!std::feof(file.get())) {
    MDF_ERROR() << "XML file error.  Error: Not entire file was read. File: " << filename_;
    return false;
  }
  // An empty file is an empty document. Anything else must be complete: the final
  // call makes expat report an element left open or a missing root.
  if (any_input && XML_Parse(parser_, buffer, 0, 1) != XML_STATUS_OK) {
    ThrowIfOutOfMemory();
    MDF_ERROR() << ParseErrorText();
    return false;
  }
  return true;
}

void ExpatXml::StartElementHandler(void* user_data, const char* name, const char** attributes) {
  if (name == nullptr) {
    return;
  }
  Handle(user_data, [name, attributes](ExpatXml& xml) {
    // The check comes before any allocation: with kMaxDepth elements open, the next start element
    // stops the parse.
    if (xml.node_stack_.size() >= kMaxDepth) {
      xml.too_deep_ = true;
      XML_StopParser(xml.parser_, XML_FALSE);
      return;
    }
    IXmlNode* parent = xml.node_stack_.empty() ? nullptr : xml.node_stack_.back();
    if (xml.root_node_ && parent == nullptr) {
      return;  // a second top-level element, which expat rejects anyway
    }
    auto node = std::make_unique<XmlNode>(name);
    node->SetAttributes(attributes);
    // The raw pointer stays valid after the move, since moving the unique_ptr does not move the
    // node.
    xml.node_stack_.push_back(node.get());
    if (!xml.root_node_) {
      xml.root_node_ = std::move(node);
    } else {
      parent->AddChild(std::move(node));
    }
  });
}

// This handler is not wrapped in Handle because popping allocates nothing.
void ExpatXml::EndElementHandler(void* user_data, const char*) {
  auto* xml = static_cast<ExpatXml*>(user_data);
  if (xml != nullptr && !xml->node_stack_.empty()) {
    xml->node_stack_.pop_back();
  }
}

void ExpatXml::CharacterDataHandler(void* user_data, const char* data, int length) {
  Handle(user_data, [data, length](ExpatXml& xml) {
    if (!xml.node_stack_.empty() && xml.node_stack_.back() != nullptr) {
      // expat may deliver one text in several calls, so the data is appended; text outside any
      // element is dropped.
      xml.node_stack_.back()->AppendData(data, length);
    }
  });
}

void ExpatXml::XmlDeclHandler(void* user_data, const char* version, const char* encoding,
                              int standalone) {
  Handle(user_data, [version, encoding, standalone](ExpatXml& xml) {
    // expat passes null for a version or encoding that the declaration lacks, and such a null is
    // skipped.
    if (version != nullptr) {
      xml.version_ = version;
    }
    if (encoding != nullptr) {
      xml.encoding_ = encoding;
    }
    xml.standalone_ = standalone != 0;
  });
}

}  // namespace mdf

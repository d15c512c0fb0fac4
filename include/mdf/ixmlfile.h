#pragma once

#include <memory>
#include <ostream>
#include <string>

#include "mdf/ixmlnode.h"

namespace mdf {

/// An XML document: declaration settings, optional file name and style sheet,
/// and the root element. Made by CreateXmlFile().
class IXmlFile {
 public:
  IXmlFile() = default;
  virtual ~IXmlFile() = default;

  IXmlFile(const IXmlFile&) = delete;
  IXmlFile& operator=(const IXmlFile&) = delete;

  void FileName(const std::string& filename) { filename_ = filename; }
  [[nodiscard]] const std::string& FileName() const { return filename_; }
  /// The last component of the file name without its extension.
  [[nodiscard]] std::string FileNameWithoutPath() const;

  void Version(const std::string& version) { version_ = version; }
  [[nodiscard]] const std::string& Version() const { return version_; }

  void Encoding(const std::string& encoding) { encoding_ = encoding; }
  [[nodiscard]] const std::string& Encoding() const { return encoding_; }

  void StyleSheet(const std::string& style_sheet) { style_sheet_ = style_sheet; }
  [[nodiscard]] const std::string& StyleSheet() const { return style_sheet_; }

  void Standalone(bool standalone) { standalone_ = standalone; }
  [[nodiscard]] bool Standalone() const { return standalone_; }

  [[nodiscard]] IXmlNode* RootNode() const { return root_node_.get(); }
  /// Creates the root element, or renames the existing one.
  IXmlNode& RootName(const std::string& tag);

  [[nodiscard]] const IXmlNode* GetNode(const std::string& tag) const;
  void GetChildList(IXmlNode::ChildList& dest) const;

  void WriteRoot(std::ostream& dest, bool skip_header) const;
  [[nodiscard]] std::string WriteString(bool skip_header) const;

  virtual bool ParseFile();
  virtual bool ParseString(const std::string& text);
  virtual void Reset();
  virtual bool WriteFile();
  [[nodiscard]] virtual std::unique_ptr<IXmlNode> CreateNode(const std::string& tag) const;

 protected:
  std::string filename_;
  std::string version_ = "1.0";
  std::string encoding_ = "UTF-8";
  std::string style_sheet_;
  bool standalone_ = true;
  std::unique_ptr<IXmlNode> root_node_;
};

/// "FileWriter" (any case) gives a document that can only be built and written;
/// any other name gives the expat-based parser kind.
[[nodiscard]] std::unique_ptr<IXmlFile> CreateXmlFile(const std::string& type);

}  // namespace mdf

/*
 * Base XML document shared by the writer and the Expat reader. CreateXmlFile picks the kind by
 * name, and a root node owns the tree that lookups and writers walk. WriteRoot emits the
 * declaration, an optional style sheet line and then the nodes, and WriteString and WriteFile both
 * route through it. The base ParseFile and ParseString return false, so reading needs the parser
 * kind.
 */
#include "mdf/ixmlfile.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "expatxml.h"
#include "mdf/mdflogstream.h"
#include "writexml.h"
#include "xmlnode.h"

namespace mdf {

std::unique_ptr<IXmlFile> CreateXmlFile(const std::string& type) {
  // Compared ignoring case; any other name, unknown ones included, gives the Expat parser.
  if (CompareNoCase(type.c_str(), "FileWriter") == 0) {
    return std::make_unique<WriteXml>();
  }
  return std::make_unique<ExpatXml>();
}

std::string IXmlFile::FileNameWithoutPath() const {
  try {
    // stem drops the folders and the extension, so "/data/run.xml" gives "run". If the path
    // throws, the full name is returned unchanged.
    const std::filesystem::path fullname(filename_);
    return fullname.stem().string();
  } catch (const std::exception& err) {
    MDF_ERROR() << "Invalid path. File: " << filename_ << ", Error: " << err.what();
  }
  return filename_;
}

IXmlNode& IXmlFile::RootName(const std::string& tag) {
  // Renaming an existing root keeps its children and attributes.
  if (!root_node_) {
    root_node_ = CreateNode(tag);
  } else {
    root_node_->tag_ = tag;
  }
  return *root_node_;
}

const IXmlNode* IXmlFile::GetNode(const std::string& tag) const {
  return root_node_ ? root_node_->GetNode(tag) : nullptr;
}

void IXmlFile::GetChildList(IXmlNode::ChildList& dest) const {
  if (root_node_) {
    root_node_->GetChildList(dest);
  }
}

void IXmlFile::WriteRoot(std::ostream& dest, bool skip_header) const {
  if (!skip_header) {
    // Uses single quotes, for example <?xml version='1.0' encoding='UTF-8' standalone='yes'?>.
    dest << "<?xml version='" << version_ << "' encoding='" << encoding_ << "'";
    if (standalone_) {
      dest << " standalone='yes'";
    }
    dest << "?>" << std::endl;
    if (!style_sheet_.empty()) {
      dest << "<?xml-stylesheet type='text/xsl' href='" << style_sheet_ << "'?>" << std::endl;
    }
  }
  if (root_node_) {
    root_node_->Write(dest, 0);
  }
}

std::string IXmlFile::WriteString(bool skip_header) const {
  std::ostringstream temp;
  WriteRoot(temp, skip_header);
  return temp.str();
}

bool IXmlFile::ParseFile() {
  return false;
}

bool IXmlFile::ParseString(const std::string&) {
  return false;
}

void IXmlFile::Reset() {
  // Restores the declaration defaults but keeps the file name and the style sheet.
  root_node_.reset();
  version_ = "1.0";
  encoding_ = "UTF-8";
  standalone_ = true;
}

bool IXmlFile::WriteFile() {
  if (filename_.empty()) {
    MDF_ERROR() << "No file name defined";
    return false;
  }
  try {
    std::ofstream file(std::filesystem::path(filename_), std::ios_base::out | std::ios_base::trunc);
    if (!file.is_open()) {
      MDF_ERROR() << "Couldn't open file for writing. File: " << filename_;
      return false;
    }
    // Cleared so that an errno left by an earlier call is not reported as this write's error.
    errno = 0;
    // The prefix is written only for a UTF-8 encoding, with the name compared ignoring case.
    if (CompareNoCase(encoding_.c_str(), "UTF-8") == 0) {
      file << "\xEF\xBB\xBF";
    }
    WriteRoot(file, false);
    file.close();
    // A full disk only shows in the stream state; the file is then incomplete.
    if (file.fail()) {
      const int error = errno;
      char buffer[256] = {};
      // Streams need not set errno, so it may still be zero; the generic text then stands in.
      const char* text = error != 0 ? ErrorText(error, buffer, sizeof(buffer)) : nullptr;
      MDF_ERROR() << "Failed to write the file. Error: "
                  << (text != nullptr ? text : "Stream write failed") << ", File: " << filename_;
      return false;
    }
  } catch (const std::exception& err) {
    MDF_ERROR() << "Failed to write the file. Error: " << err.what() << ", File: " << filename_;
    return false;
  }
  return true;
}

std::unique_ptr<IXmlNode> IXmlFile::CreateNode(const std::string& tag) const {
  return std::make_unique<XmlNode>(tag);
}

}  // namespace mdf

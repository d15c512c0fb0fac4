// Property listing of a metadata block: what a block browser shows of an XML
// comment. It only reads the XML and reports nothing.

#include <array>
#include <utility>

#include "md4block.h"
#include "mdf/ixmlfile.h"

namespace mdf::detail {

namespace {

using ChildList = IXmlNode::ChildList;

// Returns the child list by value, so a caller can loop over it or test it for emptiness in one
// expression; each call asks the node for its children again.
ChildList Children(const IXmlNode& node) {
  ChildList list;
  node.GetChildList(list);
  return list;
}

std::string NodeText(const IXmlNode& node) {
  return node.Value<std::string>();
}

std::string Attribute(const IXmlNode& node, const char* key) {
  return node.Attribute<std::string>(key, "");
}

// Each section heading is two rows, a blank row and then a header row, which keeps one section
// apart from the one before it in the listing.
void AddTitle(BlockPropertyList& dest, const std::string& title) {
  dest.emplace_back("", "", "", BlockItemType::BlankItem);
  dest.emplace_back(title, "", "", BlockItemType::HeaderItem);
}

// The text of the last child with that tag; several may be present.
std::string LastChildText(const IXmlNode& node, const char* tag) {
  std::string text;
  for (const IXmlNode* child : Children(node)) {
    if (child->IsTagName(tag)) {
      // A later match overwrites an earlier one, so the last child with the tag wins; with no
      // match the result stays empty.
      text = NodeText(*child);
    }
  }
  return text;
}

// The unit schema spells the short name with a hyphen; both spellings are taken.
std::string ShortName(const IXmlNode& node) {
  std::string text;
  for (const IXmlNode* child : Children(node)) {
    if (child->IsTagName("SHORT_NAME") || child->IsTagName("SHORT-NAME")) {
      text = NodeText(*child);
    }
  }
  return text;
}

// Each DESC child adds "lang:text", and the parts are separated by ", ". A DESC without xml:lang
// adds its text alone. For example, two children with lang en and de and texts "Speed" and "Tempo"
// give "en:Speed, de:Tempo".
std::string JoinedDescriptions(const IXmlNode& node) {
  std::string joined;
  for (const IXmlNode* child : Children(node)) {
    if (!child->IsTagName("DESC")) {
      continue;
    }
    if (!joined.empty()) {
      joined += ", ";
    }
    const std::string language = Attribute(*child, "xml:lang");
    if (!language.empty()) {
      joined += language + ":";
    }
    joined += NodeText(*child);
  }
  return joined;
}

// The label is the name attribute followed by the unit in brackets, where unit is preferred over
// unit_ref. For example, name "n_max" with unit "1/min" gives "n_max [1/min]". The row's value is
// the element's text and its description is the desc attribute.
void AddElementRow(BlockPropertyList& dest, const IXmlNode& element) {
  std::string unit = Attribute(element, "unit");
  if (unit.empty()) {
    unit = Attribute(element, "unit_ref");
  }
  std::string label = Attribute(element, "name");
  if (!unit.empty()) {
    label += " [" + unit + "]";
  }
  dest.emplace_back(label, NodeText(element), Attribute(element, "desc"));
}

// A childless tree adds nothing, not even its title. Its "e" elements are listed before its nested
// trees, whatever their order in the XML. Each nested tree recurses and gets its own title row.
void AddTree(BlockPropertyList& dest, const IXmlNode& tree) {
  const ChildList list = Children(tree);
  if (list.empty()) {
    return;
  }
  AddTitle(dest, Attribute(tree, "name"));
  for (const IXmlNode* child : list) {
    if (child->IsTagName("e")) {
      AddElementRow(dest, *child);
    }
  }
  for (const IXmlNode* child : list) {
    if (child->IsTagName("tree")) {
      AddTree(dest, *child);
    }
  }
}

// This uses the same order as AddTree: direct "e" elements first, then each "tree", under the
// fixed title "Properties".
void AddCommonProperties(BlockPropertyList& dest, const IXmlNode& properties) {
  const ChildList list = Children(properties);
  if (list.empty()) {
    return;
  }
  AddTitle(dest, "Properties");
  for (const IXmlNode* child : list) {
    if (child->IsTagName("e")) {
      AddElementRow(dest, *child);
    }
  }
  for (const IXmlNode* child : list) {
    if (child->IsTagName("tree")) {
      AddTree(dest, *child);
    }
  }
}

void AddConstants(BlockPropertyList& dest, const IXmlNode& constants) {
  const ChildList list = Children(constants);
  if (list.empty()) {
    return;
  }
  AddTitle(dest, "Constants");
  for (const IXmlNode* child : list) {
    // Every child is listed as a constant whatever its tag, with its name attribute and its text.
    dest.emplace_back(Attribute(*child, "name"), NodeText(*child));
  }
}

void AddUnitSpecification(BlockPropertyList& dest, const IXmlNode& unit_spec) {
  // Only the sections PHYSICAL-DIMENSIONS, UNITGROUPS and UNITS are listed; any other section, and
  // any of these that has no children, adds no rows.
  for (const IXmlNode* section : Children(unit_spec)) {
    const ChildList list = Children(*section);
    if (list.empty()) {
      continue;
    }
    if (section->IsTagName("PHYSICAL-DIMENSIONS")) {
      AddTitle(dest, "Physical Dimensions");
      for (const IXmlNode* dimension : list) {
        dest.emplace_back(ShortName(*dimension), Attribute(*dimension, "ID"),
                          JoinedDescriptions(*dimension));
      }
    } else if (section->IsTagName("UNITGROUPS")) {
      AddTitle(dest, "Unit Groups");
      for (const IXmlNode* group : list) {
        std::string refs;
        // The ID-REF of every child of every UNIT-REFS element of the group is gathered into one
        // comma-separated list for the row's third column.
        for (const IXmlNode* unit_refs : Children(*group)) {
          if (!unit_refs->IsTagName("UNIT-REFS")) {
            continue;
          }
          for (const IXmlNode* ref : Children(*unit_refs)) {
            if (!refs.empty()) {
              refs += ", ";
            }
            refs += Attribute(*ref, "ID-REF");
          }
        }
        dest.emplace_back("Unit Group", ShortName(*group), refs);
      }
    } else if (section->IsTagName("UNITS")) {
      AddTitle(dest, "Units");
      for (const IXmlNode* unit : list) {
        std::string reference;
        for (const IXmlNode* child : Children(*unit)) {
          // The last PHYSICAL-DIMENSION-REF wins. The description starts with "Ref: " even when
          // there is no reference.
          if (child->IsTagName("PHYSICAL-DIMENSION-REF")) {
            reference = Attribute(*child, "ID-REF");
          }
        }
        std::string description = "Ref: " + reference;
        const std::string descriptions = JoinedDescriptions(*unit);
        if (!descriptions.empty()) {
          description += ", " + descriptions;
        }
        dest.emplace_back(ShortName(*unit), LastChildText(*unit, "DISPLAY-NAME"), description);
      }
    }
  }
}

void AddAlternativeNames(BlockPropertyList& dest, const IXmlNode& names) {
  const ChildList list = Children(names);
  if (list.empty()) {
    return;
  }
  AddTitle(dest, "Alternative Names");
  std::string name;
  std::string display;
  std::string description;
  std::string vendor;
  // A row is written only once a name's following siblings have been read. Each new "name" first
  // flushes the previous entry, and the call after the loop flushes the last one. Display,
  // description or vendor children that come before the first name are cleared without a row,
  // because at that point the name is still empty.
  const auto add_row = [&] {
    if (name.empty()) {
      return;
    }
    // A vendor prefixes the description, so vendor "v1" with description "d" gives "v1:d"; without
    // a vendor the description stands alone.
    dest.emplace_back(name, display, vendor.empty() ? description : vendor + ":" + description);
  };
  for (const IXmlNode* child : list) {
    // These tags are compared exactly.
    const std::string& tag = child->Tag();
    if (tag == "name") {
      add_row();
      display.clear();
      description.clear();
      vendor.clear();
      name = NodeText(*child);
    } else if (tag == "display") {
      display = NodeText(*child);
    } else if (tag == "description") {
      description = NodeText(*child);
    } else if (tag == "vendor") {
      vendor = NodeText(*child);
    }
  }
  add_row();
}

// These pairs are XML tags and their display labels, listed in this order when a tag is found with
// non-empty text.
constexpr std::array<std::pair<const char*, const char*>, 13> kKnownEntries = {{
    {"TX", "Comment"},
    {"time_source", "Time Source"},
    {"tool_id", "Tool ID"},
    {"tool_vendor", "Tool Vendor"},
    {"tool_version", "Tool Version"},
    {"user_name", "User Name"},
    {"pre_trigger_interval", "Pre-Trigger Interval"},
    {"post_trigger_interval", "Post-Trigger Interval"},
    {"formula", "Formula"},
    {"timeout", "Timeout"},
    {"path", "Path"},
    {"bus", "Bus"},
    {"protocol", "Protocol"},
}};

}  // namespace

void Md4Block::GetBlockProperty(BlockPropertyList& dest) const {
  // A plain "##TX" text, and XML that fails to parse or has no root, fall back to the text block's
  // own listing.
  if (IsTxBlock()) {
    Tx4Block::GetBlockProperty(dest);
    return;
  }
  auto xml = CreateXmlFile("Expat");
  if (!xml->ParseString(Text()) || xml->RootNode() == nullptr) {
    Tx4Block::GetBlockProperty(dest);
    return;
  }
  const IXmlNode& root = *xml->RootNode();
  // A root with at most one child is shown as a single Comment row taken from ShortText, which
  // parses the text once more; an empty result adds no row.
  if (Children(root).size() <= 1) {
    const std::string short_text = ShortText();
    if (!short_text.empty()) {
      dest.emplace_back("Comment", short_text);
    }
    return;
  }

  AddTitle(dest, "Meta Data");
  for (const auto& [key, label] : kKnownEntries) {
    const IXmlNode* node = root.GetNode(key);
    const std::string text = node != nullptr ? NodeText(*node) : std::string();
    if (!text.empty()) {
      dest.emplace_back(label, text);
    }
  }
  if (const IXmlNode* node = root.GetNode("common_properties"); node != nullptr) {
    AddCommonProperties(dest, *node);
  }
  if (const IXmlNode* node = root.GetNode("constants"); node != nullptr) {
    AddConstants(dest, *node);
  }
  if (const IXmlNode* node = root.GetNode("UNIT-SPEC"); node != nullptr) {
    AddUnitSpecification(dest, *node);
  }
  if (const IXmlNode* node = root.GetNode("names"); node != nullptr) {
    AddAlternativeNames(dest, *node);
  }
}

}  // namespace mdf::detail

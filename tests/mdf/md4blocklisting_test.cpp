/*
 * Checks how an Md4Block lists an XML comment as rows of label, value, description and item type.
 * Listing sets the text on a fresh block, reads back its property list and flattens each entry
 * into a Row, so each test compares a whole listing with one expected vector, including section
 * order, headers and the blank rows between sections.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "md4block.h"
#include "mdf/mdflogstream.h"

namespace {

using mdf::BlockItemType;
using mdf::detail::Md4Block;

// Defaulted equality compares all four fields, so EXPECT_EQ can match whole listings.
struct Row {
  std::string label;
  std::string value;
  std::string description;
  BlockItemType type;
  bool operator==(const Row&) const = default;
};

// Lets gtest print a mismatching row, with the item type as its integer.
std::ostream& operator<<(std::ostream& out, const Row& row) {
  return out << "{" << row.label << " | " << row.value << " | " << row.description << " | "
             << static_cast<int>(row.type) << "}";
}

std::vector<Row> Listing(const std::string& xml) {
  Md4Block md;
  md.XmlText(xml);
  mdf::BlockPropertyList rows;
  md.GetBlockProperty(rows);
  std::vector<Row> out;
  for (const auto& row : rows) {
    out.push_back({row.Label(), row.Value(), row.Description(), row.Type()});
  }
  return out;
}

// kBlank and Title build the separator and header rows that open each section.
constexpr auto N = BlockItemType::NormalItem;
const Row kBlank{"", "", "", BlockItemType::BlankItem};
Row Title(const std::string& label) {
  return {label, "", "", BlockItemType::HeaderItem};
}

// A comment that is only a TX element becomes one row cut to 40 characters plus " ...". Once
// another element such as tool_id is present, a blank row and a Meta Data header come first and
// the text is kept whole.
TEST(Md4BlockListing, ShortCommentsAndFallbacks) {
  const std::string fifty(50, 'c');
  EXPECT_EQ(Listing("<CNcomment><TX>" + fifty + "</TX></CNcomment>"),
            (std::vector<Row>{{"Comment", std::string(40, 'c') + " ...", "", N}}));
  EXPECT_EQ(Listing("<CNcomment><TX>" + fifty + "</TX><tool_id>KQ</tool_id></CNcomment>"),
            (std::vector<Row>{
                kBlank, Title("Meta Data"), {"Comment", fifty, "", N}, {"Tool ID", "KQ", "", N}}));
  EXPECT_TRUE(Listing("<HDcomment><common_properties><e name='a'>1</e></common_properties>"
                      "</HDcomment>")
                  .empty());

  // Text that is not XML makes the parse log; a no-op log function keeps that out of the output
  // and is cleared right after.
  mdf::MdfLogStream::SetLogFunction1(
      [](const MdfLocation&, mdf::MdfLogSeverity, const std::string&) {});
  // The unparsed text still becomes the comment, with its outer spaces trimmed.
  EXPECT_EQ(Listing("  not <xml "), (std::vector<Row>{{"Comment", "not <xml", "", N}}));
  mdf::MdfLogStream::SetLogFunction1({});
}

// Top-level elements fill Properties before any tree, so 'after' follows 'author'. A unit or
// unit_ref goes into the label in brackets. The empty tree lists nothing, and each other tree,
// nested ones included, opens its own section. A const without a name keeps an empty label.
TEST(Md4BlockListing, PropertiesTreesAndConstants) {
  const auto rows = Listing(
      "<HDcomment><TX>t</TX><common_properties>"
      "<e name='author' unit='s' desc='who'>5</e>"
      "<tree name='empty'/>"
      "<tree name='outer'><tree name='inner'><e name='deep'>3</e></tree>"
      "<e name='b' unit_ref='m'>2</e></tree>"
      "<e name='after'>x</e>"
      "</common_properties>"
      "<constants><const name='pi'>3.14</const><const>1</const></constants>"
      "</HDcomment>");
  const std::vector<Row> expected{kBlank,
                                  Title("Meta Data"),
                                  {"Comment", "t", "", N},
                                  kBlank,
                                  Title("Properties"),
                                  {"author [s]", "5", "who", N},
                                  {"after", "x", "", N},
                                  kBlank,
                                  Title("outer"),
                                  {"b [m]", "2", "", N},
                                  kBlank,
                                  Title("inner"),
                                  {"deep", "3", "", N},
                                  kBlank,
                                  Title("Constants"),
                                  {"pi", "3.14", "", N},
                                  {"", "1", "", N}};
  EXPECT_EQ(rows, expected);
}

// The later SHORT_NAME names the dimension, and its DESCs join as language:text. A unit's
// description is "Ref: " plus its dimension and DESC, and the prefix stays even when both are
// absent. A display before any name is dropped, vendor and description join as V:D, and the
// capitalised Name is not listed.
TEST(Md4BlockListing, UnitSpecificationAndNames) {
  const auto rows = Listing(
      "<CCcomment><TX>t</TX><ho:UNIT-SPEC xmlns:ho='h'>"
      "<ho:PHYSICAL-DIMENSIONS><ho:PHYSICAL-DIMENSION ID='len'>"
      "<ho:SHORT_NAME>old</ho:SHORT_NAME><ho:SHORT_NAME>Length</ho:SHORT_NAME>"
      "<ho:DESC xml:lang='en'>Speed</ho:DESC><ho:DESC xml:lang='de'>Geschwindigkeit</ho:DESC>"
      "</ho:PHYSICAL-DIMENSION></ho:PHYSICAL-DIMENSIONS>"
      "<ho:UNITGROUPS><ho:UNITGROUP><ho:SHORT-NAME>SI</ho:SHORT-NAME>"
      "<ho:UNIT-REFS><ho:UNIT-REF ID-REF='m'/><ho:UNIT-REF ID-REF='km'/></ho:UNIT-REFS>"
      "</ho:UNITGROUP></ho:UNITGROUPS>"
      "<ho:UNITS><ho:UNIT><ho:SHORT_NAME>km</ho:SHORT_NAME><ho:DISPLAY-NAME>Km</ho:DISPLAY-NAME>"
      "<ho:PHYSICAL-DIMENSION-REF ID-REF='len'/><ho:DESC>kilo</ho:DESC></ho:UNIT>"
      "<ho:UNIT><ho:SHORT_NAME>x</ho:SHORT_NAME></ho:UNIT></ho:UNITS>"
      "</ho:UNIT-SPEC>"
      "<names><display>dropped</display><name>A</name><display>X</display>"
      "<name>B</name><vendor>V</vendor><description>D</description><Name>C</Name></names>"
      "</CCcomment>");
  const std::vector<Row> expected{kBlank,
                                  Title("Meta Data"),
                                  {"Comment", "t", "", N},
                                  kBlank,
                                  Title("Physical Dimensions"),
                                  {"Length", "len", "en:Speed, de:Geschwindigkeit", N},
                                  kBlank,
                                  Title("Unit Groups"),
                                  {"Unit Group", "SI", "m, km", N},
                                  kBlank,
                                  Title("Units"),
                                  {"km", "Km", "Ref: len, kilo", N},
                                  {"x", "", "Ref: ", N},
                                  kBlank,
                                  Title("Alternative Names"),
                                  {"A", "X", "", N},
                                  {"B", "", "V:D", N}};
  EXPECT_EQ(rows, expected);
}

}  // namespace

/*
 * Builds the JSON metadata text that accompanies a channel's table, from the facts of one run.
 * Small helpers turn keys and finished values into members and members into indented objects, and
 * bdfSidecar nests them from the inside out. The test section comes first, with its notes, then
 * the cell, channel and equipment. Facts that are empty are mostly left out rather than written as
 * empty strings. Nothing is written to disk here; the text is returned.
 */
#include "bdf_sidecar.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "writers.h"

namespace kt5810run {

namespace {

// Whole seconds since the epoch, as the format's records take a time.
std::string wholeSeconds(double unixSeconds) {
  // Rounds down, and a time before the epoch becomes 0: 1700000000.9 gives "1700000000", -5 gives
  // "0".
  return std::to_string(static_cast<long long>(std::floor(std::max(0.0, unixSeconds))));
}

// An object's members, one a line at the given indent: each is "\"key\": value".
std::string object(const std::vector<std::string>& members, const std::string& indent) {
  // The indent is that of the closing brace; members go two spaces deeper. The opening brace gets
  // none because it follows its key, so each nested call must pass the indent of its own depth.
  // The last member takes no comma, which JSON forbids there.
  std::string out = "{\n";
  for (size_t i = 0; i < members.size(); ++i)
    out += indent + "  " + members[i] + (i + 1 < members.size() ? ",\n" : "\n");
  return out + indent + "}";
}

// The value is inserted as it stands, so it must already be JSON: texts go through jsonString
// first, numbers, true/false and objects do not.
std::string member(const char* key, const std::string& value) {
  return jsonString(key) + ": " + value;
}

}  // namespace

std::string bdfSidecar(const SidecarFacts& f) {
  const std::string target = f.target;
  std::vector<std::string> test;
  if (!f.testName.empty()) test.push_back(member("name", jsonString(f.testName)));
  test.push_back(member("status", jsonString(f.status)));
  test.push_back(member("started_at", wholeSeconds(f.startUnix)));
  test.push_back(member("ended_at", wholeSeconds(f.endUnix)));
  if (!f.identity.empty()) test.push_back(member("instrument_name", jsonString(f.identity)));
  if (!f.profileFile.empty()) test.push_back(member("protocol_name", jsonString(f.profileFile)));
  // Only the driver's simulation counts as simulated; an emulated run says false here and is told
  // apart by its target and its note.
  test.push_back(member("conditions", object({member("target", jsonString(target)),
                                              member("simulated", target == "simulate" ? "true" : "false")},
                                             "      ")));

  // What the format leaves to the metadata: the rows that are no measurement, where the sensors are, and
  // what each column of ours holds.
  std::vector<std::string> notes;
  if (target == "simulate")
    notes.push_back("simulated: every row holds the driver's simulated values, not a measurement");
  else if (target == "emulate")
    notes.push_back("emulated: every row holds the values of the emulator's pack model, not a measurement");
  notes.push_back(
      "Temperature T1 / degC to Temperature T5 / degC: the channel's temperature inputs 1 to 5, "
      "placed on the pack as wired");
  // Columns without a vendor note are skipped.
  for (const BdfColumn& c : kBdfColumns)
    if (c.vendorNote != nullptr) notes.push_back(std::string(c.label) + ": " + c.vendorNote + " (ours)");
  std::string noteList = "[\n";
  for (size_t i = 0; i < notes.size(); ++i)
    noteList += "      " + jsonString(notes[i]) + (i + 1 < notes.size() ? ",\n" : "\n");
  noteList += "    ]";

  std::vector<std::string> top;
  top.push_back(member("battinfo_test",
                       object({member("test", object(test, "    ")), member("notes", noteList)}, "  ")));
  if (!f.cellId.empty())
    top.push_back(member(
        "battinfo_cell",
        object({member("cell_instance", object({member("name", jsonString(f.cellId))}, "    "))}, "  ")));
  std::string label = "CH" + std::to_string(f.channel);
  top.push_back(
      member("battinfo_channel", object({member("channel", object({member("index", std::to_string(f.channel)),
                                                                   member("label", jsonString(label))},
                                                                  "    "))},
                                        "  ")));
  // Needs at least three fields and a maker: A, B, 123 gives the name "A B" and serial number
  // "123". Otherwise the section is left out, though instrument_name above still carries any
  // non-empty identity whole.
  std::vector<std::string> id = splitFields(f.identity);  // maker, model, serial, firmware
  if (id.size() >= 3 && !id[0].empty()) {
    top.push_back(member("battinfo_equipment",
                         object({member("equipment", object({member("name", jsonString(id[0] + " " + id[1])),
                                                             member("serial_number", jsonString(id[2]))},
                                                            "    "))},
                                "  ")));
  }
  return object(top, "") + "\n";
}

}  // namespace kt5810run

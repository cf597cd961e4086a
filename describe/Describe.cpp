// tw_describe: writes a format's description file from its template and the
// effect's own facts, at build time, so that a name, a default or the
// description sentence is written once (in the core) and never copied.
//
//   tw_describe TEMPLATE OUTPUT [KEY=VALUE...]
//
// Every @KEY@ in TEMPLATE (upper-case letters, digits, underscores) is
// replaced: the keys below from the core's headers, the others from the
// KEY=VALUE arguments (facts the build owns, such as the LV2 URI). A key
// known to neither is an error, so a misspelt key cannot leave a hole in
// the file. Values are written as they stand, except that `"` and `\` are
// escaped (every value sits inside a quoted string of JSON or Turtle; both
// escape them alike).
//
//   TW_NAME, TW_VENDOR, TW_DESCRIPTION   core/EffectInfo.h
//   TW_VERSION, TW_VERSION_MINOR, TW_VERSION_PATCH   TarnwhistleVersion.h
//   TW_LV2_PORTS   the LV2 port list (lv2/Ports.h and the parameter table),
//                  which reads TW_LV2_URI from the arguments
//   TW_LV2_NOTIFICATIONS   the editor's port notifications: every control
//                  port of the parameter table (inputs and meters), for
//                  the plug-in TW_LV2_URI
//
// The program runs on the build machine: the build compiles it with the
// build machine's compiler also in a cross build (describe/CMakeLists.txt).
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>

#include "TarnwhistleVersion.h"
#include "core/EffectInfo.h"
#include "core/Parameters.h"
#include "lv2/Ports.h"

namespace {

using Facts = std::map<std::string, std::string>;

std::string escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// The shortest decimal that reads back as the same float, always with a
// point or an exponent (a Turtle decimal or double, never an integer).
std::string number(float value) {
  char text[32];
  const auto end = std::to_chars(text, text + sizeof text, value).ptr;
  std::string out(text, end);
  if (out.find_first_of(".e") == std::string::npos) out += ".0";
  return out;
}

const char* lv2Unit(tw::ParamUnit unit) {
  switch (unit) {
    case tw::ParamUnit::None:
      return nullptr;
    case tw::ParamUnit::Coefficient:
      return "units:coef";
    case tw::ParamUnit::Decibels:
      return "units:db";
  }
  return nullptr;
}

// A labelled value of row p: the value stored and its label, "-6 dB" for a
// gain of -6 decibels (the gain as a float, 10^(dB / 20) in double
// precision), "-oo dB" for silence, the number itself on a plain row.
std::pair<float, std::string> labelled(const tw::ParameterInfo& p, float value) {
  char text[32];
  if (p.display != tw::ParamDisplay::Decibels) {
    std::snprintf(text, sizeof text, "%g", static_cast<double>(value));
    return {value, text};
  }
  if (std::isinf(value) && value < 0.0f) return {0.0f, std::string("-oo ") + p.label};
  std::snprintf(text, sizeof text, "%g %s", static_cast<double>(value), p.label);
  return {static_cast<float>(std::pow(10.0, static_cast<double>(value) / 20.0)), text};
}

// The ports in index order: the audio ports of lv2/Ports.h, then every row
// of the parameter table the LV2 build shows.
std::string lv2Ports(const std::string& uri) {
  std::ostringstream out;
  const char* separator = "";
  for (const tw::lv2::AudioPort& port : tw::lv2::kAudioPorts) {
    const char* group = port.input ? "in" : "out";
    out << separator << "[\n"
        << "\t\ta lv2:AudioPort ,\n"
        << "\t\t\tlv2:" << (port.input ? "InputPort" : "OutputPort") << " ;\n"
        << "\t\tlv2:index " << port.index << " ;\n"
        << "\t\tlv2:symbol \"" << port.symbol << "\" ;\n"
        << "\t\tlv2:name \"" << escaped(port.name) << "\" ;\n"
        << "\t\tpg:group <" << uri << "#" << group << "> ;\n"
        << "\t\tlv2:designation pg:" << (port.left ? "left" : "right") << "\n"
        << "\t]";
    separator = " , ";
  }
  for (const tw::ParameterInfo& p : tw::kParameters) {
    if (!(p.formats & tw::kInLv2)) continue;
    const bool input = p.direction == tw::ParamDirection::Input;
    out << separator << "[\n"
        << "\t\ta lv2:ControlPort ,\n"
        << "\t\t\tlv2:" << (input ? "InputPort" : "OutputPort") << " ;\n"
        << "\t\tlv2:index " << p.lv2Port << " ;\n"
        << "\t\tlv2:symbol \"" << p.lv2Symbol << "\" ;\n"
        << "\t\tlv2:name \"" << escaped(p.name) << "\" ;\n"
        << "\t\tlv2:default " << number(p.defaultValue) << " ;\n"
        << "\t\tlv2:minimum " << number(p.minValue) << " ;\n"
        << "\t\tlv2:maximum " << number(p.maxValue) << " ;\n";
    if (p.flags & tw::kParamInteger) out << "\t\tlv2:portProperty lv2:integer ;\n";
    if (p.flags & tw::kParamToggle) out << "\t\tlv2:portProperty lv2:toggled ;\n";
    if (const char* unit = lv2Unit(p.unit)) out << "\t\tunits:unit " << unit << " ;\n";
    for (float value : p.labelledValues) {
      const auto [stored, label] = labelled(p, value);
      out << "\t\tlv2:scalePoint [\n"
          << "\t\t\trdfs:label \"" << escaped(label) << "\" ;\n"
          << "\t\t\trdf:value " << number(stored) << "\n"
          << "\t\t] ;\n";
    }
    out << "\t\trdfs:comment \"" << escaped(p.comment) << "\"\n"
        << "\t]";
    separator = " , ";
  }
  return out.str();
}

// The LV2 editor asks the host for the value of every control port.
std::string lv2Notifications(const std::string& uri) {
  std::ostringstream out;
  const char* separator = "";
  for (const tw::ParameterInfo& p : tw::kParameters) {
    if (!(p.formats & tw::kInLv2)) continue;
    out << separator << "[\n"
        << "\t\tui:plugin <" << uri << "> ;\n"
        << "\t\tlv2:symbol \"" << p.lv2Symbol << "\" ;\n"
        << "\t\tui:protocol ui:floatProtocol\n"
        << "\t]";
    separator = " , ";
  }
  return out.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: tw_describe TEMPLATE OUTPUT [KEY=VALUE...]\n");
    return 2;
  }
  Facts facts{
      {"TW_NAME", escaped(tw::kEffectName)},
      {"TW_VENDOR", escaped(tw::kVendorString)},
      {"TW_DESCRIPTION", escaped(tw::kDescription)},
      {"TW_VERSION", TW_VERSION_STRING},
      {"TW_VERSION_MINOR", std::to_string(TW_VERSION_MINOR)},
      {"TW_VERSION_PATCH", std::to_string(TW_VERSION_PATCH)},
  };
  for (int i = 3; i < argc; ++i) {
    const std::string argument = argv[i];
    const std::size_t equals = argument.find('=');
    if (equals == std::string::npos || facts.count(argument.substr(0, equals))) {
      std::fprintf(stderr, "tw_describe: '%s' is no KEY=VALUE of a key of its own\n", argv[i]);
      return 2;
    }
    facts[argument.substr(0, equals)] = escaped(argument.substr(equals + 1));
  }
  if (facts.count("TW_LV2_URI")) {
    facts["TW_LV2_PORTS"] = lv2Ports(facts["TW_LV2_URI"]);
    facts["TW_LV2_NOTIFICATIONS"] = lv2Notifications(facts["TW_LV2_URI"]);
  }

  std::ifstream in(argv[1], std::ios::binary);
  std::ostringstream read;
  read << in.rdbuf();
  if (!in) {
    std::fprintf(stderr, "tw_describe: cannot read %s\n", argv[1]);
    return 1;
  }
  const std::string text = read.str();
  std::string out;
  std::size_t at = 0;
  // A key is upper-case letters, digits and underscores between two @; any
  // other @ (Turtle's @prefix) is text.
  auto isKeyChar = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  };
  while (at < text.size()) {
    std::size_t end = at + 1;
    if (text[at] == '@') {
      while (end < text.size() && isKeyChar(text[end])) ++end;
    }
    if (text[at] != '@' || end == at + 1 || end == text.size() || text[end] != '@') {
      out += text[at++];
      continue;
    }
    const std::string key = text.substr(at + 1, end - at - 1);
    const auto fact = facts.find(key);
    if (fact == facts.end()) {
      std::fprintf(stderr, "tw_describe: %s: no value for @%s@\n", argv[1], key.c_str());
      return 1;
    }
    out += fact->second;
    at = end + 1;
  }

  std::ofstream file(argv[2], std::ios::binary | std::ios::trunc);
  file << out;
  file.close();
  if (!file) {
    std::fprintf(stderr, "tw_describe: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}

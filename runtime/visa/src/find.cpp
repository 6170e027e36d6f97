#include "find.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>

#include "resource.h"

namespace visa::find {
namespace {

// Translates a VISA regular expression into an ECMAScript one: ? is any character, * and + repeat the
// previous item, [..] [^..] \ | ( ) as usual, everything else literal.
bool translate(const char* expr, std::string* out) {
  std::string re;
  for (const char* p = expr; *p; ++p) {
    char c = *p;
    switch (c) {
      case '?':
        re += '.';
        break;
      case '*':
      case '+':
      case '|':
      case '(':
      case ')':
        re += c;
        break;
      case '\\':
        if (!p[1]) return false;
        ++p;
        re += '\\';
        re += *p;
        break;
      case '[': {
        re += '[';
        ++p;
        if (*p == '^') re += *p++;
        if (*p == ']') re += "\\]", ++p;
        for (; *p && *p != ']'; ++p) {
          if (*p == '\\' || *p == '[') re += '\\';
          re += *p;
        }
        if (*p != ']') return false;
        re += ']';
        break;
      }
      default:
        if (std::strchr(".^$]{}", c)) re += '\\';
        re += c;
        break;
    }
  }
  *out = re;
  return true;
}

bool isHardwareSerial(const std::string& name) {
  // Platform UARTs exist as ttyS0.. whether or not a chip is behind them; sysfs says which are real.
  if (name.compare(0, 4, "ttyS") != 0) return true;
  std::ifstream type("/sys/class/tty/" + name + "/type");
  int t = 0;
  return (type >> t) && t != 0;
}

}  // namespace

std::vector<std::string> serialPorts() {
  std::vector<std::string> ports;
  DIR* dir = opendir("/sys/class/tty");
  if (!dir) return ports;
  std::vector<std::string> names;
  while (struct dirent* e = readdir(dir)) {
    std::string name = e->d_name;
    if (name.compare(0, 3, "tty") != 0) continue;
    struct stat st;
    if (stat(("/sys/class/tty/" + name + "/device").c_str(), &st) != 0) continue;
    if (!isHardwareSerial(name)) continue;
    names.push_back(name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    if (name.compare(0, 4, "ttyS") == 0) {
      ports.push_back("ASRL" + std::to_string(std::atoi(name.c_str() + 4) + 1) + "::INSTR");
    } else {
      ports.push_back("ASRL/dev/" + name + "::INSTR");
    }
  }
  return ports;
}

ViStatus match(const char* expr, std::vector<std::string>* out) {
  out->clear();
  if (!expr || !*expr) return VI_ERROR_INV_EXPR;
  if (std::strchr(expr, '{')) return VI_ERROR_NSUP_OPER;
  std::string translated;
  if (!translate(expr, &translated)) return VI_ERROR_INV_EXPR;
  std::regex re;
  try {
    re.assign(translated, std::regex::ECMAScript | std::regex::icase);
  } catch (const std::regex_error&) {
    return VI_ERROR_INV_EXPR;
  }
  std::vector<std::string> candidates = serialPorts();
  if (const char* listed = std::getenv("VISA_RESOURCES")) {
    std::string all = listed;
    size_t start = 0;
    while (start <= all.size()) {
      size_t comma = all.find(',', start);
      std::string item = all.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
      size_t b = item.find_first_not_of(" \t");
      size_t e = item.find_last_not_of(" \t");
      if (b != std::string::npos) {
        ResourceName parsed;
        if (parseResource(item.substr(b, e - b + 1).c_str(), &parsed) == VI_SUCCESS)
          candidates.push_back(parsed.canonical);
      }
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  }
  for (const std::string& c : candidates) {
    if (std::regex_match(c, re) && std::find(out->begin(), out->end(), c) == out->end()) out->push_back(c);
  }
  return VI_SUCCESS;
}

}  // namespace visa::find

#include "find.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <set>

#include "discovery.h"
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

// The attributes a search expression may test: those a resource name itself tells, without opening it.
struct SearchAttribute {
  const char* name;
  bool text;
  // Fills *number or text; false when the resource has no such attribute.
  bool (*get)(const ResourceName& r, long long* number, std::string* text);
};

const SearchAttribute kSearchAttributes[] = {
    {"VI_ATTR_INTF_TYPE", false,
     [](const ResourceName& r, long long* n, std::string*) { return *n = r.intfType, true; }},
    {"VI_ATTR_INTF_NUM", false,
     [](const ResourceName& r, long long* n, std::string*) { return *n = r.board, true; }},
    {"VI_ATTR_RSRC_CLASS", true,
     [](const ResourceName& r, long long*, std::string* t) { return *t = r.rsrcClass, true; }},
    {"VI_ATTR_RSRC_NAME", true,
     [](const ResourceName& r, long long*, std::string* t) { return *t = r.canonical, true; }},
    {"VI_ATTR_TCPIP_PORT", false,
     [](const ResourceName& r, long long* n, std::string*) { return *n = r.port, r.port != 0; }},
    {"VI_ATTR_TCPIP_ADDR", true,
     [](const ResourceName& r, long long*, std::string* t) {
       return *t = r.host, r.intfType == VI_INTF_TCPIP;
     }},
    {"VI_ATTR_TCPIP_HOSTNAME", true,
     [](const ResourceName& r, long long*, std::string* t) {
       return *t = r.host, r.intfType == VI_INTF_TCPIP;
     }},
    {"VI_ATTR_TCPIP_DEVICE_NAME", true,
     [](const ResourceName& r, long long*, std::string* t) {
       return *t = r.device, r.intfType == VI_INTF_TCPIP && std::strcmp(r.rsrcClass, "INSTR") == 0;
     }},
    {"VI_ATTR_GPIB_PRIMARY_ADDR", false,
     [](const ResourceName& r, long long* n, std::string*) {
       return *n = r.primary, r.intfType == VI_INTF_GPIB;
     }},
    {"VI_ATTR_MANF_ID", false,
     [](const ResourceName& r, long long* n, std::string*) {
       return *n = r.primary, r.intfType == VI_INTF_USB;
     }},
    {"VI_ATTR_MODEL_CODE", false,
     [](const ResourceName& r, long long* n, std::string*) {
       return *n = r.secondary, r.intfType == VI_INTF_USB;
     }},
    {"VI_ATTR_USB_SERIAL_NUM", true,
     [](const ResourceName& r, long long*, std::string* t) {
       return *t = r.device, r.intfType == VI_INTF_USB;
     }},
};

// Attribute expressions ("{VI_ATTR_TCPIP_PORT==5025 && !(VI_ATTR_INTF_NUM>0)}"): comparisons of an
// attribute with a number (decimal or 0x hex) or a quoted text (== and != only), joined by && (binding
// tighter) and ||, negated by !, grouped by parentheses. Evaluated for one resource at a time; a syntax
// error is found whatever the resource.
class AttributeExpression {
 public:
  AttributeExpression(const char* text, const ResourceName& r) : p_(text), r_(r) {}

  // VI_SUCCESS with *result, or VI_ERROR_INV_EXPR.
  ViStatus evaluate(bool* result) {
    bool ok = parseOr(result);
    skipSpace();
    return ok && *p_ == '\0' ? VI_SUCCESS : VI_ERROR_INV_EXPR;
  }

 private:
  void skipSpace() {
    while (*p_ == ' ' || *p_ == '\t') ++p_;
  }
  bool take(const char* token) {
    skipSpace();
    size_t n = std::strlen(token);
    if (std::strncmp(p_, token, n) != 0) return false;
    p_ += n;
    return true;
  }
  bool parseOr(bool* v) {
    if (!parseAnd(v)) return false;
    while (take("||")) {
      bool rhs = false;
      if (!parseAnd(&rhs)) return false;
      *v = *v || rhs;
    }
    return true;
  }
  bool parseAnd(bool* v) {
    if (!parseUnary(v)) return false;
    while (take("&&")) {
      bool rhs = false;
      if (!parseUnary(&rhs)) return false;
      *v = *v && rhs;
    }
    return true;
  }
  bool parseUnary(bool* v) {
    if (take("!")) {
      if (!parseUnary(v)) return false;
      *v = !*v;
      return true;
    }
    if (take("(")) return parseOr(v) && take(")");
    return parseComparison(v);
  }
  bool parseComparison(bool* v) {
    skipSpace();
    const char* start = p_;
    while (std::isalnum(static_cast<unsigned char>(*p_)) || *p_ == '_') ++p_;
    std::string name(start, static_cast<size_t>(p_ - start));
    const SearchAttribute* attr = nullptr;
    for (const SearchAttribute& a : kSearchAttributes) {
      if (name == a.name) attr = &a;
    }
    if (!attr) return false;
    static const char* const kOps[] = {"==", "!=", "<=", ">=", "<", ">"};
    int op = -1;
    for (int i = 0; i < 6 && op < 0; ++i) {
      if (take(kOps[i])) op = i;
    }
    if (op < 0) return false;
    skipSpace();
    long long number = 0, have = 0;
    std::string text, value;
    bool known = attr->get(r_, &have, &text);
    if (*p_ == '"') {
      const char* end = std::strchr(p_ + 1, '"');
      if (!end || !attr->text || op > 1) return false;
      value.assign(p_ + 1, static_cast<size_t>(end - p_ - 1));
      p_ = end + 1;
      bool equal = strcasecmp(text.c_str(), value.c_str()) == 0;
      *v = known && (op == 0 ? equal : !equal);
      return true;
    }
    char* end = nullptr;
    number = std::strtoll(p_, &end, 0);
    if (end == p_ || attr->text) return false;
    p_ = end;
    const bool results[] = {have == number, have != number, have <= number, have >= number,
                            have<number, have> number};
    *v = known && results[op];
    return true;
  }

  const char* p_;
  const ResourceName& r_;
};

bool isHardwareSerial(const std::string& name) {
  // Platform UARTs exist as ttyS0.. whether or not a chip is behind them; sysfs says which are real.
  if (name.compare(0, 4, "ttyS") != 0) return true;
  std::ifstream type("/sys/class/tty/" + name + "/type");
  int t = 0;
  return (type >> t) && t != 0;
}

// False when the expression plainly names another interface: its leading literal text (up to the first
// character with a meaning) neither begins "TCPIP" nor is the start of it, and it has no alternatives.
// Anything else may match a LAN resource, and so is worth the search.
bool mayNameLan(const std::string& pattern) {
  if (pattern.find('|') != std::string::npos) return true;
  static const char kLan[] = "TCPIP";
  for (size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (std::strchr("?*+[(\\", c)) return true;
    if (i < sizeof kLan - 1 && std::toupper(static_cast<unsigned char>(c)) != kLan[i]) return false;
    if (i == sizeof kLan - 2) return true;
  }
  return true;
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
  std::string pattern = expr, attributes;
  size_t brace = pattern.find('{');
  if (brace != std::string::npos) {
    if (pattern.back() != '}') return VI_ERROR_INV_EXPR;
    attributes = pattern.substr(brace + 1, pattern.size() - brace - 2);
    pattern.resize(brace);
    // The syntax is checked once, on a name that has every attribute.
    ResourceName probe;
    bool unused = false;
    if (AttributeExpression(attributes.c_str(), probe).evaluate(&unused) != VI_SUCCESS)
      return VI_ERROR_INV_EXPR;
  }
  std::string translated;
  if (pattern.empty() || !translate(pattern.c_str(), &translated)) return VI_ERROR_INV_EXPR;
  std::regex re;
  try {
    re.assign(translated, std::regex::ECMAScript | std::regex::icase);
  } catch (const std::regex_error&) {
    return VI_ERROR_INV_EXPR;
  }
  std::vector<std::string> candidates = serialPorts();
  for (const std::string& item : discovery::listItems(std::getenv("VISA_RESOURCES"))) {
    ResourceName parsed;
    if (parseResource(item.c_str(), &parsed) == VI_SUCCESS) candidates.push_back(parsed.canonical);
  }
  discovery::Plan plan;
  if (mayNameLan(pattern) && discovery::planFromEnvironment(&plan)) discovery::run(plan, &candidates);
  std::set<std::string> listed;
  for (const std::string& c : candidates) {
    if (listed.count(c) || !std::regex_match(c, re)) continue;
    if (!attributes.empty()) {
      ResourceName parsed;
      bool keep = false;
      if (parseResource(c.c_str(), &parsed) != VI_SUCCESS) continue;
      if (AttributeExpression(attributes.c_str(), parsed).evaluate(&keep) != VI_SUCCESS || !keep) continue;
    }
    listed.insert(c);
    out->push_back(c);
  }
  return VI_SUCCESS;
}

}  // namespace visa::find

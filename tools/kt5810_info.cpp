// kt5810-info: what a program that uses the KT5810 driver gets on this machine. It finds the driver it is
// linked with, then the IVI engine and VISA by the driver's own search rules (an environment variable, then
// the loader's names, then the driver's folder, then its private folder kt5810/), reports their files and
// versions, the configuration store and its logical names (resolved by that engine), and asks every resource
// in VISA_RESOURCES for *IDN?; with --find, also every resource that VISA's viFindRsrc lists.
//
//   kt5810-info [--timeout MS] [--find [EXPR]] [--version] [--help]
#include <dlfcn.h>
#include <link.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "command_line.h"
#include "config_store_path.h"
#include "ivi.h"
#include "library_search.h"
#include "mrvKT5810.h"
#include "toml_file.h"
#include "visa.h"

namespace {

// The resource manager name our VISA gives (VI_ATTR_RSRC_MANF_NAME).
constexpr const char* kOurVisa = "KT5810 Linux VISA";

using kt5810::search::SearchRule;
using kt5810::search::SearchStep;

struct Found {
  void* handle = nullptr;
  std::string path;     // the file the loader opened
  std::string how;      // which step of the rule found it
  std::string problem;  // why nothing was found
};

std::string folderOf(const std::string& file) {
  size_t slash = file.rfind('/');
  return slash == std::string::npos ? "." : file.substr(0, slash);
}

std::string realPath(const std::string& path) {
  char resolved[PATH_MAX];
  return realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : path;
}

// The file behind a symbol of a loaded library.
std::string fileOf(void* symbol) {
  Dl_info info{};
  if (symbol == nullptr || dladdr(symbol, &info) == 0 || info.dli_fname == nullptr) return "?";
  return realPath(info.dli_fname);
}

// The library by the driver's own rule, from the driver's folder, and which step of the rule found it.
Found find(const SearchRule& rule, const std::string& driverFolder, const char* probe) {
  Found f;
  SearchStep step = SearchStep::kNone;
  const char* opened = nullptr;
  const std::string variable = std::string("$") + rule.environmentVariable;
  f.handle = kt5810::search::openByRule(rule, driverFolder.c_str(), &step, &opened);
  if (f.handle == nullptr) {
    if (opened != nullptr) {
      const char* why = dlerror();
      f.problem = variable + " names " + opened + ", which does not load: " + (why != nullptr ? why : "?");
    } else {
      f.problem = "not found (set " + variable + ")";
    }
    return f;
  }
  f.path = fileOf(dlsym(f.handle, probe));
  switch (step) {
    case SearchStep::kVariable:
      f.how = variable;
      break;
    case SearchStep::kLoader:
      f.how = std::string("loader: ") + opened;
      break;
    case SearchStep::kOwnFolder:
      f.how = "beside the driver";
      break;
    case SearchStep::kPrivateFolder:
    case SearchStep::kNone:
      f.how = std::string("in ") + rule.privateFolder + "/ beside the driver";
      break;
  }
  return f;
}

template <typename F>
F bind(void* handle, const char* name) {
  return handle != nullptr ? reinterpret_cast<F>(dlsym(handle, name)) : nullptr;
}

std::string hex(ViStatus s) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(s));
  return text;
}

void reportDriver() {
  std::printf("driver          %s\n", fileOf(reinterpret_cast<void*>(&mrvKT5810_init)).c_str());
  ViSession vi = 0;
  // A resource descriptor, not a name: the simulated session does not depend on the configuration store.
  ViStatus s =
      mrvKT5810_InitWithOptions("TCPIP0::kt5810-info::5025::SOCKET", VI_FALSE, VI_FALSE, "Simulate=1", &vi);
  ViChar driverRev[256] = "", instrRev[256] = "";
  if (s >= 0) s = mrvKT5810_revision_query(vi, driverRev, instrRev);
  if (s >= 0) {
    std::printf("                %s\n", driverRev);
  } else {
    ViStatus code = 0;
    ViChar description[256] = "";
    mrvKT5810_GetError(vi, &code, sizeof description, description);
    std::printf("                cannot open a simulated session: %s  %s\n", hex(s).c_str(), description);
  }
  if (vi != 0) mrvKT5810_close(vi);
}

// The engine the driver itself loaded for its simulated session: the loaded object that defines the
// engine's entry point. The tool's own search may differ only where the loader's search path of the tool
// and of the driver differ.
std::string engineLoadedByDriver() {
  std::string found;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* out) {
        if (info->dlpi_name == nullptr || info->dlpi_name[0] == '\0') return 0;
        void* h = dlopen(info->dlpi_name, RTLD_NOW | RTLD_NOLOAD);
        if (h == nullptr) return 0;
        void* symbol = dlsym(h, "Ivi_SpecificDriverNew");
        if (symbol != nullptr) *static_cast<std::string*>(out) = fileOf(symbol);
        dlclose(h);
        return symbol != nullptr ? 1 : 0;
      },
      &found);
  return found;
}

void reportEngine(const Found& engine, const std::string& driversEngine) {
  if (engine.handle == nullptr) {
    std::printf("IVI engine      %s\n", engine.problem.c_str());
    return;
  }
  std::printf("IVI engine      %s  (%s)\n", engine.path.c_str(), engine.how.c_str());
  if (!driversEngine.empty() && driversEngine != engine.path)
    std::printf("                the driver loaded %s instead\n", driversEngine.c_str());
  auto create = bind<decltype(&Ivi_SpecificDriverNew)>(engine.handle, "Ivi_SpecificDriverNew");
  auto get = bind<decltype(&Ivi_GetAttributeViInt32)>(engine.handle, "Ivi_GetAttributeViInt32");
  auto dispose = bind<decltype(&Ivi_Dispose)>(engine.handle, "Ivi_Dispose");
  ViSession vi = 0;
  ViInt32 major = 0, minor = 0;
  if (create != nullptr && get != nullptr && dispose != nullptr &&
      create("mrvKT5810", "Simulate=1", &vi) >= 0) {
    get(vi, "", IVI_ATTR_ENGINE_MAJOR_VERSION, 0, &major);
    get(vi, "", IVI_ATTR_ENGINE_MINOR_VERSION, 0, &minor);
    dispose(vi);
    std::printf("                version %d.%d\n", static_cast<int>(major), static_cast<int>(minor));
  } else {
    std::printf("                version unknown: the engine does not open a session\n");
  }
}

// The engine's elaboration of the refusal it just recorded for this thread.
std::string engineElaboration(const Found& engine) {
  auto info = bind<decltype(&Ivi_GetErrorInfo)>(engine.handle, "Ivi_GetErrorInfo");
  ViChar elaboration[256] = "";
  if (info == nullptr || info(VI_NULL, VI_NULL, VI_NULL, elaboration) < 0) return "";
  return elaboration;
}

void reportStore(const Found& engine) {
  // The store the engine reads, by the one search the engine itself makes.
  const kt::runtime::ConfigStoreLocation store = kt::runtime::locateConfigStore();
  const std::string& path = store.path;
  std::printf("config store    %s  (%s)%s\n", path.c_str(), store.how,
              store.exists ? "" : "  missing: no logical names");
  if (!store.exists) return;
  auto resolve = bind<decltype(&Ivi_GetInfoFromResourceName)>(engine.handle, "Ivi_GetInfoFromResourceName");
  if (resolve == nullptr) {
    std::printf("                not read: it takes the IVI engine to check it\n");
    return;
  }
  // The engine checks the whole file (its kind, size, nesting and syntax) for any name it resolves; a name
  // that cannot be a logical name shows those faults alone, before this tool parses the file itself.
  ViChar resource[256] = "", options[256] = "";
  ViBoolean isLogical = VI_FALSE;
  ViStatus s = resolve(const_cast<ViChar*>("kt5810-info: no such name"), const_cast<ViChar*>(""), resource,
                       options, &isLogical);
  if (s < 0) {
    std::printf("                refused by the engine: %s  %s\n", hex(s).c_str(),
                engineElaboration(engine).c_str());
    return;
  }
  // Read as the engine reads it, within the same bounds.
  toml::table root;
  if (kt::runtime::TomlError e; !kt::runtime::parseTomlFile(path, kt::runtime::TomlLimits{}, root, e)) {
    std::printf("                %s\n", e.text(path).c_str());
    return;
  }
  const toml::table* names = root["LogicalNames"].as_table();
  if (names == nullptr || names->empty()) {
    std::printf("logical names   none\n");
    return;
  }
  std::printf("logical names\n");
  for (const auto& [key, value] : *names) {
    std::string name(key.str());
    std::printf("  %-20s -> %s\n", name.c_str(), value.value_or<std::string_view>("?").data());
    s = resolve(const_cast<ViChar*>(name.c_str()), const_cast<ViChar*>(""), resource, options, &isLogical);
    if (s < 0)
      std::printf("  %-20s    refused by the engine: %s  %s\n", "", hex(s).c_str(),
                  engineElaboration(engine).c_str());
    else
      std::printf("  %-20s    %s  %s\n", "", resource, options);
  }
}

std::vector<std::string> splitResources(const char* list) {
  std::vector<std::string> out;
  std::string item;
  for (const char* p = list;; ++p) {
    if (*p == ',' || *p == '\0') {
      size_t b = item.find_first_not_of(" \t"), e = item.find_last_not_of(" \t");
      if (b != std::string::npos) out.push_back(item.substr(b, e - b + 1));
      item.clear();
      if (*p == '\0') break;
    } else {
      item += *p;
    }
  }
  return out;
}

struct VisaApi {
  decltype(&viOpenDefaultRM) openDefaultRM;
  decltype(&viOpen) open;
  decltype(&viClose) close;
  decltype(&viGetAttribute) getAttribute;
  decltype(&viSetAttribute) setAttribute;
  decltype(&viWrite) write;
  decltype(&viRead) read;
  decltype(&viStatusDesc) statusDesc;
  decltype(&viFindRsrc) findRsrc;  // optional: a VISA may lack the search
  decltype(&viFindNext) findNext;
};

// The most resources a search lists; the rest are counted, not asked.
constexpr ViUInt32 kMaxFound = 256;

std::string describe(const VisaApi& v, ViSession rm, ViStatus s) {
  ViChar text[256] = "";
  v.statusDesc(rm, s, text);
  return hex(s) + " " + text;
}

// One *IDN? on a fresh session; the reply without its line end, or why there is none.
std::string askIdn(const VisaApi& v, ViSession rm, const std::string& resource, ViUInt32 timeout) {
  ViSession io = 0;
  ViStatus s = v.open(rm, resource.c_str(), VI_NULL, timeout, &io);
  if (s < 0) return "no answer: " + describe(v, rm, s);
  v.setAttribute(io, VI_ATTR_TMO_VALUE, timeout);
  v.setAttribute(io, VI_ATTR_TERMCHAR, '\n');
  v.setAttribute(io, VI_ATTR_TERMCHAR_EN, VI_TRUE);
  static const char kQuery[] = "*IDN?\n";
  ViUInt32 count = 0;
  s = v.write(io, reinterpret_cast<ViConstBuf>(kQuery), sizeof kQuery - 1, &count);
  ViByte reply[257] = {};
  if (s >= 0) s = v.read(io, reply, sizeof reply - 1, &count);
  v.close(io);
  if (s < 0) return "no answer: " + describe(v, rm, s);
  std::string text(reinterpret_cast<char*>(reply), count);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// Each resource with its *IDN? answer, or why there is none.
void printResources(const VisaApi& v, ViSession rm, const std::vector<std::string>& resources,
                    ViUInt32 timeout) {
  for (const auto& r : resources) std::printf("  %s\n    %s\n", r.c_str(), askIdn(v, rm, r, timeout).c_str());
}

// What viFindRsrc lists for the expression, each with its *IDN?. No match is an answer, not a fault.
void reportFound(const VisaApi& v, ViSession rm, const std::string& expression, ViUInt32 timeout) {
  if (!v.findRsrc || !v.findNext) {
    std::printf("found           this VISA has no viFindRsrc and viFindNext\n");
    return;
  }
  ViFindList list = 0;
  ViUInt32 count = 0;
  ViChar name[VI_FIND_BUFLEN] = "";
  ViStatus s = v.findRsrc(rm, expression.c_str(), &list, &count, name);
  if (s == VI_ERROR_RSRC_NFOUND || (s >= 0 && count == 0)) {
    if (s >= 0) v.close(list);
    std::printf("found           none for %s\n", expression.c_str());
    return;
  }
  if (s < 0) {
    std::printf("found           viFindRsrc %s: %s\n", expression.c_str(), describe(v, rm, s).c_str());
    return;
  }
  std::vector<std::string> resources{name};
  while (resources.size() < count && resources.size() < kMaxFound && v.findNext(list, name) >= 0)
    resources.emplace_back(name);
  v.close(list);
  std::printf("found (viFindRsrc %s, *IDN?)\n", expression.c_str());
  printResources(v, rm, resources, timeout);
  if (count > resources.size())
    std::printf("  and %u more, not asked\n", static_cast<unsigned>(count - resources.size()));
}

// `findExpression` is null without --find.
void reportVisa(const Found& visa, ViUInt32 timeout, const std::string* findExpression) {
  if (visa.handle == nullptr) {
    std::printf("VISA            %s\n", visa.problem.c_str());
    return;
  }
  std::printf("VISA            %s  (%s)\n", visa.path.c_str(), visa.how.c_str());
  VisaApi v{bind<decltype(&viOpenDefaultRM)>(visa.handle, "viOpenDefaultRM"),
            bind<decltype(&viOpen)>(visa.handle, "viOpen"),
            bind<decltype(&viClose)>(visa.handle, "viClose"),
            bind<decltype(&viGetAttribute)>(visa.handle, "viGetAttribute"),
            bind<decltype(&viSetAttribute)>(visa.handle, "viSetAttribute"),
            bind<decltype(&viWrite)>(visa.handle, "viWrite"),
            bind<decltype(&viRead)>(visa.handle, "viRead"),
            bind<decltype(&viStatusDesc)>(visa.handle, "viStatusDesc"),
            bind<decltype(&viFindRsrc)>(visa.handle, "viFindRsrc"),
            bind<decltype(&viFindNext)>(visa.handle, "viFindNext")};
  if (!v.openDefaultRM || !v.open || !v.close || !v.getAttribute || !v.setAttribute || !v.write || !v.read ||
      !v.statusDesc) {
    std::printf("                lacks a standard entry point\n");
    return;
  }
  ViSession rm = 0;
  ViStatus s = v.openDefaultRM(&rm);
  if (s < 0) {
    std::printf("                viOpenDefaultRM failed: %s\n", hex(s).c_str());
    return;
  }
  ViChar maker[256] = "";
  ViVersion impl = 0, spec = 0;
  v.getAttribute(rm, VI_ATTR_RSRC_MANF_NAME, maker);
  v.getAttribute(rm, VI_ATTR_RSRC_IMPL_VERSION, &impl);
  v.getAttribute(rm, VI_ATTR_RSRC_SPEC_VERSION, &spec);
  std::printf("                %s, implementation %u.%u.%u, VISA specification %u.%u\n", maker, impl >> 20,
              (impl >> 8) & 0xFFF, impl & 0xFF, spec >> 20, (spec >> 8) & 0xFFF);
  // Ours says what it can open; another maker's VISA is not asked, for VISA has no attribute that lists it.
  if (std::strcmp(maker, kOurVisa) == 0) {
    std::printf(
        "                opens TCPIP::SOCKET, TCPIP::INSTR (VXI-11), TCPIP::hislip (HiSLIP), ASRL; "
        "not GPIB, USB\n");
  }
  const char* list = std::getenv("VISA_RESOURCES");
  std::vector<std::string> resources = splitResources(list != nullptr ? list : "");
  if (resources.empty()) {
    std::printf("resources       none in $VISA_RESOURCES\n");
  } else {
    std::printf("resources ($VISA_RESOURCES, *IDN?)\n");
    printResources(v, rm, resources, timeout);
  }
  if (findExpression != nullptr) reportFound(v, rm, *findExpression, timeout);
  v.close(rm);
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app(
      "What a program that uses the KT5810 driver gets on this machine: the driver, the IVI engine "
      "and VISA it finds, the configuration store and its logical names, and the *IDN? of every "
      "resource in $VISA_RESOURCES (comma-separated); with --find, every resource VISA finds.",
      "kt5810-info");
  kt::cli::keepConventions(app);
  std::string timeoutText;
  app.add_option("--timeout", timeoutText, "bound of each *IDN?, 1 to 600000 ms (default 2000)")
      ->type_name("MS");
  std::string findExpression;
  CLI::Option* findOption =
      app.add_option("--find", findExpression,
                     "list what VISA's viFindRsrc finds for EXPR (default ?*INSTR), each with its *IDN?; "
                     "our VISA finds LAN instruments when VISA_DISCOVERY=1 or VISA_DISCOVERY_ADDRESSES is "
                     "set, and an emulator started with --mdns answers")
          ->type_name("[EXPR]")
          ->expected(0, 1);
  if (int status = kt::cli::parseCommandLine(app, argc, argv); status >= 0) return status;
  ViUInt32 timeout = 2000;
  if (!timeoutText.empty()) {
    const char* text = timeoutText.c_str();
    const char* end = text + timeoutText.size();
    long ms = 0;
    if (std::from_chars(text, end, ms).ptr != end || ms < 1 || ms > 600000) {
      std::fprintf(stderr, "kt5810-info: --timeout takes 1 to 600000 ms\n");
      return 2;
    }
    timeout = static_cast<ViUInt32>(ms);
  }
  // CLI11 gives "" for a --find without a value: the search of every instrument then.
  const bool finding = findOption->count() > 0;
  if (finding && findExpression.empty()) findExpression = "?*INSTR";
  std::string driverFolder = folderOf(fileOf(reinterpret_cast<void*>(&mrvKT5810_init)));
  reportDriver();
  std::string driversEngine = engineLoadedByDriver();
  Found engine = find(kt5810::search::kEngineRule, driverFolder, "Ivi_SpecificDriverNew");
  Found visa = find(kt5810::search::kVisaRule, driverFolder, "viOpenDefaultRM");
  reportEngine(engine, driversEngine);
  reportVisa(visa, timeout, finding ? &findExpression : nullptr);
  reportStore(engine);
  return engine.handle != nullptr && visa.handle != nullptr ? 0 : 1;
}

// quibhost reg: the registry as ".reg" text, exported or imported.
//
// The text is UTF-8. Sections are "[ROOT\path]" ("[-ROOT\path]" deletes a
// tree on import); "@" is the default value; strings are quoted with \\ and
// \" escaped; dword:XXXXXXXX; hex:bb,bb,... for binary and hex(N): for other
// types; a value "=-" is deleted on import. docs/registry.md gives the escapes
// that carry any name and value the registry can hold.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "commands.h"
#include "platform/errors.h"
#include "platform/registry.h"
#include "quibcore/diagnostics.h"
#include "wide.h"

namespace quibhost {

namespace {

constexpr const char* kHelp =
    "usage: quibhost reg export [KEY]\n"
    "       quibhost reg import FILE\n"
    "\n"
    "export prints KEY and everything beneath it (without KEY, the whole registry) as\n"
    "\".reg\" text. KEY starts with a root: HKEY_CLASSES_ROOT (HKCR), HKEY_CURRENT_USER\n"
    "(HKCU), HKEY_LOCAL_MACHINE (HKLM) or HKEY_USERS (HKU).\n"
    "import applies a \".reg\" file: [KEY] sections create keys, [-KEY] deletes a tree,\n"
    "\"name\"=- deletes a value.\n";

constexpr const char* kHeader = "Windows Registry Editor Version 5.00";

struct Root {
  const char* name;
  const char* shortName;
  HKEY key;
};
constexpr Root kRoots[] = {
    {"HKEY_CLASSES_ROOT", "HKCR", HKEY_CLASSES_ROOT},
    {"HKEY_CURRENT_USER", "HKCU", HKEY_CURRENT_USER},
    {"HKEY_LOCAL_MACHINE", "HKLM", HKEY_LOCAL_MACHINE},
    {"HKEY_USERS", "HKU", HKEY_USERS},
};

bool EqualNoCase(const std::string& a, const char* b) {
  if (a.size() != std::strlen(b)) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// Splits "ROOT\a\b" into its root and the path below it.
bool SplitKey(const std::string& text, const Root** root, std::string* path) {
  std::size_t slash = text.find('\\');
  std::string head = text.substr(0, slash);
  for (const Root& r : kRoots)
    if (EqualNoCase(head, r.name) || EqualNoCase(head, r.shortName)) {
      *root = &r;
      *path = slash == std::string::npos ? "" : text.substr(slash + 1);
      while (!path->empty() && path->back() == '\\') path->pop_back();
      return true;
    }
  return false;
}

// ---- Names and strings as text
//
// Text is UTF-8. Units that UTF-8 cannot carry or that would break a line
// (C0 controls, DEL, unpaired surrogates) are escaped: inside a quoted string
// as \uHHHH, in a key path (where '\' separates names) as %HHHH, with '%'
// itself written %0025.

bool NeedsEscape(char16_t c) { return c < 0x20 || c == 0x7F; }
bool IsHigh(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLow(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

std::string Hex4(char16_t c) {
  char text[5];
  std::snprintf(text, sizeof text, "%04X", static_cast<unsigned>(c));
  return text;
}

// UTF-8 of text; escape(c, lone) gives the text of a unit that must be
// escaped (lone: an unpaired surrogate), or nothing for one that goes as it is.
template <class Escape>
std::string Encode(const std::u16string& text, Escape&& escape) {
  std::string out;
  std::u16string run;  // units that convert as they are
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    const bool paired = IsHigh(c) && i + 1 < text.size() && IsLow(text[i + 1]);
    const bool lone = !paired && (IsHigh(c) || IsLow(c));
    const std::string escaped = escape(c, lone);
    if (escaped.empty()) {
      run += c;
      if (paired) run += text[++i];
      continue;
    }
    out += Narrow(run.data(), run.size());
    run.clear();
    out += escaped;
  }
  return out + Narrow(run.data(), run.size());
}

std::string Quote(const std::u16string& text) {
  return "\"" + Encode(text, [](char16_t c, bool lone) -> std::string {
           if (lone || NeedsEscape(c)) return "\\u" + Hex4(c);
           if (c == u'\\') return "\\\\";
           if (c == u'"') return "\\\"";
           return {};
         }) + "\"";
}

std::string PathName(const std::u16string& name) {
  return Encode(name, [](char16_t c, bool lone) -> std::string {
    if (lone || c == u'%' || NeedsEscape(c)) return "%" + Hex4(c);
    return {};
  });
}

bool ParseHex4(const std::string& text, std::size_t at, char16_t* unit) {
  if (at + 4 > text.size()) return false;
  unsigned value = 0;
  for (std::size_t i = at; i < at + 4; ++i) {
    const char c = text[i];
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    value = value * 16 + static_cast<unsigned>(std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                                                                                           : std::tolower(c) - 'a' + 10);
  }
  *unit = static_cast<char16_t>(value);
  return true;
}

// A key path's names as wide text, %HHHH escapes undone. A '%' not followed by
// four hexadecimal digits stands for itself.
std::u16string UnescapePath(const std::string& text) {
  std::u16string out;
  std::string run;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char16_t unit = 0;
    if (text[i] == '%' && ParseHex4(text, i + 1, &unit)) {
      out += Wide(run);
      run.clear();
      out += unit;
      i += 4;
      continue;
    }
    run += text[i];
  }
  return out + Wide(run);
}

std::string HexBytes(const char* prefix, const std::vector<BYTE>& data) {
  std::string out = prefix;
  char byte[4];
  for (std::size_t i = 0; i < data.size(); ++i) {
    std::snprintf(byte, sizeof byte, "%02x", data[i]);
    if (i) out += ',';
    out += byte;
  }
  return out;
}

// ---- Export

// REG_SZ data that is text and exactly one terminator: written as a string.
// Anything else of type REG_SZ is written as hex(1) so that it comes back byte
// for byte.
bool IsPlainString(const std::vector<BYTE>& data, std::u16string* text) {
  if (data.size() < 2 || data.size() % 2 != 0) return false;
  std::u16string units(data.size() / 2, u'\0');
  std::memcpy(units.data(), data.data(), data.size());
  if (units.back() != 0) return false;
  units.pop_back();
  if (units.find(u'\0') != std::u16string::npos) return false;
  *text = std::move(units);
  return true;
}

// Writes one value line; the registry's error code when it cannot be read.
LONG ExportValue(HKEY key, const std::u16string& name, std::string& out) {
  DWORD type = 0, size = 0;
  LPCWSTR valueName = name.c_str();
  LONG rc = RegQueryValueExW(key, valueName, nullptr, &type, nullptr, &size);
  if (rc != ERROR_SUCCESS) return rc;
  std::vector<BYTE> data(size);
  rc = RegQueryValueExW(key, valueName, nullptr, &type, data.data(), &size);
  if (rc != ERROR_SUCCESS) return rc;
  data.resize(size);
  out += name.empty() ? std::string("@") : Quote(name);
  out += '=';
  std::u16string text;
  if (type == REG_SZ && IsPlainString(data, &text)) {
    out += Quote(text);
  } else if (type == REG_DWORD && data.size() == 4) {
    DWORD v;
    std::memcpy(&v, data.data(), 4);
    char number[20];
    std::snprintf(number, sizeof number, "dword:%08x", v);
    out += number;
  } else if (type == REG_BINARY) {
    out += HexBytes("hex:", data);
  } else {
    char prefix[24];
    std::snprintf(prefix, sizeof prefix, "hex(%x):", static_cast<unsigned>(type));
    out += HexBytes(prefix, data);
  }
  out += "\n";
  return ERROR_SUCCESS;
}

LONG ExportKey(HKEY key, const std::string& path, std::string& out, int depth) {
  out += "\n[" + path + "]\n";
  std::vector<WCHAR> name(16384);
  for (DWORD i = 0;; ++i) {
    DWORD length = static_cast<DWORD>(name.size());
    LONG rc = RegEnumValueW(key, i, name.data(), &length, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    if (rc != ERROR_SUCCESS) return rc;
    rc = ExportValue(key, std::u16string(name.data(), length), out);
    if (rc != ERROR_SUCCESS) return rc;
  }
  if (depth > 512) return ERROR_SUCCESS;
  for (DWORD i = 0;; ++i) {
    WCHAR child[256];
    DWORD length = 256;
    LONG rc = RegEnumKeyExW(key, i, child, &length, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    if (rc != ERROR_SUCCESS) return rc;
    HKEY sub = 0;
    rc = RegOpenKeyExW(key, child, 0, KEY_READ, &sub);
    if (rc != ERROR_SUCCESS) return rc;
    rc = ExportKey(sub, path + "\\" + PathName(std::u16string(child, length)), out, depth + 1);
    RegCloseKey(sub);
    if (rc != ERROR_SUCCESS) return rc;
  }
  return ERROR_SUCCESS;
}

// The names of a key path: split at '\\', then each name's escapes undone.
// False when a name is empty.
bool PathNames(const std::string& path, std::vector<std::u16string>* names) {
  names->clear();
  if (path.empty()) return true;
  for (std::size_t start = 0;;) {
    std::size_t end = path.find('\\', start);
    if (end == std::string::npos) end = path.size();
    if (end == start) return false;
    names->push_back(UnescapePath(path.substr(start, end - start)));
    if (end == path.size()) return true;
    start = end + 1;
  }
}

// Opens the key that names lead to from root; with create, makes every
// missing level.
LONG OpenPath(HKEY root, const std::vector<std::u16string>& names, std::size_t count, bool create, HKEY* result) {
  *result = 0;
  if (count == 0) return RegOpenKeyExW(root, nullptr, 0, KEY_ALL_ACCESS, result);
  HKEY current = root;
  for (std::size_t i = 0; i < count; ++i) {
    HKEY next = 0;
    LONG rc = create ? RegCreateKeyExW(current, names[i].c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &next,
                                       nullptr)
                     : RegOpenKeyExW(current, names[i].c_str(), 0, KEY_ALL_ACCESS, &next);
    if (current != root) RegCloseKey(current);
    if (rc != ERROR_SUCCESS) return rc;
    current = next;
  }
  *result = current;
  return ERROR_SUCCESS;
}

int Export(const Args& args) {
  quibcore::OpenRegistryReadOnly();
  std::string out = std::string(kHeader) + "\n";
  std::vector<std::pair<const Root*, std::string>> keys;
  if (args.empty()) {
    for (const Root& r : kRoots) keys.push_back({&r, ""});
  } else {
    const Root* root = nullptr;
    std::string path;
    if (!SplitKey(args[0], &root, &path)) {
      Fail("reg export: '" + args[0] + "' does not start with a root key (HKCR, HKCU, HKLM, HKU)");
      return kExitUsage;
    }
    keys.push_back({root, path});
  }
  for (const auto& [root, path] : keys) {
    HKEY key = 0;
    std::vector<std::u16string> names;
    LONG rc = PathNames(path, &names) ? OpenPath(root->key, names, names.size(), false, &key) : ERROR_INVALID_PARAMETER;
    if (rc != ERROR_SUCCESS) {
      // Every root exists in a sound registry: failing to open one is an error too.
      Fail("reg export: cannot open " + (args.empty() ? std::string(root->name) : args[0]) + ": " +
           PlatformErrorText(static_cast<DWORD>(rc)) + RegistryFailure());
      return kExitFailure;
    }
    rc = ExportKey(key, path.empty() ? root->name : std::string(root->name) + "\\" + path, out, 0);
    if (key != root->key) RegCloseKey(key);
    if (rc != ERROR_SUCCESS) {
      Fail("reg export: cannot read the registry: " + PlatformErrorText(static_cast<DWORD>(rc)) + RegistryFailure());
      return kExitFailure;
    }
  }
  if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size() || std::fflush(stdout) != 0) {
    Fail(std::string("reg export: cannot write the output: ") + std::strerror(errno));
    return kExitFailure;
  }
  return kExitOk;
}

// ---- Import

// A logical line of the file: physical lines joined where one ends in '\'.
constexpr std::size_t kMaxLineBytes = 8u << 20;  // 1 MiB of data as hex, and room to spare
constexpr int kMaxReportedErrors = 20;

class LineReader {
 public:
  explicit LineReader(std::FILE* file) : file_(file) {}

  enum class Result { Line, End, TooLong, EndsInContinuation, ReadError };

  // The next logical line, without its line end and trailing blanks; number
  // is the line number of its first physical line.
  Result Next(std::string* line, std::size_t* number) {
    line->clear();
    bool continued = false;
    for (;;) {
      std::string physical;
      bool any = false;
      int c;
      while ((c = std::getc(file_)) != EOF && c != '\n') {
        any = true;
        if (physical.size() + line->size() >= kMaxLineBytes) {
          *number = next_;
          return Result::TooLong;
        }
        physical += static_cast<char>(c);
      }
      if (std::ferror(file_)) return Result::ReadError;
      if (c == EOF && !any) {
        if (continued) return Result::EndsInContinuation;
        return Result::End;
      }
      if (!continued) *number = next_;
      ++next_;
      while (!physical.empty() && (physical.back() == '\r' || physical.back() == ' ' || physical.back() == '\t'))
        physical.pop_back();
      if (continued) {
        const std::size_t first = physical.find_first_not_of(" \t");
        physical.erase(0, first == std::string::npos ? physical.size() : first);
      }
      const bool comment = !continued && !physical.empty() && physical[0] == ';';
      if (!comment && !physical.empty() && physical.back() == '\\' && physical[0] != '[') {
        physical.pop_back();
        *line += physical;
        continued = true;
        if (c == EOF) return Result::EndsInContinuation;
        continue;
      }
      *line += physical;
      return Result::Line;
    }
  }

 private:
  std::FILE* file_;
  std::size_t next_ = 1;
};

// Parses a quoted string at text[pos]; pos moves past it. \\ and \" stand for
// the character, \uHHHH for that UTF-16 unit; any other escaped character for
// itself.
bool ParseQuoted(const std::string& text, std::size_t& pos, std::u16string* value) {
  if (pos >= text.size() || text[pos] != '"') return false;
  ++pos;
  value->clear();
  std::string run;
  while (pos < text.size() && text[pos] != '"') {
    if (text[pos] == '\\' && pos + 1 < text.size()) {
      ++pos;
      char16_t unit = 0;
      if (text[pos] == 'u' && ParseHex4(text, pos + 1, &unit)) {
        *value += Wide(run);
        run.clear();
        *value += unit;
        pos += 5;
        continue;
      }
    }
    run += text[pos++];
  }
  if (pos >= text.size()) return false;
  ++pos;
  *value += Wide(run);
  return true;
}

bool ParseHex(const std::string& text, std::vector<BYTE>* data) {
  data->clear();
  int digits = 0;
  unsigned byte = 0;
  for (char c : text) {
    if (std::isxdigit(static_cast<unsigned char>(c))) {
      if (++digits > 2) return false;
      byte = byte * 16 + static_cast<unsigned>(std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                                                                                            : std::tolower(c) - 'a' + 10);
    } else if (c == ',') {
      if (digits == 0) return false;
      data->push_back(static_cast<BYTE>(byte));
      digits = 0;
      byte = 0;
    } else if (!std::isspace(static_cast<unsigned char>(c))) {
      return false;
    }
  }
  if (digits) data->push_back(static_cast<BYTE>(byte));
  return true;
}

// One to eight hexadecimal digits as a 32-bit number.
bool ParseHexNumber(const std::string& digits, DWORD* value) {
  if (digits.empty() || digits.size() > 8 || digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
    return false;
  *value = static_cast<DWORD>(std::stoul(digits, nullptr, 16));
  return true;
}

// Applies one value line to key; returns an error text, empty on success.
std::string ImportValue(HKEY key, const std::string& line) {
  std::size_t pos = 0;
  std::u16string name;
  if (line[0] == '@') {
    pos = 1;
  } else if (!ParseQuoted(line, pos, &name)) {
    return "a value name must be @ or a quoted string";
  }
  if (pos >= line.size() || line[pos] != '=') return "'=' expected after the value name";
  std::string data = line.substr(pos + 1);
  LPCWSTR valueName = name.c_str();
  LONG rc;
  if (data == "-") {
    rc = RegDeleteValueW(key, valueName);
    if (rc == ERROR_FILE_NOT_FOUND) rc = ERROR_SUCCESS;
  } else if (!data.empty() && data[0] == '"') {
    std::u16string text;
    std::size_t p = 0;
    if (!ParseQuoted(data, p, &text)) return "unterminated string value";
    if (p != data.size()) return "text after the string value's closing quote";
    rc = RegSetValueExW(key, valueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                        static_cast<DWORD>((text.size() + 1) * sizeof(WCHAR)));
  } else if (data.rfind("dword:", 0) == 0) {
    DWORD v = 0;
    if (!ParseHexNumber(data.substr(6), &v)) return "dword: needs one to eight hexadecimal digits";
    rc = RegSetValueExW(key, valueName, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4);
  } else if (data.rfind("hex", 0) == 0) {
    DWORD type = REG_BINARY;
    std::size_t colon = data.find(':');
    if (colon == std::string::npos) return "hex values are written hex:bb,bb or hex(N):bb,bb";
    if (data.size() > 3 && data[3] == '(') {
      std::size_t close = data.find(')');
      if (close == std::string::npos || close + 1 != colon) return "hex(N): expected";
      if (!ParseHexNumber(data.substr(4, close - 4), &type))
        return "hex(N): the type N must be one to eight hexadecimal digits (a 32-bit number)";
    } else if (colon != 3) {
      return "hex values are written hex:bb,bb or hex(N):bb,bb";
    }
    std::vector<BYTE> bytes;
    if (!ParseHex(data.substr(colon + 1), &bytes)) return "bad hexadecimal bytes (expected bb,bb,...)";
    rc = RegSetValueExW(key, valueName, 0, type, bytes.data(), static_cast<DWORD>(bytes.size()));
  } else {
    return "unknown value type (expected \"text\", dword:, hex: or -)";
  }
  if (rc != ERROR_SUCCESS)
    return "the registry refused the value: " + PlatformErrorText(static_cast<DWORD>(rc)) + RegistryFailure();
  return {};
}

// Closes a key handle when dropped.
struct OpenKey {
  HKEY key = 0;
  ~OpenKey() { Close(); }
  void Close() {
    if (key) RegCloseKey(key);
    key = 0;
  }
};

// The whole import is one registry transaction: a file with any error
// changes nothing.
int Import(const std::string& file) {
  std::error_code ignored;
  if (std::filesystem::is_directory(file, ignored)) {
    Fail("reg import: " + file + " is a directory");
    return kExitFailure;
  }
  std::FILE* in = std::fopen(file.c_str(), "rb");
  if (!in) {
    Fail("reg import: cannot open " + file + ": " + std::strerror(errno));
    return kExitFailure;
  }
  LineReader reader(in);
  struct Closer {
    std::FILE* f;
    ~Closer() { std::fclose(f); }
  } closer{in};

  int failures = 0;
  auto report = [&](std::size_t number, const std::string& what) {
    Fail("reg import: " + file + ":" + std::to_string(number) + ": " + what);
    ++failures;
  };

  std::string l;
  std::size_t number = 0;
  LineReader::Result got = reader.Next(&l, &number);
  if (got == LineReader::Result::Line && l.rfind("\xEF\xBB\xBF", 0) == 0) l.erase(0, 3);
  if (got != LineReader::Result::Line || l != kHeader) {
    Fail("reg import: " + file + " does not start with \"" + kHeader + "\"");
    return kExitFailure;
  }

  const LONG begun = RegBeginTransaction();
  if (begun != ERROR_SUCCESS) {
    Fail("reg import: cannot change the registry: " + PlatformErrorText(static_cast<DWORD>(begun)));
    return kExitFailure;
  }
  OpenKey current;
  bool inSection = false;  // a section whose values go nowhere after a failure
  while (failures < kMaxReportedErrors) {
    got = reader.Next(&l, &number);
    if (got == LineReader::Result::End) break;
    if (got == LineReader::Result::TooLong) {
      report(number, "the line is longer than " + std::to_string(kMaxLineBytes) + " bytes");
      break;
    }
    if (got == LineReader::Result::EndsInContinuation) {
      report(number, "the file ends inside a line continued with '\\'");
      break;
    }
    if (got == LineReader::Result::ReadError) {
      report(number, std::string("cannot read: ") + std::strerror(errno));
      break;
    }
    if (l.empty() || l[0] == ';') continue;
    if (l[0] == '[') {
      current.Close();
      inSection = true;
      if (l.back() != ']') {
        report(number, "a section ends with ']'");
        continue;
      }
      bool remove = l.size() > 1 && l[1] == '-';
      std::string name = l.substr(remove ? 2 : 1, l.size() - (remove ? 3 : 2));
      const Root* root = nullptr;
      std::string path;
      if (!SplitKey(name, &root, &path)) {
        report(number, "'" + name + "' does not start with a root key");
        continue;
      }
      std::vector<std::u16string> names;
      if (!PathNames(path, &names)) {
        report(number, "'" + name + "' has an empty key name");
        continue;
      }
      if (remove) {
        HKEY parent = root->key;
        LONG rc = names.empty() ? ERROR_SUCCESS : OpenPath(root->key, names, names.size() - 1, false, &parent);
        if (rc == ERROR_SUCCESS && !names.empty()) {
          rc = RegDeleteTreeW(parent, names.back().c_str());
          if (parent != root->key) RegCloseKey(parent);
        }
        if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND)
          report(number, "cannot delete " + name + ": " + PlatformErrorText(static_cast<DWORD>(rc)) + RegistryFailure());
        inSection = false;
        continue;
      }
      HKEY opened = 0;
      LONG rc = OpenPath(root->key, names, names.size(), true, &opened);
      if (rc != ERROR_SUCCESS) {
        report(number, "cannot create " + name + ": " + PlatformErrorText(static_cast<DWORD>(rc)) + RegistryFailure());
        continue;
      }
      current.key = opened;
      continue;
    }
    if (!current.key) {
      if (!inSection) report(number, "a value line outside a key section");
      continue;
    }
    std::string error = ImportValue(current.key, l);
    if (!error.empty()) report(number, error);
  }
  current.Close();
  const LONG ended = RegEndTransaction(failures == 0);
  if (failures) {
    Fail("reg import: " + file + ": nothing imported");
    return kExitFailure;
  }
  if (ended != ERROR_SUCCESS) {
    Fail("reg import: cannot write the registry: " + PlatformErrorText(static_cast<DWORD>(ended)));
    return kExitFailure;
  }
  return kExitOk;
}

}  // namespace

int RegCommand(const Args& args) {
  if (WantsHelp(args)) {
    std::fputs(kHelp, stdout);
    return kExitOk;
  }
  if (!args.empty() && args[0] == "export" && args.size() <= 2) return Export(Args(args.begin() + 1, args.end()));
  if (args.size() == 2 && args[0] == "import") return Import(args[1]);
  Fail("reg: expected 'export [KEY]' or 'import FILE' (see quibhost reg --help)");
  return kExitUsage;
}

}  // namespace quibhost

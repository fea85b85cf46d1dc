// quibhost reg: the registry exported as ".reg" text, or a ".reg" file
// imported. The text itself is read and written by reg_text.cpp; this file
// walks the registry: exporting a tree, opening and creating key paths,
// deleting a tree, and applying a file's lines in one transaction.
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
#include "reg_text.h"
#include "wide.h"

namespace quibhost {

namespace {

using regtext::Root;

constexpr const char* kHelp =
    "usage: quibhost reg export [KEY]\n"
    "       quibhost reg import FILE\n"
    "\n"
    "export prints KEY and everything beneath it (without KEY, the whole registry) as\n"
    "\".reg\" text. KEY starts with a root: HKEY_CLASSES_ROOT (HKCR), HKEY_CURRENT_USER\n"
    "(HKCU), HKEY_LOCAL_MACHINE (HKLM) or HKEY_USERS (HKU).\n"
    "import applies a \".reg\" file: [KEY] sections create keys, [-KEY] deletes a tree,\n"
    "\"name\"=- deletes a value.\n";


// ---- Export

// Writes one value line; the registry's error code when it cannot be read.
LONG ExportValue(HKEY key, const std::u16string& name, std::string& out) {
  // The first call passes no buffer and learns the value's type and size. The second fills a
  // buffer of that size.
  DWORD type = 0, size = 0;
  LPCWSTR valueName = name.c_str();
  LONG rc = RegQueryValueExW(key, valueName, nullptr, &type, nullptr, &size);
  if (rc != ERROR_SUCCESS) return rc;
  std::vector<BYTE> data(size);
  rc = RegQueryValueExW(key, valueName, nullptr, &type, data.data(), &size);
  if (rc != ERROR_SUCCESS) return rc;
  // The second call stores the byte count it actually wrote in size, and that count is what goes
  // into the line.
  data.resize(size);
  out += regtext::ValueLine(name, type, data) + "\n";
  return ERROR_SUCCESS;
}

// Writes the section header, then every value, then each subkey depth first under path + "\" +
// name. The first error stops the walk and is passed back up unchanged.
LONG ExportKey(HKEY key, const std::string& path, std::string& out, int depth) {
  out += "\n[" + path + "]\n";
  std::vector<WCHAR> name(16384);
  for (DWORD i = 0;; ++i) {
    // RegEnumValueW overwrites length with the name's length, so the buffer size is restored
    // before each call.
    DWORD length = static_cast<DWORD>(name.size());
    LONG rc = RegEnumValueW(key, i, name.data(), &length, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    if (rc != ERROR_SUCCESS) return rc;
    rc = ExportValue(key, std::u16string(name.data(), length), out);
    if (rc != ERROR_SUCCESS) return rc;
  }
  // Below depth 512, subkeys are not written; the values of the key at that depth still are.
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
    // Child names go through PathName so that control characters, '%' and unpaired surrogates
    // become %HHHH in the path.
    rc = ExportKey(sub, path + "\\" + regtext::PathName(std::u16string(child, length)), out, depth + 1);
    // The subkey is closed before rc is checked, so it is closed on failure as well.
    RegCloseKey(sub);
    if (rc != ERROR_SUCCESS) return rc;
  }
  return ERROR_SUCCESS;
}

// Opens the key that names lead to from root; with create, makes every
// missing level.
LONG OpenPath(HKEY root, const std::vector<std::u16string>& names, std::size_t count, bool create, HKEY* result) {
  *result = 0;
  // When count is 0, the root itself is opened. The count parameter lets RemoveTree stop one name
  // short of the end.
  if (count == 0) return RegOpenKeyExW(root, nullptr, 0, KEY_ALL_ACCESS, result);
  HKEY current = root;
  for (std::size_t i = 0; i < count; ++i) {
    HKEY next = 0;
    LONG rc = create ? RegCreateKeyExW(current, names[i].c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &next,
                                       nullptr)
                     : RegOpenKeyExW(current, names[i].c_str(), 0, KEY_ALL_ACCESS, &next);
    // Each intermediate handle is closed as soon as the next one is tried, but the caller's root
    // is never closed. On failure every handle has been released and *result is left 0.
    if (current != root) RegCloseKey(current);
    if (rc != ERROR_SUCCESS) return rc;
    current = next;
  }
  *result = current;
  return ERROR_SUCCESS;
}

// The whole export is built in memory and written at the end, so a failure part way through leaves
// nothing on stdout.
int Export(const Args& args) {
  quibcore::OpenRegistryReadOnly();
  std::string out = std::string(regtext::kHeader) + "\n";
  std::vector<std::pair<const Root*, std::string>> keys;
  // Without a KEY argument, every root is exported with an empty path.
  if (args.empty()) {
    for (const Root& r : regtext::kRoots) keys.push_back({&r, ""});
  } else {
    const Root* root = nullptr;
    std::string path;
    if (!regtext::SplitKey(args[0], &root, &path)) {
      Fail("reg export: '" + args[0] + "' does not start with a root key (HKCR, HKCU, HKLM, HKU)");
      return kExitUsage;
    }
    keys.push_back({root, path});
  }
  for (const auto& [root, path] : keys) {
    HKEY key = 0;
    std::vector<std::u16string> names;
    // PathNames rejects an empty name, such as the one between the doubled backslash in
    // "HKCU\a\\b". That case is reported like a key that cannot be opened.
    LONG rc = regtext::PathNames(path, &names) ? OpenPath(root->key, names, names.size(), false, &key)
                                               : ERROR_INVALID_PARAMETER;
    if (rc != ERROR_SUCCESS) {
      // Every root exists in a sound registry: failing to open one is an error too.
      Fail("reg export: cannot open " + (args.empty() ? std::string(root->name) : args[0]) + ": " +
           PlatformErrorText(static_cast<DWORD>(rc)) + RegistryFailure());
      return kExitFailure;
    }
    // The section header always uses the root's full name, even when the user typed the short
    // form. For example, "HKCU\Software" becomes "[HKEY_CURRENT_USER\Software]".
    rc = ExportKey(key, path.empty() ? root->name : std::string(root->name) + "\\" + path, out, 0);
    if (key != root->key) RegCloseKey(key);
    if (rc != ERROR_SUCCESS) {
      Fail("reg export: cannot read the registry: " + PlatformErrorText(static_cast<DWORD>(rc)) + RegistryFailure());
      return kExitFailure;
    }
  }
  // Checking both fwrite and fflush reports a full disk or a closed pipe instead of exiting with
  // success.
  if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size() || std::fflush(stdout) != 0) {
    Fail(std::string("reg export: cannot write the output: ") + std::strerror(errno));
    return kExitFailure;
  }
  return kExitOk;
}

// ---- Import

constexpr int kMaxReportedErrors = 20;

// Closes a key handle when dropped.
struct OpenKey {
  HKEY key = 0;
  OpenKey() = default;
  OpenKey(const OpenKey&) = delete;
  OpenKey& operator=(const OpenKey&) = delete;
  ~OpenKey() { Close(); }
  // Close resets key to 0, so a second Close or the destructor does not close the handle twice.
  void Close() {
    if (key) RegCloseKey(key);
    key = 0;
  }
};

// Closes a file when dropped.
struct OpenFile {
  std::FILE* file;
  explicit OpenFile(std::FILE* opened) : file(opened) {}
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  ~OpenFile() {
    if (file) std::fclose(file);
  }
};

// Applies a file's lines after its header, one at a time, and counts what failed.
class Importer {
 public:
  // Only a reference to the file name is kept (file_), so the string must outlive the Importer. In
  // Import, the parameter does.
  explicit Importer(const std::string& file) : file_(file) {}

  int failures() const { return failures_; }

  // Every report counts as one failure, and any failure makes Import roll back the whole
  // transaction.
  void Report(std::size_t number, const std::string& what) {
    Fail("reg import: " + file_ + ":" + std::to_string(number) + ": " + what);
    ++failures_;
  }

  // Reads lines until the end, a line that cannot be read, or too many errors.
  void Run(regtext::LineReader& reader) {
    using Result = regtext::LineReader::Result;
    std::string line;
    std::size_t number = 0;
    // Reading stops once kMaxReportedErrors (20) have been reported, so a badly broken file does
    // not flood stderr.
    while (failures_ < kMaxReportedErrors) {
      const Result got = reader.Next(&line, &number);
      if (got == Result::End) break;
      if (got != Result::Line) {
        ReportUnread(got, number);
        break;
      }
      // Blank lines and lines starting with ';' are skipped. LineReader has already joined
      // continued lines and trimmed trailing whitespace.
      if (line.empty() || line[0] == ';') continue;
      if (line[0] == '[')
        Section(line, number);
      else
        Value(line, number);
    }
    current_.Close();
  }

 private:
  // For a read error, errno still holds the cause left by the failed read.
  void ReportUnread(regtext::LineReader::Result got, std::size_t number) {
    using Result = regtext::LineReader::Result;
    if (got == Result::TooLong)
      Report(number, "the line is longer than " + std::to_string(regtext::kMaxLineBytes) + " bytes");
    else if (got == Result::EndsInContinuation)
      Report(number, "the file ends inside a line continued with '\\'");
    else
      Report(number, std::string("cannot read: ") + std::strerror(errno));
  }

  // "[KEY]" opens (and makes) KEY for the values that follow; "[-KEY]" deletes KEY's tree.
  void Section(const std::string& line, std::size_t number) {
    // The previous key is closed first, so values after a section that fails cannot land in the
    // key before it.
    current_.Close();
    // inSection_ is set before parsing, so the value lines of a section that fails are dropped
    // silently rather than each reported again.
    inSection_ = true;
    regtext::Section section;
    std::string error = regtext::ParseSectionLine(line, &section);
    if (!error.empty()) {
      Report(number, error);
      return;
    }
    const std::string& name = section.name;
    const Root* root = nullptr;
    std::string path;
    if (!regtext::SplitKey(name, &root, &path)) {
      Report(number, "'" + name + "' does not start with a root key");
      return;
    }
    std::vector<std::u16string> names;
    if (!regtext::PathNames(path, &names)) {
      Report(number, "'" + name + "' has an empty key name");
      return;
    }
    if (section.remove) {
      RemoveTree(root, names, name, number);
      // After a "[-KEY]" section there is no key to write to, so any value lines that follow are
      // reported as outside a section.
      inSection_ = false;
      return;
    }
    HKEY opened = 0;
    LONG rc = OpenPath(root->key, names, names.size(), true, &opened);
    if (rc != ERROR_SUCCESS) {
      Report(number, "cannot create " + name + ": " + PlatformErrorText(static_cast<DWORD>(rc)) + RegistryFailure());
      return;
    }
    current_.key = opened;
  }

  // Opens the parent (every name but the last) and deletes the last name's tree. For example,
  // "[-HKCU\a\b]" opens HKCU\a and deletes b. With no names, as in "[-HKCU]", nothing is deleted.
  // A key that is already missing is not an error.
  void RemoveTree(const Root* root, const std::vector<std::u16string>& names, const std::string& name,
                  std::size_t number) {
    HKEY parent = root->key;
    LONG rc = names.empty() ? ERROR_SUCCESS : OpenPath(root->key, names, names.size() - 1, false, &parent);
    if (rc == ERROR_SUCCESS && !names.empty()) {
      rc = RegDeleteTreeW(parent, names.back().c_str());
      if (parent != root->key) RegCloseKey(parent);
    }
    if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND)
      Report(number, "cannot delete " + name + ": " + PlatformErrorText(static_cast<DWORD>(rc)) + RegistryFailure());
  }

  void Value(const std::string& line, std::size_t number) {
    // A missing current key with inSection_ set means the section failed and was already reported,
    // so nothing more is said.
    if (!current_.key) {
      if (!inSection_) Report(number, "a value line outside a key section");
      return;  // a section that failed: its values go nowhere
    }
    regtext::ValueChange change;
    std::string error = regtext::ParseValueLine(line, &change);
    if (!error.empty()) {
      Report(number, error);
      return;
    }
    LONG rc;
    if (change.remove) {
      rc = RegDeleteValueW(current_.key, change.name.c_str());
      // Deleting a value that does not exist counts as done.
      if (rc == ERROR_FILE_NOT_FOUND) rc = ERROR_SUCCESS;
    } else {
      rc = RegSetValueExW(current_.key, change.name.c_str(), 0, change.type, change.data.data(),
                          static_cast<DWORD>(change.data.size()));
    }
    if (rc != ERROR_SUCCESS)
      Report(number,
             "the registry refused the value: " + PlatformErrorText(static_cast<DWORD>(rc)) + RegistryFailure());
  }

  const std::string& file_;
  int failures_ = 0;
  OpenKey current_;
  bool inSection_ = false;  // inside a section (values of a failed one are not reported again)
};

// Opens the file to import; null, having said why, when it cannot be read.
std::FILE* OpenImportFile(const std::string& file) {
  // The directory check gives a clear message, since on this platform fopen can open a directory
  // for reading and only the reads would fail.
  std::error_code ignored;
  if (std::filesystem::is_directory(file, ignored)) {
    Fail("reg import: " + file + " is a directory");
    return nullptr;
  }
  std::FILE* in = std::fopen(file.c_str(), "rb");
  if (!in) Fail("reg import: cannot open " + file + ": " + std::strerror(errno));
  return in;
}

// Whether the first line is the header (after a UTF-8 byte order mark, if any).
bool ReadHeader(regtext::LineReader& reader, const std::string& file) {
  std::string line;
  std::size_t number = 0;
  const regtext::LineReader::Result got = reader.Next(&line, &number);
  // A UTF-8 byte order mark is accepted only at the start of the first line.
  if (got == regtext::LineReader::Result::Line && line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
  if (got != regtext::LineReader::Result::Line || line != regtext::kHeader) {
    Fail("reg import: " + file + " does not start with \"" + regtext::kHeader + "\"");
    return false;
  }
  return true;
}

// The whole import is one registry transaction: a file with any error
// changes nothing.
int Import(const std::string& file) {
  OpenFile in(OpenImportFile(file));
  if (!in.file) return kExitFailure;
  regtext::LineReader reader(in.file);
  if (!ReadHeader(reader, file)) return kExitFailure;

  // The transaction begins only after the header has been read, so a file without a valid header
  // never starts one.
  const LONG begun = RegBeginTransaction();
  if (begun != ERROR_SUCCESS) {
    Fail("reg import: cannot change the registry: " + PlatformErrorText(static_cast<DWORD>(begun)));
    return kExitFailure;
  }
  Importer importer(file);
  importer.Run(reader);
  // The transaction is committed only when no line failed; otherwise it is rolled back. When lines
  // failed, that failure is what gets reported, whatever the commit step returned.
  const LONG ended = RegEndTransaction(importer.failures() == 0);
  if (importer.failures()) {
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
  // "export" takes at most one KEY, so "export a b" falls through to the usage error.
  if (!args.empty() && args[0] == "export" && args.size() <= 2) return Export(Args(args.begin() + 1, args.end()));
  if (args.size() == 2 && args[0] == "import") return Import(args[1]);
  Fail("reg: expected 'export [KEY]' or 'import FILE' (see quibhost reg --help)");
  return kExitUsage;
}

}  // namespace quibhost

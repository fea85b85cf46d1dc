// Registry scripts: replacements, loading a script resource, expansion and runs.
//
// Sections: ReplacementMap; RunScriptResource;
// ExpandScript; RunScript.
#include "registration/script_runner.h"

#include "platform/automation.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/heaps.h"
#include "platform/loader.h"
#include "platform/resources.h"
#include "platform/wstring.h"
#include "registration/object_buffer.h"
#include "registration/script_statements.h"
#include "registration/script_tokenizer.h"

namespace {

constexpr int kInitialReplacementSlots = 10;
constexpr WCHAR kQuote = u'\'';
constexpr WCHAR kPercent = u'%';

WCHAR* TaskCopy(LPCWSTR text) {
  const std::size_t bytes = (WideLength(text) + 1) * sizeof(WCHAR);
  auto* copy = static_cast<WCHAR*>(CoTaskMemAlloc(bytes));
  if (copy) std::memcpy(copy, text, bytes);
  return copy;
}

// The text being built by ExpandScript, in task-allocator memory.
class ExpansionBuffer {
 public:
  explicit ExpansionBuffer(std::size_t capacity)
      // At least one character, so that the terminator of an empty text fits.
      : capacity_(capacity ? capacity : 1),
        data_(static_cast<WCHAR*>(CoTaskMemAlloc(capacity_ * sizeof(WCHAR)))) {}
  ~ExpansionBuffer() { CoTaskMemFree(data_); }
  ExpansionBuffer(const ExpansionBuffer&) = delete;
  ExpansionBuffer& operator=(const ExpansionBuffer&) = delete;

  explicit operator bool() const { return data_ != nullptr; }

  // Doubles the capacity when full; a failed enlargement keeps what is held.
  bool Append(WCHAR c) {
    if (count_ == capacity_) {
      if (capacity_ > SIZE_MAX / (2 * sizeof(WCHAR))) return false;
      auto* grown = static_cast<WCHAR*>(CoTaskMemRealloc(data_, 2 * capacity_ * sizeof(WCHAR)));
      if (!grown) return false;
      data_ = grown;
      capacity_ *= 2;
    }
    data_[count_++] = c;
    return true;
  }

  WCHAR* Release() {
    WCHAR* data = data_;
    data_ = nullptr;
    return data;
  }

 private:
  std::size_t count_ = 0;
  std::size_t capacity_;
  WCHAR* data_;
};

// Frees task-allocator text when dropped.
struct TaskText {
  WCHAR* text = nullptr;
  TaskText() = default;
  TaskText(const TaskText&) = delete;
  TaskText& operator=(const TaskText&) = delete;
  ~TaskText() { CoTaskMemFree(text); }
};

}  // namespace

HRESULT LastErrorResult() {
  const LONG error = static_cast<LONG>(GetLastError());
  return error == 0 ? E_FAIL : HRESULT_FROM_WIN32(error);
}

// ---- ReplacementMap

ReplacementMap::ReplacementMap()
    : entries_(static_cast<ReplacementEntry**>(ObjectAlloc(kInitialReplacementSlots * sizeof(ReplacementEntry*)))),
      count_(0),
      capacity_(kInitialReplacementSlots) {
  InitializeCriticalSection(&lock_);
}

ReplacementMap::~ReplacementMap() {
  Clear();
  DeleteCriticalSection(&lock_);
  ObjectFree(entries_);
}

HRESULT ReplacementMap::Add(LPCWSTR name, LPCWSTR value) {
  EnterCriticalSection(&lock_);
  HRESULT hr = E_OUTOFMEMORY;
  auto* entry = static_cast<ReplacementEntry*>(ObjectAlloc(sizeof(ReplacementEntry)));
  if (entry) {
    entry->name = TaskCopy(name);
    entry->value = entry->name ? TaskCopy(value) : nullptr;
    if (entry->name && entry->value) {
      if (entries_ && count_ == capacity_) {
        // A failed enlargement keeps the array and its entries as they were.
        auto* grown = capacity_ <= 0x3FFFFFFF
                          ? static_cast<ReplacementEntry**>(ObjectAlloc(2 * std::size_t(capacity_) * sizeof(ReplacementEntry*)))
                          : nullptr;
        if (grown) {
          std::memcpy(grown, entries_, std::size_t(count_) * sizeof(ReplacementEntry*));
          ObjectFree(entries_);
          entries_ = grown;
          capacity_ *= 2;
        }
      }
      if (entries_ && count_ < capacity_) {
        entries_[count_++] = entry;
        entry = nullptr;
        hr = S_OK;
      }
    }
    if (entry) {
      CoTaskMemFree(entry->value);
      CoTaskMemFree(entry->name);
      ObjectFree(entry);
    }
  }
  LeaveCriticalSection(&lock_);
  return hr;
}

LPCWSTR ReplacementMap::Find(LPCWSTR name) {
  EnterCriticalSection(&lock_);
  LPCWSTR value = nullptr;
  for (int i = 0; i < count_ && !value; ++i)
    if (WideCompareNoCase(entries_[i]->name, name) == 0) value = entries_[i]->value;
  LeaveCriticalSection(&lock_);
  return value;
}

HRESULT ReplacementMap::Clear() {
  EnterCriticalSection(&lock_);
  for (int i = 0; i < count_; ++i) {
    CoTaskMemFree(entries_[i]->value);
    CoTaskMemFree(entries_[i]->name);
    ObjectFree(entries_[i]);
  }
  count_ = 0;
  LeaveCriticalSection(&lock_);
  return S_OK;
}

// ---- Loading a script resource

void EscapeSingleQuotes(WCHAR* destination, LPCWSTR source) {
  for (; *source; ++source) {
    *destination++ = *source;
    if (*source == kQuote) *destination++ = kQuote;
  }
  *destination = 0;
}

HRESULT RunScriptResource(ReplacementMap& map, LPCWSTR path, WORD resourceId, LPCWSTR typeName,
                          int registerEntries) {
  RegistryScriptParser parser{nullptr, &map};

  HMODULE library = LoadLibraryExW(path, nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (!library) return LastErrorResult();

  HRESULT hr = S_OK;
  const char* bytes = nullptr;
  DWORD size = 0;
  HRSRC resource = FindResourceW(library, MAKEINTRESOURCEW(resourceId), typeName);
  if (!resource) hr = LastErrorResult();
  if (SUCCEEDED(hr)) {
    HGLOBAL loaded = LoadResource(library, resource);
    bytes = loaded ? static_cast<const char*>(LockResource(loaded)) : nullptr;
    size = SizeofResource(library, resource);
    if (!bytes) hr = LastErrorResult();
  }

  if (SUCCEEDED(hr)) {
    std::size_t n = 0;
    while (n < size && bytes[n] != 0) ++n;
    ObjectBuffer<char> text(n + 1);
    ObjectBuffer<WCHAR> wide(n + 1);
    if (!text || !wide) {
      hr = E_OUTOFMEMORY;
    } else {
      std::memcpy(text.Get(), bytes, n);
      text.Get()[n] = 0;
      WCHAR* widened = wide.Get();
      widened[0] = 0;
      // Left as it is when the conversion fails: an empty text changes nothing.
      MultiByteToWideChar(CP_ACP, 0, text.Get(), -1, widened, static_cast<int>(n + 1));
      hr = RunScript(parser, widened, registerEntries);
    }
  }

  FreeLibrary(library);
  return hr;
}

// ---- Expansion

HRESULT ExpandScript(RegistryScriptParser& parser, LPCWSTR text, WCHAR** expanded) {
  *expanded = nullptr;
  const std::size_t length = WideLength(text);
  if (length > SIZE_MAX / (4 * sizeof(WCHAR))) return E_OUTOFMEMORY;
  ExpansionBuffer out(2 * length);
  if (!out) return E_OUTOFMEMORY;

  HRESULT hr = S_OK;
  parser.position = text;
  while (*parser.position != 0 && SUCCEEDED(hr)) {
    LPCWSTR at = parser.position;
    if (*at != kPercent) {
      if (!out.Append(*at)) hr = E_OUTOFMEMORY;
      parser.position = at + 1;
      continue;
    }
    if (at[1] == kPercent) {
      if (!out.Append(kPercent)) hr = E_OUTOFMEMORY;
      parser.position = at + 2;
      continue;
    }

    LPCWSTR name = at + 1;
    LPCWSTR end = name;
    while (*end != 0 && *end != kPercent) ++end;
    if (*end == 0) {
      hr = DISP_E_EXCEPTION;
      break;
    }
    const std::size_t nameLength = static_cast<std::size_t>(end - name);
    if (nameLength > kPlaceholderNameLimit) {
      hr = E_FAIL;
      break;
    }
    WCHAR key[kPlaceholderNameLimit + 1];
    std::memcpy(key, name, nameLength * sizeof(WCHAR));
    key[nameLength] = 0;
    LPCWSTR value = parser.replacements ? parser.replacements->Find(key) : nullptr;
    if (!value) {
      hr = DISP_E_EXCEPTION;
      break;
    }
    for (; *value && SUCCEEDED(hr); ++value)
      if (!out.Append(*value)) hr = E_OUTOFMEMORY;
    parser.position = end + 1;
  }

  if (SUCCEEDED(hr) && !out.Append(0)) hr = E_OUTOFMEMORY;
  if (SUCCEEDED(hr)) *expanded = out.Release();
  return hr;
}

// ---- Runs

namespace {

// Leaves "line N of the registry script, at 'TOKEN'" in the thread's error
// information, for a caller that wants more than the HRESULT. An empty token
// at the end of the text means more was needed. Best effort: without memory
// the caller gets the HRESULT alone.
// The line is the one where the token starts: when it was read up to
// position (readUpTo), its own line feeds lie between its start and there.
void DescribeFailure(LPCWSTR text, LPCWSTR position, LPCWSTR token, bool readUpTo) {
  constexpr std::size_t kShownToken = 48;
  WCHAR description[160];
  std::size_t n = 0;
  auto append = [&](LPCWSTR part) {
    for (; *part && n + 1 < sizeof description / sizeof *description; ++part) description[n++] = *part;
  };
  unsigned long line = 1;
  for (LPCWSTR p = text; p < position && *p; ++p) line += *p == u'\n';
  if (readUpTo)
    for (LPCWSTR p = token; *p; ++p) line -= *p == u'\n';
  WCHAR digits[12];
  std::size_t d = sizeof digits / sizeof *digits;
  digits[--d] = 0;
  do digits[--d] = static_cast<WCHAR>(u'0' + line % 10); while ((line /= 10) != 0);

  append(u"line ");
  append(digits + d);
  append(u" of the registry script, ");
  if (*token == 0 && *position == 0) {
    append(u"where it ends too early");
  } else {
    WCHAR shown[kShownToken + 4];
    std::size_t k = 0;
    for (; token[k] && k < kShownToken; ++k) shown[k] = token[k] < u' ' ? u'?' : token[k];
    if (token[k]) shown[k++] = u'\u2026';
    shown[k] = 0;
    append(u"at '");
    append(shown);
    append(u"'");
  }
  description[n] = 0;

  ICreateErrorInfo* record = nullptr;
  if (FAILED(CreateErrorInfo(&record))) return;
  IErrorInfo* info = nullptr;
  if (SUCCEEDED(record->SetDescription(description)) &&
      SUCCEEDED(record->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info)))) {
    SetErrorInfo(0, info);
    info->Release();
  }
  record->Release();
}

// The root sections of an expanded text. In register mode each section is a
// transaction of its own, undone whole when it fails.
HRESULT RunSections(RegistryScriptParser& parser, WCHAR* token, BOOL registerEntries) {
  HRESULT hr = S_OK;
  for (;;) {
    if (FAILED(hr = ReadToken(parser.position, token))) return hr;
    const HKEY root = LookupRootKey(token);
    if (root == 0) return DISP_E_EXCEPTION;
    if (FAILED(hr = ReadToken(parser.position, token))) return hr;
    if (token[0] != u'{') return DISP_E_EXCEPTION;

    if (registerEntries) {
      const LONG begun = RegBeginTransaction();
      if (begun != ERROR_SUCCESS) return HRESULT_FROM_WIN32(begun);
      hr = ApplyBlock(parser.position, token, root, true, false);
      // A failed section leaves the registry as it was before the section.
      const LONG ended = RegEndTransaction(SUCCEEDED(hr));
      if (SUCCEEDED(hr) && ended != ERROR_SUCCESS) hr = HRESULT_FROM_WIN32(ended);
    } else {
      hr = ApplyBlock(parser.position, token, root, false, false);
    }
    if (FAILED(hr)) return hr;

    SkipWhitespace(parser.position);
    if (*parser.position == 0) return hr;
  }
}

}  // namespace

HRESULT RunScript(RegistryScriptParser& parser, LPCWSTR text, BOOL registerEntries) {
  ObjectBuffer<WCHAR> tokenBlock(kTokenCapacity);
  if (!tokenBlock) return E_FAIL;
  WCHAR* token = tokenBlock.Get();
  token[0] = 0;

  TaskText expanded;
  HRESULT hr = ExpandScript(parser, text, &expanded.text);
  if (FAILED(hr)) {
    // The placeholder that could not be filled in: from its '%' to the next.
    if (hr != E_OUTOFMEMORY) {
      WCHAR name[kPlaceholderNameLimit + 3];
      std::size_t n = 0;
      for (LPCWSTR p = parser.position; *p && n < kPlaceholderNameLimit + 2; ++p) {
        name[n++] = *p;
        if (*p == kPercent && p != parser.position) break;
      }
      name[n] = 0;
      DescribeFailure(text, parser.position, name, false);
    }
    return hr;
  }
  parser.position = expanded.text;
  if (*parser.position == 0) return S_OK;

  // The whole run is one transaction: other processes see it whole, and it
  // reaches storage once.
  const LONG begun = RegBeginTransaction();
  if (begun != ERROR_SUCCESS) return HRESULT_FROM_WIN32(begun);
  hr = RunSections(parser, token, registerEntries);
  if (FAILED(hr) && hr != E_OUTOFMEMORY) DescribeFailure(expanded.text, parser.position, token, true);
  // Sections that succeeded before a failure stay.
  const LONG ended = RegEndTransaction(TRUE);
  if (SUCCEEDED(hr) && ended != ERROR_SUCCESS) hr = HRESULT_FROM_WIN32(ended);
  return hr;
}

// The ".reg" text format: names, strings and value data as text, and the
// lines of a file. Sections of this file: keys and roots; escapes (text that
// UTF-8 cannot carry); writing a value line; reading section and value lines;
// reading logical lines.
#include "reg_text.h"

#include <cctype>
#include <cstring>

#include "wide.h"

namespace quibhost::regtext {

namespace {

bool EqualNoCase(const std::string& a, const char* b) {
  if (a.size() != std::strlen(b)) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// ---- Escapes
//
// Units that UTF-8 cannot carry or that would break a line (C0 controls, DEL,
// unpaired surrogates) are escaped: inside a quoted string as \uHHHH, in a key
// path (where '\' separates names) as %HHHH, with '%' itself written %0025.

bool NeedsEscape(char16_t c) { return c < 0x20 || c == 0x7F; }
bool IsHigh(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLow(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

std::string Hex4(char16_t c) {
  char text[5];
  std::snprintf(text, sizeof text, "%04X", static_cast<unsigned>(c));
  return text;
}

unsigned HexDigit(char c) {
  return static_cast<unsigned>(std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(c) - 'a' + 10);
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

bool ParseHex4(const std::string& text, std::size_t at, char16_t* unit) {
  if (at + 4 > text.size()) return false;
  unsigned value = 0;
  for (std::size_t i = at; i < at + 4; ++i) {
    if (!std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
    value = value * 16 + HexDigit(text[i]);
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

// ---- Writing a value line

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

// ---- Reading value data

bool ParseHex(const std::string& text, std::vector<BYTE>* data) {
  data->clear();
  int digits = 0;
  unsigned byte = 0;
  for (char c : text) {
    if (std::isxdigit(static_cast<unsigned char>(c))) {
      if (++digits > 2) return false;
      byte = byte * 16 + HexDigit(c);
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

std::string ParseString(const std::string& data, ValueChange* change) {
  std::u16string text;
  std::size_t p = 0;
  if (!ParseQuoted(data, p, &text)) return "unterminated string value";
  if (p != data.size()) return "text after the string value's closing quote";
  change->type = REG_SZ;
  const auto* bytes = reinterpret_cast<const BYTE*>(text.c_str());
  change->data.assign(bytes, bytes + (text.size() + 1) * sizeof(WCHAR));
  return {};
}

std::string ParseDword(const std::string& digits, ValueChange* change) {
  DWORD v = 0;
  if (!ParseHexNumber(digits, &v)) return "dword: needs one to eight hexadecimal digits";
  change->type = REG_DWORD;
  const auto* bytes = reinterpret_cast<const BYTE*>(&v);
  change->data.assign(bytes, bytes + 4);
  return {};
}

// hex:bb,bb or hex(N):bb,bb.
std::string ParseHexData(const std::string& data, ValueChange* change) {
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
  if (!ParseHex(data.substr(colon + 1), &change->data)) return "bad hexadecimal bytes (expected bb,bb,...)";
  change->type = type;
  return {};
}

}  // namespace

// ---- Keys and roots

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

std::string PathName(const std::u16string& name) {
  return Encode(name, [](char16_t c, bool lone) -> std::string {
    if (lone || c == u'%' || NeedsEscape(c)) return "%" + Hex4(c);
    return {};
  });
}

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

// ---- Lines

std::string ValueLine(const std::u16string& name, DWORD type, const std::vector<BYTE>& data) {
  std::string out = name.empty() ? std::string("@") : Quote(name);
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
  return out;
}

std::string ParseValueLine(const std::string& line, ValueChange* change) {
  std::size_t pos = 0;
  change->name.clear();
  change->remove = false;
  change->data.clear();
  if (line[0] == '@') {
    pos = 1;
  } else if (!ParseQuoted(line, pos, &change->name)) {
    return "a value name must be @ or a quoted string";
  }
  if (pos >= line.size() || line[pos] != '=') return "'=' expected after the value name";
  const std::string data = line.substr(pos + 1);
  if (data == "-") {
    change->remove = true;
    return {};
  }
  if (!data.empty() && data[0] == '"') return ParseString(data, change);
  if (data.rfind("dword:", 0) == 0) return ParseDword(data.substr(6), change);
  if (data.rfind("hex", 0) == 0) return ParseHexData(data, change);
  return "unknown value type (expected \"text\", dword:, hex: or -)";
}

std::string ParseSectionLine(const std::string& line, Section* section) {
  if (line.back() != ']') return "a section ends with ']'";
  section->remove = line.size() > 1 && line[1] == '-';
  section->name = line.substr(section->remove ? 2 : 1, line.size() - (section->remove ? 3 : 2));
  return {};
}

LineReader::Result LineReader::Next(std::string* line, std::size_t* number) {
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

}  // namespace quibhost::regtext

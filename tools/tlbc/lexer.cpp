// The lexer: identifiers, numbers (digits, dots, letters and dashes, so that
// GUIDs and versions are single tokens), strings, punctuation, comments. One
// token is read at a time, its first character's class choosing how.
#include "lexer.h"

#include <array>
#include <cstdio>

namespace tlbc {
namespace {

// Character classes, as bits: a character may be in more than one.
enum : unsigned char {
  kSpace = 1,
  kIdentStart = 2,  // letters and '_'
  kDigit = 4,
  kPunct = 8,       // a token of its own
  kWordDash = 16,   // continues a word: GUIDs are read as one token
  kNumberDot = 32,  // continues a number: versions are read as one token
};

constexpr std::array<unsigned char, 256> MakeClasses() {
  std::array<unsigned char, 256> c{};
  for (unsigned char ch : {' ', '\t', '\r', '\n', '\f'}) c[ch] = kSpace;
  for (int ch = 'a'; ch <= 'z'; ++ch) c[ch] = kIdentStart;
  for (int ch = 'A'; ch <= 'Z'; ++ch) c[ch] = kIdentStart;
  c['_'] = kIdentStart;
  for (int ch = '0'; ch <= '9'; ++ch) c[ch] = kDigit;
  for (unsigned char ch : {'[', ']', '(', ')', '{', '}', ';', ',', ':', '*', '='}) c[ch] = kPunct;
  c['-'] = kWordDash;
  c['.'] = kNumberDot;
  return c;
}
constexpr std::array<unsigned char, 256> kClasses = MakeClasses();

unsigned ClassOf(char c) { return kClasses[static_cast<unsigned char>(c)]; }

// The length of the well-formed UTF-8 sequence at s[i], or 0: no overlong
// forms (so no hidden NUL), no surrogates, nothing above U+10FFFF.
std::size_t Utf8Length(const std::string& s, std::size_t i) {
  auto byte = [&](std::size_t k) { return k < s.size() ? static_cast<unsigned char>(s[k]) : 0u; };
  const unsigned lead = byte(i);
  std::size_t n;
  unsigned low = 0x80, high = 0xBF;  // the range of the second byte
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) n = 2;
  else if (lead >= 0xE0 && lead <= 0xEF) n = 3, low = lead == 0xE0 ? 0xA0 : 0x80, high = lead == 0xED ? 0x9F : 0xBF;
  else if (lead >= 0xF0 && lead <= 0xF4) n = 4, low = lead == 0xF0 ? 0x90 : 0x80, high = lead == 0xF4 ? 0x8F : 0xBF;
  else return 0;
  if (byte(i + 1) < low || byte(i + 1) > high) return 0;
  for (std::size_t k = 2; k < n; ++k)
    if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
  return n;
}

class Lexer {
 public:
  explicit Lexer(const std::string& source) : s_(source) {}

  // Reads the next token into t (Token::End at the end of the source); on a
  // lexical error fills error and errorAt and gives false.
  bool ReadToken(Token& t) {
    if (!SkipSpaceAndComments()) return false;
    t = Token{};
    t.at = at_;
    if (i_ >= s_.size()) return true;
    const unsigned c = ClassOf(s_[i_]);
    if (c & kDigit) return Word(t, kIdentStart | kDigit | kWordDash | kNumberDot);
    if (c & kIdentStart) return Word(t, kIdentStart | kDigit | kWordDash);
    if (s_[i_] == '"') return String(t);
    if (c & kPunct) {
      t.kind = Token::Punct;
      t.text = std::string(1, s_[i_]);
      Advance(1);
      return true;
    }
    return Unexpected();
  }

  // The last lexical error and where it is.
  std::string error;
  Location errorAt;

 private:
  bool At(const char* two) const { return i_ + 1 < s_.size() && s_[i_] == two[0] && s_[i_ + 1] == two[1]; }

  void Advance(std::size_t n) {
    for (std::size_t k = 0; k < n && i_ < s_.size(); ++k, ++i_) {
      if (s_[i_] == '\n') {
        ++at_.line;
        at_.column = 1;
      } else {
        ++at_.column;
      }
    }
  }

  bool Fail(const std::string& message, Location where) {
    error = message;
    errorAt = where;
    return false;
  }

  bool SkipSpaceAndComments() {
    while (i_ < s_.size()) {
      if (ClassOf(s_[i_]) & kSpace) {
        Advance(1);
      } else if (At("//")) {
        while (i_ < s_.size() && s_[i_] != '\n') Advance(1);
      } else if (At("/*")) {
        const Location start = at_;
        Advance(2);
        while (i_ < s_.size() && !At("*/")) Advance(1);
        if (i_ >= s_.size()) return Fail("unterminated comment", start);
        Advance(2);
      } else {
        break;
      }
    }
    return true;
  }

  // A run of characters of the classes given. A word holding a dash is a
  // number (a GUID's hex groups); identifiers never hold one.
  bool Word(Token& t, unsigned classes) {
    std::size_t j = i_;
    while (j < s_.size() && (ClassOf(s_[j]) & classes)) ++j;
    t.text = s_.substr(i_, j - i_);
    t.kind = (classes & kNumberDot) || t.text.find('-') != std::string::npos ? Token::Number : Token::Identifier;
    Advance(j - i_);
    return true;
  }

  // A string in double quotes; \" and \\ are its only escapes.
  bool String(Token& t) {
    Advance(1);
    while (true) {
      if (i_ >= s_.size() || s_[i_] == '\n') return Fail("unterminated string", t.at);
      const char c = s_[i_];
      if (c == '"') break;
      // A type library's strings end at their first NUL.
      if (c == '\0') return Fail("a NUL character in a string", at_);
      if (c == '\\' && i_ + 1 < s_.size()) {
        const char e = s_[i_ + 1];
        if (e != '"' && e != '\\') return Fail(std::string("unknown escape '\\") + e + "' in string", at_);
        t.text.push_back(e);
        Advance(2);
        continue;
      }
      const std::size_t n = Utf8Length(s_, i_);
      if (n == 0) return Fail("a string that is not valid UTF-8", at_);
      t.text.append(s_, i_, n);
      Advance(n);
    }
    Advance(1);
    t.kind = Token::String;
    return true;
  }

  bool Unexpected() {
    const auto byte = static_cast<unsigned char>(s_[i_]);
    if (byte < 0x20 || byte == 0x7F) {
      char code[8];
      std::snprintf(code, sizeof code, "0x%02X", byte);
      return Fail(std::string("unexpected character ") + code, at_);
    }
    return Fail(std::string("unexpected character '") + s_[i_] + "'", at_);
  }

  const std::string& s_;
  std::size_t i_ = 0;
  Location at_;
};

}  // namespace

bool Tokenize(const std::string& source, std::vector<Token>& out, std::string& error, Location& errorAt) {
  Lexer lexer(source);
  do {
    Token t;
    if (!lexer.ReadToken(t)) {
      error = lexer.error;
      errorAt = lexer.errorAt;
      return false;
    }
    out.push_back(std::move(t));
  } while (out.back().kind != Token::End);
  return true;
}

}  // namespace tlbc

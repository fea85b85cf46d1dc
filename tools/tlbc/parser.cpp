// The parser. The accepted language: library, importlib, interface (plain or
// dual), dispinterface and coclass; the attributes uuid, version, helpstring,
// dual, oleautomation, object, pointer_default, default, source, id, propget,
// propput, in, out, retval; the types of tlbformat::kTypeNames and pointers to
// them. IUnknown and IDispatch come from importlib("stdole2.tlb").
#include "parser.h"

#include <cstdint>
#include <map>
#include <optional>

#include "quiboleaut/typelib_format.h"

namespace tlbc {
namespace {

using namespace tlbformat;

// One parsed attribute: its name, its raw argument tokens in order, and where it starts, for
// messages.
struct Attr {
  std::string name;
  std::vector<Token> args;
  Location at;
};

// Accumulates n hex digits of s from position from; the caller keeps the range inside s. Any other
// character gives false.
bool ParseHex(const std::string& s, std::size_t from, std::size_t n, std::uint64_t& out) {
  out = 0;
  for (std::size_t i = from; i < from + n; ++i) {
    char c = s[i];
    int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (d < 0) return false;
    out = out * 16 + static_cast<unsigned>(d);
  }
  return true;
}

// Expects the 8-4-4-4-12 form, 36 characters with dashes at 8, 13, 18 and 23. The fourth group's
// two bytes fill Data4[0..1] and the last twelve digits fill Data4[2..7]. The lexer reads such a
// text as one Number token because of its dashes.
std::optional<GUID> ParseGuid(const std::string& s) {
  if (s.size() != 36 || s[8] != '-' || s[13] != '-' || s[18] != '-' || s[23] != '-') return std::nullopt;
  GUID g;
  std::uint64_t v;
  if (!ParseHex(s, 0, 8, v)) return std::nullopt;
  g.Data1 = static_cast<std::uint32_t>(v);
  if (!ParseHex(s, 9, 4, v)) return std::nullopt;
  g.Data2 = static_cast<std::uint16_t>(v);
  if (!ParseHex(s, 14, 4, v)) return std::nullopt;
  g.Data3 = static_cast<std::uint16_t>(v);
  for (int i = 0; i < 2; ++i) {
    if (!ParseHex(s, 19 + 2 * i, 2, v)) return std::nullopt;
    g.Data4[i] = static_cast<std::uint8_t>(v);
  }
  for (int i = 0; i < 6; ++i) {
    if (!ParseHex(s, 24 + 2 * i, 2, v)) return std::nullopt;
    g.Data4[2 + i] = static_cast<std::uint8_t>(v);
  }
  return g;
}

// Walks the token vector with one cursor, filling the library and two name-keyed maps. Every error
// throws Failure at the first fault found. The vector must end with a Token::End, as Tokenize
// leaves it.
class Parser {
 public:
  explicit Parser(std::vector<Token> tokens) : t_(std::move(tokens)) {}

  // Stray semicolons are skipped. Attributes are read before the keyword they belong to.
  // Declarations outside the library still land in the maps, but not in library.members.
  void File() {
    while (Peek().kind != Token::End) {
      if (IsPunct(";")) {
        Next();
        continue;
      }
      std::vector<Attr> attrs = Attributes();
      const Token& k = Peek();
      if (IsWord("library")) {
        Library(attrs);
      } else if (IsWord("interface")) {
        InterfaceDecl(attrs, false, nullptr);
      } else if (IsWord("dispinterface")) {
        InterfaceDecl(attrs, true, nullptr);
      } else if (IsWord("coclass")) {
        CoclassDecl(attrs, nullptr);
      } else {
        Fail("expected 'library', 'interface', 'dispinterface' or 'coclass'", k.at);
      }
    }
  }

  // Moves the results out, so it is meant to be called once, after File.
  Declarations Take() { return {std::move(library), std::move(interfaces), std::move(coclasses)}; }

 private:
  LibraryDecl library;
  std::map<std::string, Interface> interfaces;
  std::map<std::string, Coclass> coclasses;

  [[noreturn]] static void Fail(const std::string& message, Location at) { throw Failure{message, at}; }

  const Token& Peek() const { return t_[pos_]; }
  const Token& Next() {
    const Token& t = t_[pos_];
    // The cursor never passes the End token, so Peek stays valid however often the end is reached.
    if (t.kind != Token::End) ++pos_;
    return t;
  }
  bool IsPunct(const char* p) const { return Peek().kind == Token::Punct && Peek().text == p; }
  bool IsWord(const char* w) const { return Peek().kind == Token::Identifier && Peek().text == w; }
  static std::string Describe(const Token& t) {
    switch (t.kind) {
      case Token::End: return "end of file";
      case Token::String: return "string \"" + t.text + "\"";
      default: return "'" + t.text + "'";
    }
  }
  void Expect(const char* p) {
    if (!IsPunct(p)) Fail(std::string("expected '") + p + "' but found " + Describe(Peek()), Peek().at);
    Next();
  }
  const Token& Identifier(const char* what) {
    if (Peek().kind != Token::Identifier) Fail(std::string("expected ") + what + " but found " + Describe(Peek()), Peek().at);
    return Next();
  }
  // A name the library will hold: at most kMaxNameLength characters.
  const Token& DeclaredName(const char* what) {
    const Token& t = Identifier(what);
    if (t.text.size() > kMaxNameLength)
      Fail("name '" + t.text.substr(0, 16) + "...' is longer than " + std::to_string(kMaxNameLength) + " characters",
           t.at);
    return t;
  }
  void OptionalSemicolon() {
    if (IsPunct(";")) Next();
  }

  // Gives an empty list when no '[' follows. Arguments are any tokens up to ')', with commas
  // between them optional and dropped, so "x(a b)" yields two arguments. "[]" fails, because a
  // name is required.
  std::vector<Attr> Attributes() {
    std::vector<Attr> attrs;
    if (!IsPunct("[")) return attrs;
    Next();
    while (true) {
      const Token& name = Identifier("an attribute");
      Attr a{name.text, {}, name.at};
      if (IsPunct("(")) {
        Next();
        while (!IsPunct(")")) {
          if (Peek().kind == Token::End) Fail("unterminated attribute arguments", a.at);
          a.args.push_back(Next());
          if (IsPunct(",")) Next();
        }
        Next();
      }
      attrs.push_back(std::move(a));
      if (IsPunct(",")) {
        Next();
        continue;
      }
      Expect("]");
      return attrs;
    }
  }

  static const Token& OneArg(const Attr& a, Token::Kind kind, const char* what) {
    // A String also passes where a Number is wanted, so uuid("...") and version("1.0") in quotes
    // are accepted.
    if (a.args.size() != 1 || (a.args[0].kind != kind && !(kind == Token::Number && a.args[0].kind == Token::String)))
      Fail("attribute '" + a.name + "' takes " + what, a.at);
    return a.args[0];
  }
  static void NoArgs(const Attr& a) {
    if (!a.args.empty()) Fail("attribute '" + a.name + "' takes no arguments", a.at);
  }

  // Applies the attributes every declaration may carry; returns false for others.
  static bool CommonAttr(const Attr& a, Common& c) {
    if (a.name == "uuid") {
      const Token& t = OneArg(a, Token::Number, "a GUID");
      auto g = ParseGuid(t.text);
      if (!g) Fail("malformed GUID '" + t.text + "'", t.at);
      c.guid = g;
    } else if (a.name == "helpstring") {
      c.help = OneArg(a, Token::String, "a string").text;
    } else if (a.name == "version") {
      // "1.2" gives major 1 and minor 2. "3" gives minor 0. "1.2.3" fails, because its minor part
      // "2.3" holds a dot.
      const Token& t = OneArg(a, Token::Number, "a version");
      std::size_t dot = t.text.find('.');
      std::string major = t.text.substr(0, dot), minor = dot == std::string::npos ? "0" : t.text.substr(dot + 1);
      auto number = [&](const std::string& s) {
        // The five-digit cap keeps stoul within range before the 0xFFFF check. "65536" passes the
        // cap and fails on the value.
        if (s.empty() || s.size() > 5 || s.find_first_not_of("0123456789") != std::string::npos ||
            std::stoul(s) > 0xFFFF)
          Fail("malformed version '" + t.text + "'", t.at);
        return static_cast<std::uint16_t>(std::stoul(s));
      };
      c.major = number(major);
      c.minor = number(minor);
    } else {
      return false;
    }
    return true;
  }

  static void NotApplicable(const Attr& a, const char* where) {
    Fail("attribute '" + a.name + "' does not apply to " + where, a.at);
  }

  void Library(const std::vector<Attr>& attrs) {
    // Consumes the 'library' keyword. The attributes are applied before the uuid check, since uuid
    // is one of them.
    Location at = Next().at;
    if (library.present) Fail("a second library", at);
    library.present = true;
    for (const Attr& a : attrs)
      if (!CommonAttr(a, library)) NotApplicable(a, "a library");
    const Token& name = DeclaredName("the library's name");
    library.name = name.text;
    library.at = name.at;
    if (!library.guid) Fail("library '" + library.name + "' needs a uuid", name.at);
    Expect("{");
    while (!IsPunct("}")) {
      if (Peek().kind == Token::End) Fail("unterminated library", at);
      if (IsPunct(";")) {
        Next();
        continue;
      }
      // importlib must be complete with parentheses, a quoted name and its semicolon. The file
      // names are only recorded here.
      if (IsWord("importlib")) {
        Next();
        Expect("(");
        if (Peek().kind != Token::String) Fail("importlib takes a file name in quotes", Peek().at);
        const Token& file = Next();
        library.imports.push_back({file.text, file.at});
        Expect(")");
        Expect(";");
        continue;
      }
      std::vector<Attr> inner = Attributes();
      std::string member;
      Location memberAt = Peek().at;
      if (IsWord("interface")) {
        member = InterfaceDecl(inner, false, &memberAt);
      } else if (IsWord("dispinterface")) {
        member = InterfaceDecl(inner, true, &memberAt);
      } else if (IsWord("coclass")) {
        member = CoclassDecl(inner, &memberAt);
      } else {
        Fail("expected 'importlib', 'interface', 'dispinterface' or 'coclass' but found " + Describe(Peek()), Peek().at);
      }
      // Members are kept in source order, including references to interfaces declared outside the
      // library.
      library.members.push_back({member, memberAt});
    }
    Next();
    OptionalSemicolon();
  }

  // Returns the declared (or referenced) name.
  std::string InterfaceDecl(const std::vector<Attr>& attrs, bool dispinterface, Location* nameAt) {
    Next();
    const Token& name = DeclaredName("the interface's name");
    if (nameAt) *nameAt = name.at;
    // A reference has no attributes and no body. It is not checked against the maps, and it passes
    // the duplicate test below.
    if (IsPunct(";")) {  // a reference to an interface declared elsewhere
      if (!attrs.empty()) Fail("attributes on a reference to '" + name.text + "'", attrs[0].at);
      Next();
      return name.text;
    }
    // Interfaces and coclasses share one namespace, so an interface and a coclass cannot have the
    // same name.
    if (interfaces.count(name.text) || coclasses.count(name.text)) Fail("'" + name.text + "' is declared twice", name.at);
    Interface i;
    i.name = name.text;
    i.at = name.at;
    i.dispinterface = dispinterface;
    for (const Attr& a : attrs) {
      if (CommonAttr(a, i)) continue;
      // A dispinterface takes only uuid, helpstring and version. "object" is accepted and ignored.
      // pointer_default needs one identifier argument, which is then dropped.
      if (dispinterface) NotApplicable(a, "a dispinterface");
      if (a.name == "dual") NoArgs(a), i.dual = true;
      else if (a.name == "oleautomation") NoArgs(a), i.oleautomation = true;
      else if (a.name == "object") NoArgs(a);
      else if (a.name == "pointer_default") OneArg(a, Token::Identifier, "a pointer kind");
      else NotApplicable(a, "an interface");
    }
    if (!i.guid) Fail("'" + i.name + "' needs a uuid", name.at);
    if (dispinterface) {
      // A dispinterface always gets IDispatch as its base, located at its own name. Its body must
      // open with "methods:". A "properties:" label is allowed only when "methods" follows it at
      // once.
      i.base = "IDispatch";
      i.baseAt = name.at;
      Expect("{");
      if (IsWord("properties")) {
        Next();
        Expect(":");
        if (!IsWord("methods")) Fail("dispinterface properties are not supported", Peek().at);
      }
      if (!IsWord("methods")) Fail("expected 'methods:' but found " + Describe(Peek()), Peek().at);
      Next();
      Expect(":");
    } else {
      if (!IsPunct(":")) Fail("interface '" + i.name + "' needs a base interface", Peek().at);
      Next();
      const Token& base = Identifier("the base interface");
      i.base = base.text;
      i.baseAt = base.at;
      Expect("{");
    }
    while (!IsPunct("}")) {
      if (Peek().kind == Token::End) Fail("unterminated interface '" + i.name + "'", i.at);
      i.methods.push_back(MethodDecl());
    }
    Next();
    OptionalSemicolon();
    // The interface enters the map only after its whole body has parsed.
    interfaces.emplace(i.name, std::move(i));
    return name.text;
  }

  // A type: a base name and pointer levels.
  void Type(std::uint16_t& vt, std::uint16_t& depth, Location& at, bool isReturn) {
    // A leading const is dropped without effect.
    if (IsWord("const")) Next();
    const Token& t = Identifier("a type");
    at = t.at;
    // A name of more words ("unsigned long") goes on while a type's name does.
    std::string name = t.text;
    while (Peek().kind == Token::Identifier && StartsATypeName(name + " ")) name += " " + Next().text;
    const TypeName* type = FindType(name);
    if (!type) Fail("unknown type '" + name + "'", t.at);
    vt = type->vt;
    depth = 0;
    while (IsPunct("*")) Next(), ++depth;
    // Object types must be written with at least one '*', and that star is not counted.
    // "IUnknown*" gives depth 0 and "IUnknown**" gives 1.
    if (type->object) {
      if (depth == 0) Fail("'" + name + "' is passed as a pointer", t.at);
      --depth;
    }
    if (depth > kMaxPointerDepth) Fail("too many pointer levels", t.at);
    if (isReturn) {
      // Only HRESULT or void, without pointers, may be returned.
      if (depth != 0 || (vt != VT_HRESULT && vt != VT_VOID)) Fail("members return HRESULT", t.at);
    } else if (!TypeAllowed(vt, depth, false)) {
      Fail("a parameter cannot be of type '" + name + "'", t.at);
    }
  }

  // A linear scan over kTypeNames comparing each entry's leading characters.
  static bool StartsATypeName(const std::string& prefix) {
    for (const TypeName& t : kTypeNames)
      if (t.name.substr(0, prefix.size()) == prefix) return true;
    return false;
  }

  Method MethodDecl() {
    std::vector<Attr> attrs = Attributes();
    Method m;
    Location typeAt;
    std::uint16_t depth;
    Type(m.returnVt, depth, typeAt, true);
    const Token& name = DeclaredName("the member's name");
    m.name = name.text;
    m.at = name.at;
    for (const Attr& a : attrs) {
      // Attributes are applied after the name is read. stoll with base 0 accepts decimal, 0x hex
      // and leading-0 octal, and must consume the whole text.
      if (a.name == "id") {
        const Token& t = OneArg(a, Token::Number, "a number");
        try {
          std::size_t used = 0;
          long long v = std::stoll(t.text, &used, 0);
          // Values from INT32_MIN to UINT32_MAX are kept. A value such as 0xFFFFFFFF is stored
          // through uint32 as -1. throw 0, like stoll's own exceptions, lands in the catch and
          // becomes the malformed-id error.
          if (used != t.text.size() || v < INT32_MIN || v > UINT32_MAX) throw 0;
          m.id = static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
        } catch (...) {
          Fail("malformed id '" + t.text + "'", t.at);
        }
      } else if (a.name == "propget" || a.name == "propput") {
        NoArgs(a);
        // Whichever of the two comes second fails, even when it repeats the first.
        if (m.invokeKind != INVOKE_FUNC) Fail("a member is either propget or propput", a.at);
        m.invokeKind = a.name == "propget" ? INVOKE_PROPERTYGET : INVOKE_PROPERTYPUT;
      } else if (a.name == "helpstring") {
        m.help = OneArg(a, Token::String, "a string").text;
      } else {
        NotApplicable(a, "a member");
      }
    }
    Expect("(");
    // "(void)" is read as no parameters. Looking at pos_ + 1 stays in bounds, since "void" is not
    // the End token and End follows it.
    if (IsWord("void") && t_[pos_ + 1].kind == Token::Punct && t_[pos_ + 1].text == ")") Next();
    while (!IsPunct(")")) {
      Param p;
      for (const Attr& a : Attributes()) {
        NoArgs(a);
        if (a.name == "in") p.flags |= PARAMFLAG_FIN;
        else if (a.name == "out") p.flags |= PARAMFLAG_FOUT;
        else if (a.name == "retval") p.flags |= PARAMFLAG_FRETVAL;
        else NotApplicable(a, "a parameter");
      }
      Location typeAt2;
      Type(p.vt, p.depth, typeAt2, false);
      const Token& pname = DeclaredName("the parameter's name");
      p.name = pname.text;
      p.at = pname.at;
      if ((p.flags & PARAMFLAG_FOUT) && p.depth == 0) Fail("out parameter '" + p.name + "' must be a pointer", p.at);
      if ((p.flags & PARAMFLAG_FRETVAL) && !(p.flags & PARAMFLAG_FOUT)) Fail("retval parameter '" + p.name + "' must be out", p.at);
      // Parameter names are compared case-insensitively, so "Value" and "value" clash.
      for (const Param& q : m.params)
        if (Lower(q.name) == Lower(p.name)) Fail("parameter '" + p.name + "' is declared twice", p.at);
      m.params.push_back(p);
      // The check comes after the push, so exactly kMaxParams parameters are allowed.
      if (m.params.size() > kMaxParams) Fail("too many parameters", p.at);
      // A trailing comma before ')' is accepted, because the loop test runs again after the comma.
      if (!IsPunct(")")) Expect(",");
    }
    Next();
    Expect(";");
    // Only the last parameter may be retval.
    for (std::size_t k = 0; k + 1 < m.params.size(); ++k)
      if (m.params[k].flags & PARAMFLAG_FRETVAL) Fail("retval must be the last parameter", m.params[k].at);
    bool retval = !m.params.empty() && (m.params.back().flags & PARAMFLAG_FRETVAL);
    // propget must end with an out parameter; a retval one already is out. propput needs at least
    // one parameter, and its last one must not be retval.
    if (m.invokeKind == INVOKE_PROPERTYGET && !retval && (m.params.empty() || !(m.params.back().flags & PARAMFLAG_FOUT)))
      Fail("propget '" + m.name + "' needs an out parameter last", m.at);
    if (m.invokeKind == INVOKE_PROPERTYPUT && (m.params.empty() || retval))
      Fail("propput '" + m.name + "' takes the new value as its last parameter", m.at);
    return m;
  }

  // Unlike interfaces, a coclass has no reference form and always has a body. Its interface names
  // are recorded with the default and source flags and the keyword used, but are not resolved
  // here.
  std::string CoclassDecl(const std::vector<Attr>& attrs, Location* nameAt) {
    Next();
    const Token& name = DeclaredName("the coclass's name");
    if (nameAt) *nameAt = name.at;
    if (interfaces.count(name.text) || coclasses.count(name.text)) Fail("'" + name.text + "' is declared twice", name.at);
    Coclass c;
    c.name = name.text;
    c.at = name.at;
    for (const Attr& a : attrs)
      if (!CommonAttr(a, c)) NotApplicable(a, "a coclass");
    if (!c.guid) Fail("coclass '" + c.name + "' needs a uuid", name.at);
    Expect("{");
    while (!IsPunct("}")) {
      if (Peek().kind == Token::End) Fail("unterminated coclass '" + c.name + "'", c.at);
      CoclassRef r;
      for (const Attr& a : Attributes()) {
        NoArgs(a);
        if (a.name == "default") r.flags |= IMPLTYPEFLAG_FDEFAULT;
        else if (a.name == "source") r.flags |= IMPLTYPEFLAG_FSOURCE;
        else NotApplicable(a, "a coclass member");
      }
      if (IsWord("interface")) r.dispinterface = false;
      else if (IsWord("dispinterface")) r.dispinterface = true;
      else Fail("expected 'interface' or 'dispinterface' but found " + Describe(Peek()), Peek().at);
      Next();
      const Token& ref = Identifier("an interface name");
      r.name = ref.text;
      r.at = ref.at;
      Expect(";");
      c.impls.push_back(r);
    }
    Next();
    OptionalSemicolon();
    coclasses.emplace(c.name, std::move(c));
    return name.text;
  }

  std::vector<Token> t_;
  std::size_t pos_ = 0;
};

}  // namespace

// Parses the whole token stream, or throws Failure at the first error.
Declarations Parse(std::vector<Token> tokens) {
  Parser parser(std::move(tokens));
  parser.File();
  return parser.Take();
}

}  // namespace tlbc

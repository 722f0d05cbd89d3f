// Registry text files: regedit exports ("REGEDIT4", ANSI; "Windows Registry
// Editor Version 5.00", UTF-16LE) and Wine's "system.reg".
//
// Lines of interest:
//   [HKEY_LOCAL_MACHINE\SOFTWARE\tipstrove\Base2004]      regedit key
//   [-HKEY_LOCAL_MACHINE\SOFTWARE\old]                     regedit: delete key
//   [Software\\tipstrove\\Base2004] 1234567890             Wine key (escaped, relative to HKLM, timestamp)
//   #time=1d9c2...  #class="..."  ;comment                 ignored
//   "Cheat"="C:\\Games\\Base\\"    @="default"             strings with \-escapes
//   "Zahl"=dword:0000002a
//   "Data"=hex:01,02,\                                     binary, continued on the next line
//     03,04
//   "Path"=hex(2):43,00,3a,00,00,00                        typed hex (UTF-16LE text; ANSI in REGEDIT4)
//   "Path"=str(2):"%ProgramFiles%\\x"                      Wine: typed string
//   "Gone"=-                                               delete value

#include "platform/registry.h"

#include "platform/text.h"

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <limits.h>
#include <pwd.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

// The file kind named by the header line. It decides whether string data in hex is read as code
// page 1252 or UTF-16LE, how key names are read, and whether keys of other hives are dropped.
enum class Form { Regedit4, Regedit5, Wine };

bool Exists(const std::string& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0;
}

bool IsDir(const std::string& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Compares byte by byte through std::tolower; used for header lines, root names and value
// prefixes.
bool StartsWithNoCase(const std::string& s, const std::string& prefix) {
    if (s.size() < prefix.size()) return false;
    for (size_t k = 0; k < prefix.size(); ++k) {
        if (std::tolower(static_cast<unsigned char>(s[k])) != std::tolower(static_cast<unsigned char>(prefix[k])))
            return false;
    }
    return true;
}

// Folded key path relative to HKLM: no root name, single separators, no
// leading or trailing separator.
std::string NormalizeKey(const std::string& keyPath) {
    std::string p = keyPath;
    for (const char* root : {"HKEY_LOCAL_MACHINE", "HKLM"}) {
        const std::string r = root;
        // The root is removed only before a backslash or the end, so a name beginning HKLMX keeps
        // those letters.
        if (StartsWithNoCase(p, r) && (p.size() == r.size() || p[r.size()] == '\\')) {
            p = p.substr(r.size());
            break;
        }
    }
    std::string out;
    for (char c : p) {
        if (c == '\\') {
            if (!out.empty() && out.back() != '\\') out += '\\';
        } else {
            out += c;
        }
    }
    while (!out.empty() && out.back() == '\\') out.pop_back();
    return FoldCaseUtf8(out);
}

// The default value, written "@" in files, is stored under the empty name.
std::string FoldValueName(const std::string& name) { return name == "@" ? std::string() : FoldCaseUtf8(name); }

// Checks lead and continuation bit patterns and rejects the 2-byte leads below 0xC2; it decides
// whether an unmarked file is read as UTF-8 or as code page 1252.
bool IsValidUtf8(const std::string& s) {
    size_t i = 0;
    while (i < s.size()) {
        const auto b = static_cast<uint8_t>(s[i]);
        // The lead byte gives the length: 0xxxxxxx gives 1, 110xxxxx gives 2, 1110xxxx gives 3 and
        // 11110xxx gives 4; any other lead is invalid.
        int len = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
        if (len == 0 || i + len > s.size() || (len == 2 && b < 0xC2)) return false;
        for (int k = 1; k < len; ++k) {
            if ((static_cast<uint8_t>(s[i + k]) & 0xC0) != 0x80) return false;
        }
        i += len;
    }
    return true;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads a quoted text starting after the opening quote at s[pos]; stops at the
// closing quote (or at an unescaped ']' when closer is ']'). Handles the
// escapes of both regedit (\\ \") and Wine (\n \r \t \a \b \e \f \v, octal
// \ooo, \xhhhh).
bool ReadEscaped(const std::string& s, size_t& pos, char closer, std::string& out) {
    // pos ends just past the closer. Running out of text first returns false, and callers then
    // drop the key or value.
    while (pos < s.size()) {
        const char c = s[pos++];
        if (c == closer) return true;
        // A backslash as the last character is kept as it stands.
        if (c != '\\' || pos >= s.size()) {
            out += c;
            continue;
        }
        const char e = s[pos++];
        switch (e) {
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'a': out += '\a'; break;
            case 'b': out += '\b'; break;
            case 'e': out += '\x1b'; break;
            case 'f': out += '\f'; break;
            case 'v': out += '\v'; break;
            case 'x': {
                char32_t v = 0;
                int n = 0;
                // \x takes up to four hex digits as one code point: \x41 gives "A", and \x263a
                // gives one three-byte UTF-8 character. With no digit, the x stays.
                while (n < 4 && pos < s.size() && HexDigit(s[pos]) >= 0) {
                    v = v * 16 + static_cast<char32_t>(HexDigit(s[pos++]));
                    ++n;
                }
                if (n == 0) out += 'x';
                else AppendUtf8(out, v);
                break;
            }
            default:
                // Octal takes up to three digits, so \101 gives "A"; any other escaped character,
                // such as a backslash, a quote or ']', stands for itself.
                if (e >= '0' && e <= '7') {
                    char32_t v = static_cast<char32_t>(e - '0');
                    int n = 1;
                    while (n < 3 && pos < s.size() && s[pos] >= '0' && s[pos] <= '7') {
                        v = v * 8 + static_cast<char32_t>(s[pos++] - '0');
                        ++n;
                    }
                    AppendUtf8(out, v);
                } else {
                    out += e;
                }
        }
    }
    return false;
}

std::string TrimLeft(const std::string& s) {
    size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    return s.substr(i);
}

std::string TrimRight(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\0')) s.pop_back();
    return s;
}

// Text of string-typed raw data: UTF-16LE, or ANSI in REGEDIT4 files.
std::string DecodeStringData(const std::vector<uint8_t>& data, Form form, bool multi) {
    std::string raw(data.begin(), data.end());
    std::string text = form == Form::Regedit4 ? Cp1252ToUtf8(raw) : Utf16LeToUtf8(raw);
    // A multi-string keeps its inner NULs as item separators and loses only the trailing ones; a
    // single string stops at its first NUL.
    if (multi) {
        // Items are separated by one NUL; the list ends with two.
        while (!text.empty() && text.back() == '\0') text.pop_back();
    } else {
        const size_t z = text.find('\0');
        if (z != std::string::npos) text.resize(z);
    }
    return text;
}

// Turns a type number and raw bytes into a RegValue. Types 1, 2 and 7 decode to text; 4 and 11
// read little-endian integers only at exactly 4 or 8 bytes; anything else keeps just the bytes. In
// every case data keeps the bytes.
RegValue FromRaw(uint32_t rawType, std::vector<uint8_t> data, Form form) {
    RegValue v;
    v.rawType = rawType;
    switch (rawType) {
        case 1:
        case 2:
        case 7:
            v.type = rawType == 1 ? RegValue::String : rawType == 2 ? RegValue::ExpandString : RegValue::MultiString;
            v.text = DecodeStringData(data, form, rawType == 7);
            break;
        case 3:
            v.type = RegValue::Binary;
            break;
        case 4:
            if (data.size() == 4) {
                v.type = RegValue::DWord;
                // Little-endian: bytes 2a,00,00,00 give 42.
                v.dword = data[0] | (data[1] << 8) | (data[2] << 16) | (static_cast<uint32_t>(data[3]) << 24);
            } else {
                v.type = RegValue::Other;
            }
            break;
        case 11:
            if (data.size() == 8) {
                v.type = RegValue::QWord;
                // Built from the highest byte down, so data[0] ends up lowest; dword keeps the low
                // 32 bits.
                for (int k = 7; k >= 0; --k) v.qword = (v.qword << 8) | data[k];
                v.dword = static_cast<uint32_t>(v.qword);
            } else {
                v.type = RegValue::Other;
            }
            break;
        case 0:
            v.type = RegValue::None;
            break;
        default:
            v.type = RegValue::Other;
    }
    v.data = std::move(data);
    return v;
}

// Reads a whole registry text into a MemoryRegistry. Run decodes the bytes and picks the form from
// the first non-blank line. ParseLine then takes each later line in order: values go to the key of
// the last accepted key line, and hex values may consume the lines after them.
class Parser {
public:
    Parser(MemoryRegistry& reg, std::string* error) : reg_(reg), error_(error) {}

    bool Run(const std::string& bytes) {
        std::string text;
        bool hadBom = true;
        // A UTF-16LE byte order mark: the rest is converted to UTF-8. A UTF-8 mark is only
        // stripped, and unmarked bytes count as UTF-8 when valid.
        if (bytes.size() >= 2 && static_cast<uint8_t>(bytes[0]) == 0xFF && static_cast<uint8_t>(bytes[1]) == 0xFE) {
            text = Utf16LeToUtf8(std::string_view(bytes).substr(2));
        } else if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) {
            text = bytes.substr(3);
        } else {
            hadBom = false;
            text = IsValidUtf8(bytes) ? bytes : Cp1252ToUtf8(bytes);
        }
        std::vector<std::string> lines;
        {
            std::string line;
            std::istringstream in(text);
            while (std::getline(in, line)) lines.push_back(TrimRight(line));
        }
        size_t first = 0;
        while (first < lines.size() && TrimLeft(lines[first]).empty()) ++first;
        // A file of blank lines fails, which FromBytes turns into an empty registry.
        if (first == lines.size()) return Fail("empty registry file");
        const std::string header = TrimLeft(lines[first]);
        if (header == "REGEDIT4") {
            form_ = Form::Regedit4;
            if (!hadBom && IsValidUtf8(bytes)) {
                // REGEDIT4 files are ANSI even where the bytes happen to be valid UTF-8.
                lines.clear();
                std::string line;
                // The lines are split again from the raw bytes. Blank lines stay blank, so first
                // still points at the header.
                std::istringstream in(Cp1252ToUtf8(bytes));
                while (std::getline(in, line)) lines.push_back(TrimRight(line));
            }
        } else if (header == "Windows Registry Editor Version 5.00") {
            form_ = Form::Regedit5;
        } else if (StartsWithNoCase(header, "WINE REGISTRY Version")) {
            form_ = Form::Wine;
        } else {
            return Fail("not a registry file: unknown first line");
        }
        lines_ = std::move(lines);
        // line_ is a member so ParseValue can step over continuation lines; this loop's ++line_
        // then moves past them.
        for (line_ = first + 1; line_ < lines_.size(); ++line_) ParseLine(TrimLeft(lines_[line_]));
        return true;
    }

private:
    bool Fail(const std::string& why) {
        if (error_ != nullptr) *error_ = why;
        // Records the reason only when the caller asked for it.
        return false;
    }

    void ParseLine(const std::string& line) {
        if (line.empty() || line[0] == ';' || line[0] == '#') {
            if (form_ == Form::Wine && StartsWithNoCase(line, ";; All keys relative to ")) {
                // Only the machine hive is HKEY_LOCAL_MACHINE.
                const std::string rel = line.substr(24);
                ignoreAll_ = !(rel == "\\\\Machine" || rel == "\\Machine" || rel == "\\\\Machine\\\\");
            }
            return;
        }
        if (ignoreAll_) return;
        if (line[0] == '[') {
            ParseKey(line);
            return;
        }
        // Values before any accepted key line, or after a skipped one, are dropped.
        if (!haveKey_) return;
        ParseValue(line);
    }

    void ParseKey(const std::string& line) {
        // Cleared first, so a malformed or foreign key line keeps later values out of the previous
        // key.
        haveKey_ = false;
        std::string name;
        if (form_ == Form::Wine) {
            size_t pos = 1;
            // Wine names are escaped like strings and end at the first unescaped ']'. They are
            // relative to the hive, so no root check follows.
            if (!ReadEscaped(line, pos, ']', name)) return;
        } else {
            const size_t close = line.rfind(']');
            if (close == std::string::npos) return;
            // regedit names run to the last ']' on the line, so a ']' inside a name is kept.
            name = line.substr(1, close - 1);
        }
        bool remove = false;
        if (!name.empty() && name[0] == '-') {
            remove = true;
            name = name.substr(1);
        }
        if (form_ != Form::Wine) {
            const bool hklm = [&] {
                for (const char* root : {"HKEY_LOCAL_MACHINE", "HKLM"}) {
                    const std::string r = root;
                    if (StartsWithNoCase(name, r) && (name.size() == r.size() || name[r.size()] == '\\')) return true;
                }
                return false;
            }();
            // Values under a key of another hive are dropped too, because haveKey_ stays false.
            if (!hklm) return;  // another hive: not ours
        }
        if (remove) {
            // Deletes the key with everything below it; haveKey_ stays false, so values after it
            // are dropped.
            reg_.DeleteKey(name);
            return;
        }
        // The name keeps its root and spelling; the registry normalizes it on each call.
        key_ = name;
        reg_.CreateKey(key_);
        haveKey_ = true;
    }

    void ParseValue(const std::string& line) {
        std::string name;
        size_t pos;
        // '@' names the default value, so name stays empty.
        if (line[0] == '@') {
            pos = 1;
        } else if (line[0] == '"') {
            pos = 1;
            if (!ReadEscaped(line, pos, '"', name)) return;
        } else {
            return;
        }
        while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
        if (pos >= line.size() || line[pos] != '=') return;
        ++pos;
        while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
        const std::string rest = line.substr(pos);

        // A lone '-' deletes the value instead of setting it.
        if (rest == "-") {
            reg_.DeleteValue(key_, name);
            return;
        }
        if (!rest.empty() && rest[0] == '"') {
            size_t p = 1;
            std::string text;
            if (!ReadEscaped(rest, p, '"', text)) return;
            reg_.SetValue(key_, name, RegValue::MakeString(text));
            return;
        }
        if (StartsWithNoCase(rest, "dword:")) {
            const std::string digits = rest.substr(6);
            // Takes up to eight hex digits: dword:0000002a gives 42, while an empty, longer or
            // non-hex field drops the value.
            if (digits.empty() || digits.size() > 8) return;
            uint32_t v = 0;
            for (char c : digits) {
                const int d = HexDigit(c);
                if (d < 0) return;
                v = v * 16 + static_cast<uint32_t>(d);
            }
            reg_.SetValue(key_, name, RegValue::MakeDWord(v));
            return;
        }
        if (StartsWithNoCase(rest, "str(")) {
            const size_t close = rest.find("):");
            if (close == std::string::npos) return;
            // The type is read in hex, so str(2) stores an expandable string. A type that reads as
            // anything other than 1, 2 or 7 becomes Other, with the text kept as UTF-16LE bytes.
            const uint32_t type = static_cast<uint32_t>(std::strtoul(rest.substr(4, close - 4).c_str(), nullptr, 16));
            size_t p = close + 2;
            if (p >= rest.size() || rest[p] != '"') return;
            ++p;
            std::string text;
            if (!ReadEscaped(rest, p, '"', text)) return;
            RegValue v;
            v.rawType = type;
            v.text = text;
            if (type == 1) v.type = RegValue::String;
            else if (type == 2) v.type = RegValue::ExpandString;
            else if (type == 7) v.type = RegValue::MultiString;
            else {
                v.type = RegValue::Other;
                const std::string u = Utf8ToUtf16Le(text);
                v.data.assign(u.begin(), u.end());
            }
            reg_.SetValue(key_, name, std::move(v));
            return;
        }
        if (StartsWithNoCase(rest, "hex")) {
            // hex with no type is type 3 (Binary); hex(n) reads n in hex, and a type with stray
            // characters drops the value.
            uint32_t type = 3;
            size_t p = 3;
            if (p < rest.size() && rest[p] == '(') {
                const size_t close = rest.find(')', p);
                if (close == std::string::npos) return;
                char* end = nullptr;
                const std::string t = rest.substr(p + 1, close - p - 1);
                type = static_cast<uint32_t>(std::strtoul(t.c_str(), &end, 16));
                if (t.empty() || *end != '\0') return;
                p = close + 1;
            }
            if (p >= rest.size() || rest[p] != ':') return;
            std::string hex = rest.substr(p + 1);
            // Continuation lines: a trailing backslash joins the next line.
            while (!hex.empty() && hex.back() == '\\' && line_ + 1 < lines_.size()) {
                // The backslash goes and the next line is joined with its leading blanks trimmed;
                // joined lines are never parsed on their own.
                hex.pop_back();
                ++line_;
                hex += TrimLeft(lines_[line_]);
            }
            std::vector<uint8_t> data;
            int acc = -1;
            // Bytes are split at commas or blanks and may have one or two digits, so "1,0a, ff"
            // gives 01 0a ff. A group worth more than 0xFF, or a non-hex character, drops the
            // value.
            for (char c : hex) {
                if (c == ',' || c == ' ' || c == '\t') {
                    if (acc >= 0) data.push_back(static_cast<uint8_t>(acc));
                    acc = -1;
                    continue;
                }
                const int d = HexDigit(c);
                if (d < 0) return;  // malformed: the value is left out
                acc = acc < 0 ? d : acc * 16 + d;
                if (acc > 0xFF) return;
            }
            if (acc >= 0) data.push_back(static_cast<uint8_t>(acc));
            reg_.SetValue(key_, name, FromRaw(type, std::move(data), form_));
            return;
        }
    }

    MemoryRegistry& reg_;
    std::string* error_;
    // Set by Run before any line is parsed.
    Form form_ = Form::Regedit5;
    std::vector<std::string> lines_;
    // Index of the line being parsed; ParseValue advances it over continuation lines.
    size_t line_ = 0;
    // The key that values go to; meaningful only while haveKey_ is true.
    std::string key_;
    bool haveKey_ = false;
    // True while a Wine file is inside a hive other than the machine hive.
    bool ignoreAll_ = false;
};

// Tries HOME first, then the password entry; the result is empty when neither gives a folder.
std::string HomeFolder() {
    const char* h = std::getenv("HOME");
    if (h != nullptr && *h != '\0') return h;
    if (passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr) return pw->pw_dir;
    return {};
}

// WINEPREFIX when it names an existing folder, else ~/.wine when present; used for mapping paths,
// not for finding a registry file.
std::optional<std::string> ExistingPrefix() {
    const char* wp = std::getenv("WINEPREFIX");
    if (wp != nullptr && *wp != '\0' && IsDir(wp)) return std::string(wp);
    const std::string home = HomeFolder();
    if (!home.empty() && IsDir(home + "/.wine")) return home + "/.wine";
    return std::nullopt;
}

}  // namespace

RegValue RegValue::MakeString(const std::string& utf8) {
    RegValue v;
    v.type = String;
    v.rawType = 1;
    v.text = utf8;
    return v;
}

RegValue RegValue::MakeExpandString(const std::string& utf8) {
    RegValue v;
    v.type = ExpandString;
    v.rawType = 2;
    v.text = utf8;
    return v;
}

RegValue RegValue::MakeDWord(uint32_t x) {
    RegValue v;
    v.type = DWord;
    v.rawType = 4;
    v.dword = x;
    // data holds the same number little-endian, as FromRaw expects for type 4.
    v.data = {static_cast<uint8_t>(x), static_cast<uint8_t>(x >> 8), static_cast<uint8_t>(x >> 16),
              static_cast<uint8_t>(x >> 24)};
    return v;
}

RegValue RegValue::MakeBinary(std::vector<uint8_t> bytes) {
    RegValue v;
    v.type = Binary;
    v.rawType = 3;
    v.data = std::move(bytes);
    return v;
}

void MemoryRegistry::CreateKey(const std::string& keyPath) {
    // Adds the key and each parent, down to the empty root: software\a\b adds software\a\b,
    // software\a, software and "". try_emplace keeps existing keys and their values.
    std::string k = NormalizeKey(keyPath);
    // Every parent exists too.
    while (true) {
        keys_.try_emplace(k);
        const size_t sep = k.rfind('\\');
        if (k.empty()) break;
        k = sep == std::string::npos ? std::string() : k.substr(0, sep);
    }
}

void MemoryRegistry::SetValue(const std::string& keyPath, const std::string& valueName, RegValue value) {
    CreateKey(keyPath);
    const std::string name = valueName == "@" ? std::string() : valueName;
    // Values are keyed by folded name so lookups ignore case, while the pair keeps the name as
    // given for ValueNames; setting a name again replaces both value and spelling.
    keys_[NormalizeKey(keyPath)].values[FoldValueName(valueName)] = {name, std::move(value)};
}

void MemoryRegistry::SetString(const std::string& keyPath, const std::string& valueName, const std::string& utf8) {
    SetValue(keyPath, valueName, RegValue::MakeString(utf8));
}

void MemoryRegistry::SetDWord(const std::string& keyPath, const std::string& valueName, uint32_t v) {
    SetValue(keyPath, valueName, RegValue::MakeDWord(v));
}

void MemoryRegistry::DeleteValue(const std::string& keyPath, const std::string& valueName) {
    auto it = keys_.find(NormalizeKey(keyPath));
    if (it != keys_.end()) it->second.values.erase(FoldValueName(valueName));
}

void MemoryRegistry::DeleteKey(const std::string& keyPath) {
    const std::string k = NormalizeKey(keyPath);
    // An empty normalized path, the HKLM root itself, clears everything.
    if (k.empty()) {
        keys_.clear();
        return;
    }
    const std::string below = k + "\\";
    for (auto it = keys_.begin(); it != keys_.end();) {
        // Removes the key and every key starting with it plus a backslash, but not a sibling such
        // as softwarex.
        if (it->first == k || it->first.compare(0, below.size(), below) == 0) it = keys_.erase(it);
        else ++it;
    }
}

const MemoryRegistry::Key* MemoryRegistry::Find(const std::string& keyPath) const {
    const std::string k = NormalizeKey(keyPath);
    // A 32-bit program sees the 32-bit view of SOFTWARE on a 64-bit system.
    static const std::string kSoftware = "software\\";
    if (k.compare(0, kSoftware.size(), kSoftware) == 0 &&
        !(k.compare(kSoftware.size(), 11, "wow6432node") == 0 &&
          (k.size() == kSoftware.size() + 11 || k[kSoftware.size() + 11] == '\\'))) {
        auto it = keys_.find(kSoftware + "wow6432node\\" + k.substr(kSoftware.size()));
        if (it != keys_.end()) return &it->second;
    }
    auto it = keys_.find(k);
    return it == keys_.end() ? nullptr : &it->second;
}

std::optional<RegValue> MemoryRegistry::Read(const std::string& keyPath, const std::string& valueName) const {
    const Key* key = Find(keyPath);
    if (key == nullptr) return std::nullopt;
    auto it = key->values.find(FoldValueName(valueName));
    if (it == key->values.end()) return std::nullopt;
    return it->second.second;
}

bool MemoryRegistry::KeyExists(const std::string& keyPath) const { return Find(keyPath) != nullptr; }

std::vector<std::string> MemoryRegistry::ValueNames(const std::string& keyPath) const {
    std::vector<std::string> names;
    if (const Key* key = Find(keyPath)) {
        // Names come in folded order with the spelling from the last SetValue; the default value
        // appears as an empty name.
        for (const auto& [folded, v] : key->values) names.push_back(v.first);
    }
    return names;
}

std::string MemoryRegistry::MapPath(const std::string& windowsPath) const {
    // Without a prefix, or for empty or already absolute paths, the text is returned unchanged.
    if (!prefix_ || windowsPath.empty() || windowsPath[0] == '/') return windowsPath;
    return MapWindowsPathIntoPrefix(windowsPath, *prefix_);
}

std::string MapWindowsPathIntoPrefix(const std::string& windowsPath, const std::string& prefix) {
    // Only drive-letter paths are mapped. With prefix /p/, C:\Games\x becomes the real target of
    // /p/dosdevices/c: plus /Games/x, or /p/drive_c/Games/x when no dosdevices entry exists; other
    // drives without an entry return the input.
    if (windowsPath.size() < 2 || !std::isalpha(static_cast<unsigned char>(windowsPath[0])) || windowsPath[1] != ':')
        return windowsPath;
    const char drive = static_cast<char>(std::tolower(static_cast<unsigned char>(windowsPath[0])));
    std::string rest = windowsPath.substr(2);
    for (char& c : rest) {
        if (c == '\\') c = '/';
    }
    // "C:" and "C:x" get a leading slash, so both are taken from the drive's root.
    if (rest.empty() || rest[0] != '/') rest.insert(rest.begin(), '/');

    std::string pre = prefix;
    while (pre.size() > 1 && pre.back() == '/') pre.pop_back();
    std::string base;
    const std::string dos = pre + "/dosdevices/" + drive + ":";
    if (Exists(dos)) {
        char buf[PATH_MAX];
        // The dosdevices entry is followed to its real folder; if that fails, the entry's own path
        // is used.
        base = realpath(dos.c_str(), buf) != nullptr ? std::string(buf) : dos;
    } else if (drive == 'c' && IsDir(pre + "/drive_c")) {
        base = pre + "/drive_c";
    } else {
        return windowsPath;
    }
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base + rest;
}

std::unique_ptr<Registry> Registry::FromBytes(const std::string& bytes, std::optional<std::string> winePrefix,
                                              std::string* error) {
    // The prefix moves into the registry being filled; on failure the empty replacement takes it
    // back from there.
    auto reg = std::make_unique<MemoryRegistry>(std::move(winePrefix));
    if (error != nullptr) error->clear();
    Parser parser(*reg, error);
    if (!parser.Run(bytes)) {
        // A file we cannot understand is an empty registry.
        return std::make_unique<MemoryRegistry>(reg->WinePrefix());
    }
    return reg;
}

std::unique_ptr<Registry> Registry::FromFile(const std::string& path, std::optional<std::string> winePrefix,
                                             std::string* error) {
    std::ifstream in(path, std::ios::binary);
    // An unreadable file gives an empty registry with the error set, never nullptr.
    if (!in) {
        if (error != nullptr) *error = "cannot read " + path;
        return std::make_unique<MemoryRegistry>(std::move(winePrefix));
    }
    std::ostringstream ss;
    ss << in.rdbuf();
    return FromBytes(ss.str(), std::move(winePrefix), error);
}

// Tries the file named by the registry environment variable first, then $WINEPREFIX/system.reg,
// then ~/.wine/system.reg; otherwise it returns an empty registry with no prefix.
std::unique_ptr<Registry> Registry::FromEnvironment() {
    const char* named = std::getenv("TIPSTROVE_REGISTRY");
    if (named != nullptr && *named != '\0') {
        const std::string file = named;
        // A system.reg inside a prefix maps into that prefix.
        const size_t slash = file.find_last_of('/');
        // A plain file name with no '/' checks the current folder "." as its prefix.
        const std::string dir = slash == std::string::npos ? std::string(".") : file.substr(0, slash);
        std::optional<std::string> prefix;
        if (IsDir(dir + "/dosdevices") || IsDir(dir + "/drive_c")) prefix = dir;
        else prefix = ExistingPrefix();
        return FromFile(file, prefix);
    }
    const char* wp = std::getenv("WINEPREFIX");
    // WINEPREFIX counts here only when it holds a system.reg, and it then also serves as the
    // prefix for mapping paths.
    if (wp != nullptr && *wp != '\0' && Exists(std::string(wp) + "/system.reg"))
        return FromFile(std::string(wp) + "/system.reg", std::string(wp));
    const std::string home = HomeFolder();
    if (!home.empty() && Exists(home + "/.wine/system.reg")) return FromFile(home + "/.wine/system.reg", home + "/.wine");
    return std::make_unique<MemoryRegistry>();
}

}  // namespace platform

// The Windows registry below HKEY_LOCAL_MACHINE, read only.
//
// On Linux the values come from registry text files: a regedit export
// ("REGEDIT4" in the ANSI code page, or "Windows Registry Editor Version
// 5.00" in UTF-16LE with a byte-order mark) or Wine's "system.reg" of a
// prefix. Registry::FromEnvironment() picks the source:
//   1. the file named by the environment variable TIPSTROVE_REGISTRY;
//   2. else $WINEPREFIX/system.reg;
//   3. else ~/.wine/system.reg;
//   4. else an empty registry.
//
// Key paths are relative to HKEY_LOCAL_MACHINE and separated by
// backslashes, e.g. "SOFTWARE\\tipstrove\\Base2004"; a leading
// "HKEY_LOCAL_MACHINE\\" or "HKLM\\" is accepted. Key and value names are
// compared without regard to letter case. The empty value name (or "@")
// is the key's default value. As the program is a 32-bit Windows program,
// "SOFTWARE\\X" reads "SOFTWARE\\Wow6432Node\\X" when that key exists.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

struct RegValue {
    enum Type { String, ExpandString, DWord, Binary, MultiString, QWord, None, Other };
    Type type = String;
    uint32_t rawType = 1;        // the registry's own type number (REG_SZ = 1, ...)
    std::string text;            // String, ExpandString: UTF-8 text; MultiString: items separated by '\0'
    uint32_t dword = 0;          // DWord (also the low half of a QWord)
    uint64_t qword = 0;          // QWord
    std::vector<uint8_t> data;   // Binary, None, Other: the raw bytes

    static RegValue MakeString(const std::string& utf8);
    static RegValue MakeExpandString(const std::string& utf8);
    static RegValue MakeDWord(uint32_t v);
    static RegValue MakeBinary(std::vector<uint8_t> bytes);
    bool IsString() const { return type == String || type == ExpandString; }
};

class Registry {
public:
    virtual ~Registry() = default;

    virtual std::optional<RegValue> Read(const std::string& keyPath, const std::string& valueName) const = 0;
    virtual bool KeyExists(const std::string& keyPath) const = 0;
    // Names of the values of a key, as spelt in the source; empty when the key is missing.
    virtual std::vector<std::string> ValueNames(const std::string& keyPath) const = 0;

    // A path read from the registry made usable for file access here.
    // With a Wine prefix a Windows drive path maps into the prefix
    // ("C:\\Games\\Base\\" -> "<prefix>/drive_c/Games/Base/", through
    // "<prefix>/dosdevices/c:" when that exists); separators become '/',
    // and a trailing separator stays, so that file names can be appended.
    // A Linux path is returned unchanged, and so is everything when there
    // is no prefix.
    virtual std::string MapPath(const std::string& windowsPath) const = 0;

    // The registry of this machine, see the top of this file.
    static std::unique_ptr<Registry> FromEnvironment();
    // A registry file in any of the three forms. winePrefix, when given,
    // is the prefix used by MapPath. A file that cannot be read gives an
    // empty registry (*error, when asked for, tells why).
    static std::unique_ptr<Registry> FromFile(const std::string& path,
                                              std::optional<std::string> winePrefix = std::nullopt,
                                              std::string* error = nullptr);
    // The same from the file's bytes.
    static std::unique_ptr<Registry> FromBytes(const std::string& bytes,
                                               std::optional<std::string> winePrefix = std::nullopt,
                                               std::string* error = nullptr);
};

// A registry held in memory, filled by hand (tests) or by the file parser.
class MemoryRegistry : public Registry {
public:
    MemoryRegistry() = default;
    explicit MemoryRegistry(std::optional<std::string> winePrefix) : prefix_(std::move(winePrefix)) {}

    void SetValue(const std::string& keyPath, const std::string& valueName, RegValue value);
    void SetString(const std::string& keyPath, const std::string& valueName, const std::string& utf8);
    void SetDWord(const std::string& keyPath, const std::string& valueName, uint32_t v);
    void CreateKey(const std::string& keyPath);
    void DeleteValue(const std::string& keyPath, const std::string& valueName);
    // Removes the key with all its sub-keys.
    void DeleteKey(const std::string& keyPath);
    void SetWinePrefix(std::optional<std::string> prefix) { prefix_ = std::move(prefix); }
    const std::optional<std::string>& WinePrefix() const { return prefix_; }

    std::optional<RegValue> Read(const std::string& keyPath, const std::string& valueName) const override;
    bool KeyExists(const std::string& keyPath) const override;
    std::vector<std::string> ValueNames(const std::string& keyPath) const override;
    std::string MapPath(const std::string& windowsPath) const override;

private:
    struct Key {
        // folded value name -> (name as spelt, value)
        std::map<std::string, std::pair<std::string, RegValue>> values;
    };
    const Key* Find(const std::string& keyPath) const;
    std::map<std::string, Key> keys_;  // folded full path -> key
    std::optional<std::string> prefix_;
};

// Maps a Windows drive path into a Wine prefix as MapPath describes.
std::string MapWindowsPathIntoPrefix(const std::string& windowsPath, const std::string& prefix);

}  // namespace platform

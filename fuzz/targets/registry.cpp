// Registry files in their three forms (REGEDIT4, "Windows Registry Editor
// Version 5.00" in UTF-16LE, Wine's system.reg): parsed, and the installed
// bases' keys read as the probe reads them, their paths mapped into a prefix.
#include "platform/registry.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    std::string error;
    const std::unique_ptr<platform::Registry> reg =
        platform::Registry::FromBytes(bytes, std::string("/prefix"), &error);
    if (!reg) return 0;
    static const char* const kBases[] = {"Base2001", "Base2002", "Base20022", "Base2003", "Base2004",
                                         "Base2005", "Base2006", "Base2007", "Base2008", "Base2009"};
    for (const char* base : kBases) {
        const std::string key = std::string("SOFTWARE\\tipstrove\\") + base;
        if (!reg->KeyExists(key)) continue;
        for (const std::string& name : reg->ValueNames(key)) reg->Read(key, name);
        for (const char* value : {"Tabelle", "Pfad", "Cheat", "Zahl", ""}) {
            const std::optional<platform::RegValue> v = reg->Read(key, value);
            if (v && v->IsString()) reg->MapPath(v->text);
        }
    }
    reg->Read("HKLM\\SOFTWARE\\Wow6432Node\\tipstrove\\Base2004", "Pfad");
    return 0;
}

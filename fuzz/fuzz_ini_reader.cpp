// Fuzzes the INI reader: any bytes parse; untouched they come back unchanged; a written key reads
// back as written and its neighbour in the section does not change.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "profiles/IniFile.h"

using vfe::IniFile;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    // The first line, "section|key", names what to read and write.
    const std::string first = input.substr(0, input.find_first_of("\r\n"));
    const size_t bar = first.find('|');
    const std::string section = bar == std::string::npos ? "s" : first.substr(0, bar);
    const std::string key = bar == std::string::npos ? "k" : first.substr(bar + 1);
    const std::string neighbour = key + "_n";

    IniFile ini(input);
    if (ini.Serialize() != input) std::abort();
    const auto before = ini.Find(section, key);
    const auto kept = ini.Find(section, neighbour);
    (void)ini.ReadInteger(section, key, -1);

    // Names that would not make a header or a key line of their own are written but not checked.
    const size_t keyStart = key.find_first_not_of("\t\n\v\f\r\x1A ");
    const bool plainNames = section.find(']') == std::string::npos &&
                            key.find('=') == std::string::npos && keyStart != std::string::npos &&
                            key[keyStart] != ';' && key[keyStart] != '[';
    const std::string value = before ? *before + "x" : std::string(" \"v\" ");
    ini.WriteText(section, key, value);
    const IniFile back(ini.Serialize());
    if (!plainNames) return 0;
    if (back.Find(section, key) != value.substr(0, IniFile::kMaxValueLength)) std::abort();
    if (back.Find(section, neighbour) != kept) std::abort();
    return 0;
}

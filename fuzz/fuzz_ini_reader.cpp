// Fuzzes the store's reading scan and editing pass against the model of the private-profile
// functions for any section and key: the first line, "section|key", names them. The scan reads
// what the model reads, in pieces as the file loop gives them; the pass gives back untouched
// bytes unchanged, and writes the bytes the model's write gives.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "../tests/profiles/IniModel.h"
#include "../tests/profiles/PassHelpers.h"

using namespace vfe;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::string first = input.substr(0, input.find_first_of("\r\n"));
    const size_t bar = first.find('|');
    const std::string section = bar == std::string::npos ? "s" : first.substr(0, bar);
    const std::string key = bar == std::string::npos ? "k" : first.substr(bar + 1);

    const test::IniModel model(input);
    if (model.Bytes() != input) std::abort();
    if (test::EditWrites(input, {}) != input) std::abort();
    const auto before = model.Read(section, key);
    if (test::ScanRead(input, section, key) != before) std::abort();
    if (test::ScanRead(input, section, key, size / 2) != before) std::abort();

    const std::string value = before ? *before + "x" : std::string(" \"v\" ");
    test::IniModel written(input);
    written.Write(section, key, value);
    if (test::EditWrites(input, {{section, key, value}}) != written.Bytes()) std::abort();
    return 0;
}

// vst3-moduleinfo: writes the bundle's Contents/Resources/moduleinfo.json
// from the module's own factory, so the file always says what the library
// answers. Usage: vst3-moduleinfo OUT.json
#include <cstdio>
#include <string>

#include "framework/vst3/adapter.h"

namespace {

// Wraps text in double quotes and puts a backslash before each quote or backslash, so a"b becomes
// "a\"b"; every other character is copied as it is.
std::string quoted(const char* text) {
    std::string out = "\"";
    for (const char* c = text; *c != '\0'; ++c) {
        if (*c == '"' || *c == '\\') out += '\\';
        out += *c;
    }
    return out + "\"";
}

// Writes two uppercase digits per byte, high half first, in byte order; a byte 0x3A gives "3A".
// The unsigned char cast stops a negative char from indexing outside the digit table.
std::string hex(const mpc::vst3::Uid& id) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (const char byte : id.bytes) {
        out += digits[(static_cast<unsigned char>(byte) >> 4) & 0xF];
        out += digits[static_cast<unsigned char>(byte) & 0xF];
    }
    return out;
}

}  // namespace

// Exits with 2 for wrong usage, 1 when the factory yields no class or the file cannot be opened or
// closed, and 0 otherwise.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: vst3-moduleinfo OUT.json\n");
        return 2;
    }
    using namespace mpc::vst3;
    // Uses the same call as the exported GetPluginFactory, so the JSON describes exactly what a
    // host would load.
    IPluginFactory* factory = mpc::vst3Factory(mpc::pluginInfo(), &mpc::createPlugin);
    void* second = nullptr;
    PFactoryInfo about{};
    PClassInfo2 info{};
    // The || chain stops at the first failure, so `second` is only cast once queryInterface has
    // succeeded. Only class 0 is read.
    if (factory == nullptr || factory->getFactoryInfo(&about) != kResultOk ||
        factory->queryInterface(IPluginFactory2::iid.bytes, &second) != kResultOk ||
        static_cast<IPluginFactory2*>(second)->getClassInfo2(0, &info) != kResultOk) {
        std::fprintf(stderr, "vst3-moduleinfo: the factory describes no class\n");
        return 1;
    }
    std::string subCategories;
    // Splits the '|'-separated list into quoted JSON items: "Fx|Delay" gives "Fx", "Delay"; an
    // empty string gives an empty array.
    for (std::string rest = info.subCategories; !rest.empty();) {
        const size_t bar = rest.find('|');
        subCategories += (subCategories.empty() ? "" : ", ") + quoted(rest.substr(0, bar).c_str());
        rest = bar == std::string::npos ? "" : rest.substr(bar + 1);
    }
    FILE* out = std::fopen(argv[1], "w");
    if (out == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    // The CID needs no escaping, being hex digits only; URL and E-Mail are always written empty.
    std::fprintf(out,
                 "{\n"
                 "  \"Name\": %s,\n"
                 "  \"Version\": %s,\n"
                 "  \"Factory Info\": {\n"
                 "    \"Vendor\": %s,\n"
                 "    \"URL\": \"\",\n"
                 "    \"E-Mail\": \"\",\n"
                 "    \"Flags\": {\n"
                 "      \"Unicode\": true,\n"
                 "      \"Classes Discardable\": false,\n"
                 "      \"Component Non Discardable\": false\n"
                 "    }\n"
                 "  },\n"
                 "  \"Compatibility\": [],\n"
                 "  \"Classes\": [\n"
                 "    {\n"
                 "      \"CID\": \"%s\",\n"
                 "      \"Category\": %s,\n"
                 "      \"Name\": %s,\n"
                 "      \"Vendor\": %s,\n"
                 "      \"Version\": %s,\n"
                 "      \"SDKVersion\": %s,\n"
                 "      \"Sub Categories\": [%s],\n"
                 "      \"Class Flags\": %u,\n"
                 "      \"Cardinality\": %d,\n"
                 "      \"Snapshots\": []\n"
                 "    }\n"
                 "  ]\n"
                 "}\n",
                 quoted(info.name).c_str(), quoted(info.version).c_str(),
                 quoted(about.vendor).c_str(), hex(info.cid).c_str(), quoted(info.category).c_str(),
                 quoted(info.name).c_str(), quoted(info.vendor).c_str(),
                 quoted(info.version).c_str(), quoted(info.sdkVersion).c_str(),
                 subCategories.c_str(), info.classFlags, info.cardinality);
    // A failure to flush on close also counts as failure.
    return std::fclose(out) == 0 ? 0 : 1;
}

// Finding VST 2.x plug-ins: the folders hosts search, what each library there
// says it is (asked in a child process per file, so that one that crashes or
// hangs costs only its own entry), and a plug-in named by the user found by
// its name.
#pragma once

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace vst2render {

// The folders searched, in order: each entry of VST_PATH (colon-separated),
// then ~/.vst, ~/.lxvst, /usr/lib/vst, /usr/local/lib/vst, /usr/lib/lxvst.
// A folder that appears twice is kept once.
std::vector<std::string> searchFolders();

// The .so files under each folder and its subfolders, one list per folder,
// sorted; symbolic links to folders are followed, and a file reached twice
// (by a link, or from two folders) is listed the first time only.
std::vector<std::vector<std::string>> libraryFiles(const std::vector<std::string>& folders);

// What one file turned out to be.
struct FoundPlugin {
    std::string path;
    bool loaded = false;
    std::string problem;  // why it did not load, when it did not
    bool crashedOrHung = false;
    std::string name;  // the effect name, else the product string, else the file's stem
    std::string vendor;
    int32_t inputs = 0;
    int32_t outputs = 0;
    intptr_t category = 0;
    int32_t uniqueId = 0;
};

// The category a plug-in reports, in words ("effect", "instrument", "reverb", ...).
std::string categoryName(intptr_t category);

struct ScanOptions {
    int jobs = 1;  // files asked at a time
    // For each file: ZamVerb takes 16 s to load on a busy machine.
    std::chrono::milliseconds limit{30000};
    // Take what the scan cache holds for a file of the same size and time
    // instead of asking it again; either way the cache learns the answers.
    bool reuseCache = false;
};

// Where the answers are kept between runs: $XDG_CACHE_HOME/vst2-render, else
// ~/.cache/vst2-render, one file per architecture; empty when neither is set.
std::string scanCacheFile();

// [main-thread] Asks every file what it is; the results are in the order of `files`.
std::vector<FoundPlugin> scanFiles(const std::vector<std::string>& files,
                                   const ScanOptions& options);

// The plug-in a command names: `text` itself when it names a file or folder
// (or looks like a path; a library that crashes or hangs while it loads, in a
// child process within the limit, is refused with what happened), else the plug-in of that name (in
// any case) or file stem, found in searchFolders() in order, the first folder with a match winning.
// Throws Failure listing the candidates when the name matches more than one plug-in in that folder,
// or none anywhere.
std::string findPlugin(const std::string& text, const ScanOptions& options);

void printPluginList(const std::vector<FoundPlugin>& found, std::ostream& out);
void printPluginListJson(const std::vector<FoundPlugin>& found, std::ostream& out);

}  // namespace vst2render

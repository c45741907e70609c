/*
 * Finds VST 2.x libraries in the search folders and learns what each one is by loading it in a
 * child process, so a plug-in that crashes or hangs on load takes down only the child.
 * searchFolders and libraryFiles produce one file list per folder. scanFiles answers from a
 * per-architecture cache for files whose size and modification time are unchanged, sends the rest
 * through describeInChild and foundFrom, and then rewrites the cache. findPlugin turns a path or a
 * plug-in name into a file, and the print functions show scan results as a table or as JSON.
 */
#include "tools/vst2-render/plugin_scan.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <system_error>
#include <utility>

#include "tools/vst2-render/child_process.h"
#include "tools/vst2-render/failure.h"
#include "tools/vst2-render/pending_file.h"
#include "tools/vst2-render/plugin_file.h"
#include "tools/vst2-render/plugin_info.h"

namespace vst2render {

namespace {

namespace fs = std::filesystem;

// candidateList shows at most this many candidates, then a count of the rest.
constexpr size_t kMostCandidatesShown = 12;

std::string lowerCase(std::string text) {
    // Works byte by byte through unsigned char, since tolower on a negative char is undefined.
    // Non-ASCII bytes compare as they are.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string stemOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = name.rfind('.');
    // A leading dot is no extension: "/a/.hidden" stays ".hidden", while "/a/b.c.so" gives "b.c".
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

bool endsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

using FileKey = std::pair<dev_t, ino_t>;

// stat follows links, so a link and its target share one device-and-inode key. Gives nothing when
// the path cannot be stat'd.
std::optional<FileKey> keyOf(const fs::path& path) {
    struct stat status {};
    if (stat(path.c_str(), &status) != 0) return std::nullopt;
    return FileKey{status.st_dev, status.st_ino};
}

// Subfolders and links to them are followed; a folder reached twice (a link
// loop) is walked once, and a file reached twice is listed once.
void collect(const fs::path& folder, std::set<FileKey>& seenFolders, std::set<FileKey>& seenFiles,
             std::vector<std::string>& files) {
    std::error_code error;
    const auto key = keyOf(folder);
    // A folder that cannot be stat'd, is no folder, or was seen already is skipped.
    if (!key || !fs::is_directory(folder, error) || !seenFolders.insert(*key).second) return;
    std::vector<fs::path> entries;
    // An error while listing ends the listing quietly and keeps the entries read so far.
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        entries.push_back(it->path());
    }
    // Sorted, so the scan order, and with it the list order, does not depend on the order the file
    // system returns.
    std::sort(entries.begin(), entries.end());
    for (const fs::path& path : entries) {
        if (fs::is_directory(path, error)) {
            collect(path, seenFolders, seenFiles, files);
        } else if (fs::is_regular_file(path, error) && path.extension() == ".so") {
            const auto file = keyOf(path);
            if (file && seenFiles.insert(*file).second) files.push_back(path.string());
        }
    }
}

// What the child sends: "ok", then the facts; or "problem" and why.
int describeInChild(const std::string& path, int out) {
    // Runs in the child. A load that throws is reported as a problem line and returns 0; the
    // function returns 1 only when the ok line cannot be written.
    try {
        vsthost::Effect effect = loadPlugin(path);
        std::string name = effect.effectName();
        // A plug-in with no effect name falls back to its product string. If that is empty too,
        // foundFrom keeps the file stem.
        if (name.empty()) name = effect.productString();
        // These seven fields must stay in step with the seven that foundFrom parses.
        return writeAll(out,
                        joinFields(
                            {"ok", name, effect.vendorString(), std::to_string(effect.numInputs()),
                             std::to_string(effect.numOutputs()), std::to_string(effect.category()),
                             std::to_string(effect.uniqueId())}) +
                            "\n")
                   ? 0
                   : 1;
    } catch (const std::exception& error) {
        writeAll(out, joinFields({"problem", error.what()}) + "\n");
        return 0;
    }
}

FoundPlugin foundFrom(const std::string& path, const ChildOutcome& outcome,
                      std::chrono::milliseconds limit) {
    FoundPlugin found;
    found.path = path;
    found.name = stemOf(path);
    // Only the first line of the child's output counts; anything after it is ignored.
    const std::string line = outcome.output.substr(0, outcome.output.find('\n'));
    const std::vector<std::string> fields = splitFields(line);
    if (fields.size() == 7 && fields[0] == "ok") {
        found.loaded = true;
        if (!fields[1].empty()) found.name = fields[1];
        found.vendor = fields[2];
        // Numbers that do not parse become 0 through strtol, not an error.
        found.inputs = static_cast<int32_t>(std::strtol(fields[3].c_str(), nullptr, 10));
        found.outputs = static_cast<int32_t>(std::strtol(fields[4].c_str(), nullptr, 10));
        found.category = static_cast<intptr_t>(std::strtoll(fields[5].c_str(), nullptr, 10));
        found.uniqueId = static_cast<int32_t>(std::strtol(fields[6].c_str(), nullptr, 10));
        return found;
    }
    // A problem line is taken as sent, even if the child then ended badly. Only when there is no
    // such line does the way the child ended decide the message.
    if (fields.size() == 2 && fields[0] == "problem") {
        found.problem = fields[1];
        // The loader's message starts with the path, which the list shows anyway.
        for (const std::string& start :
             {"cannot load plug-in '" + path + "': ", "'" + path + "' "}) {
            // Both prefixes are tried in order, e.g. "cannot load plug-in '/p.so': missing symbol"
            // becomes "missing symbol".
            if (found.problem.compare(0, start.size(), start) == 0) {
                found.problem = found.problem.substr(start.size());
            }
        }
    } else if (outcome.end == ChildOutcome::End::TimedOut) {
        // Whole seconds, rounded down: a 2500 ms limit reads "2 s".
        found.problem = "did not load within " + std::to_string(limit.count() / 1000) + " s";
        found.crashedOrHung = true;
    } else {
        found.problem = "loading it " + outcome.describe();
        // Only a crash or a timeout marks the file crashedOrHung; a child that merely exited badly
        // does not.
        found.crashedOrHung = outcome.end == ChildOutcome::End::Crashed;
    }
    return found;
}

// ---------------------------------------------------------------- scan cache

constexpr const char* kCacheHeader = "vst2-render scan cache 1";

// A file as the cache knows it: changed when its size or time changes.
struct Stamp {
    std::string size;
    std::string time;
    // Compared as text. The time is seconds and nanoseconds joined by a dot, exactly as stampOf
    // writes it and readCache reads it back.
    bool operator==(const Stamp& other) const { return size == other.size && time == other.time; }
};

// Gives nothing when the file cannot be stat'd, e.g. after it was removed. Such a file gets no
// cache hit and is left out of the written cache.
std::optional<Stamp> stampOf(const std::string& path) {
    struct stat status {};
    if (stat(path.c_str(), &status) != 0) return std::nullopt;
    return Stamp{std::to_string(status.st_size), std::to_string(status.st_mtim.tv_sec) + "." +
                                                     std::to_string(status.st_mtim.tv_nsec)};
}

using CacheEntries = std::map<std::string, std::pair<Stamp, FoundPlugin>>;

// readCache depends on this order of twelve fields: path, size, time, the two flags, then the
// found facts.
std::vector<std::string> fieldsOf(const Stamp& stamp, const FoundPlugin& p) {
    return {p.path,
            stamp.size,
            stamp.time,
            p.loaded ? "1" : "0",
            p.crashedOrHung ? "1" : "0",
            p.problem,
            p.name,
            p.vendor,
            std::to_string(p.inputs),
            std::to_string(p.outputs),
            std::to_string(p.category),
            std::to_string(p.uniqueId)};
}

CacheEntries readCache() {
    CacheEntries entries;
    std::ifstream file(scanCacheFile());
    std::string line;
    // A missing file, an empty cache path or any other first line yields an empty cache, so every
    // file is scanned again.
    if (!std::getline(file, line) || line != kCacheHeader) return entries;
    while (std::getline(file, line)) {
        const std::vector<std::string> f = splitFields(line);
        // Lines without exactly twelve fields are skipped, and a later line for the same path
        // replaces an earlier one.
        if (f.size() != 12) continue;
        FoundPlugin p;
        p.path = f[0];
        p.loaded = f[3] == "1";
        p.crashedOrHung = f[4] == "1";
        p.problem = f[5];
        p.name = f[6];
        p.vendor = f[7];
        p.inputs = static_cast<int32_t>(std::strtol(f[8].c_str(), nullptr, 10));
        p.outputs = static_cast<int32_t>(std::strtol(f[9].c_str(), nullptr, 10));
        p.category = static_cast<intptr_t>(std::strtoll(f[10].c_str(), nullptr, 10));
        p.uniqueId = static_cast<int32_t>(std::strtol(f[11].c_str(), nullptr, 10));
        entries[p.path] = {Stamp{f[1], f[2]}, p};
    }
    return entries;
}

// Written whole under a temporary name, without the files that are gone; a
// cache that cannot be written is no error.
void writeCache(const CacheEntries& entries) {
    const std::string path = scanCacheFile();
    // No cache folder could be chosen, so nothing is kept between runs.
    if (path.empty()) return;
    try {
        std::error_code error;
        fs::create_directories(fs::path(path).parent_path(), error);
        std::string text = std::string(kCacheHeader) + "\n";
        for (const auto& [name, entry] : entries) {
            // Entries are written in the map's path order, and those whose file no longer stats
            // are left out.
            if (stampOf(name)) text += joinFields(fieldsOf(entry.first, entry.second)) + "\n";
        }
        PendingFile file(path);
        file.writeAll(std::vector<uint8_t>(text.begin(), text.end()));
        file.commit();
    } catch (const std::exception&) {
    }
}

// One candidate per line, indented two spaces, with the vendor in parentheses when known. Fifteen
// candidates give 12 lines and "and 3 more".
std::string candidateList(const std::vector<const FoundPlugin*>& candidates) {
    std::string list;
    for (size_t i = 0; i < candidates.size() && i < kMostCandidatesShown; ++i) {
        const FoundPlugin& p = *candidates[i];
        list += "\n  " + p.name + (p.vendor.empty() ? "" : " (" + p.vendor + ")") + "  " + p.path;
    }
    if (candidates.size() > kMostCandidatesShown) {
        list += "\n  and " + std::to_string(candidates.size() - kMostCandidatesShown) + " more";
    }
    return list;
}

std::string inputsAndOutputs(const FoundPlugin& p) {
    // Shown as inputs/outputs, e.g. "2/2".
    return std::to_string(p.inputs) + "/" + std::to_string(p.outputs);
}

}  // namespace

// Search order: each VST_PATH entry, then ~/.vst and ~/.lxvst, then the system folders. findPlugin
// stops at the first folder with a single match, so earlier folders win.
std::vector<std::string> searchFolders() {
    std::vector<std::string> folders;
    if (const char* path = std::getenv("VST_PATH"); path != nullptr) {
        const std::string list = path;
        size_t start = 0;
        // Splits on colons. Empty pieces, such as in "a::b" or after a trailing colon, are
        // skipped, and the loop ends once start passes the end.
        while (start <= list.size()) {
            const size_t colon = std::min(list.find(':', start), list.size());
            if (colon > start) folders.push_back(list.substr(start, colon - start));
            start = colon + 1;
        }
    }
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        folders.push_back(std::string(home) + "/.vst");
        folders.push_back(std::string(home) + "/.lxvst");
    }
    for (const char* folder : {"/usr/lib/vst", "/usr/local/lib/vst", "/usr/lib/lxvst"}) {
        folders.emplace_back(folder);
    }
    std::vector<std::string> unique;
    for (std::string& folder : folders) {
        while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
        // Trailing slashes are trimmed first (root "/" keeps its one), then duplicates are dropped
        // keeping the first, so "/x/" and "/x" count once.
        if (std::find(unique.begin(), unique.end(), folder) == unique.end())
            unique.push_back(folder);
    }
    return unique;
}

std::vector<std::vector<std::string>> libraryFiles(const std::vector<std::string>& folders) {
    // The seen sets are shared across folders, so a file or folder reachable from an earlier
    // folder is listed only under that folder. The result has one list per folder, in folder
    // order.
    std::set<FileKey> seenFolders, seenFiles;
    std::vector<std::vector<std::string>> files(folders.size());
    for (size_t i = 0; i < folders.size(); ++i) {
        collect(folders[i], seenFolders, seenFiles, files[i]);
    }
    return files;
}

std::string categoryName(intptr_t category) {
    // 6 is "room effects": delays as well as reverbs.
    static const char* const names[] = {"unknown",     "effect",  "instrument",      "analysis",
                                        "mastering",   "spatial", "delay or reverb", "surround",
                                        "restoration", "offline", "shell",           "generator"};
    // Categories outside the table keep their number, e.g. 13 gives "unknown (13)".
    if (category >= 0 && static_cast<size_t>(category) < std::size(names)) {
        return names[category];
    }
    return "unknown (" + std::to_string(category) + ")";
}

std::string scanCacheFile() {
    fs::path folder;
    // XDG_CACHE_HOME counts only when it is absolute. Otherwise ~/.cache is used, and with no HOME
    // there is no cache file.
    if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache != nullptr && *cache == '/') {
        folder = cache;
    } else if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        folder = fs::path(home) / ".cache";
    } else {
        return {};
    }
    // One file per architecture, so builds for different architectures sharing a cache folder do
    // not reuse each other's results.
    return (folder / "vst2-render" / (std::string("scan-") + ownArchitecture() + ".tsv")).string();
}

std::vector<FoundPlugin> scanFiles(const std::vector<std::string>& files,
                                   const ScanOptions& options) {
    CacheEntries cache = readCache();
    std::vector<FoundPlugin> found(files.size());
    std::vector<size_t> asked;
    std::vector<ChildWork> work;
    for (size_t i = 0; i < files.size(); ++i) {
        const std::string& path = files[i];
        const auto cached = cache.find(path);
        // A cached result is used only when reuse is asked for and the file's size and time match;
        // otherwise the file goes to a child.
        if (options.reuseCache && cached != cache.end() && stampOf(path) == cached->second.first) {
            found[i] = cached->second.second;
            continue;
        }
        // asked keeps each queued file's position, so that outcome k, read in queue order, lands
        // back at its own file.
        asked.push_back(i);
        work.push_back([path](int out) { return describeInChild(path, out); });
    }
    const std::vector<ChildOutcome> outcomes = runInChildren(work, options.jobs, options.limit);
    for (size_t k = 0; k < asked.size(); ++k) {
        const std::string& path = files[asked[k]];
        found[asked[k]] = foundFrom(path, outcomes[k], options.limit);
        // Fresh results enter the cache even when reuse was off, so a forced rescan refreshes it.
        // Files that vanished in the meantime are not stored.
        if (const auto stamp = stampOf(path)) cache[path] = {*stamp, found[asked[k]]};
    }
    // The cache is rewritten only when some file was actually loaded in a child.
    if (!asked.empty()) writeCache(cache);
    return found;
}

std::string findPlugin(const std::string& text, const ScanOptions& options) {
    struct stat status {};
    // Text that has a slash, ends in .so or names something that exists is taken as a path, not as
    // a plug-in name.
    if (text.find('/') != std::string::npos || endsWith(text, ".so") ||
        stat(text.c_str(), &status) == 0) {
        // A missing path or a non-regular file is returned unchanged, and the later load reports
        // it.
        if (stat(text.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return text;
        // Asked first in a child: the load in this process would crash it or hang.
        ScanOptions once = options;
        once.reuseCache = true;
        const FoundPlugin found = scanFiles({text}, once).front();
        // Only a crash or a hang stops here. An ordinary load problem passes through, so the real
        // load reports it. The --timeout hint is added when the time limit was hit.
        if (found.crashedOrHung) {
            throw Failure("cannot load plug-in '" + text + "': " + found.problem +
                          (found.problem.rfind("did not load", 0) == 0 ? " (--timeout)" : ""));
        }
        return text;
    }
    // Name search: exact and case-insensitive, on the plug-in name or the file stem, among files
    // that loaded.
    const std::string wanted = lowerCase(text);
    std::vector<FoundPlugin> everything;
    const std::vector<std::string> folders = searchFolders();
    const std::vector<std::vector<std::string>> files = libraryFiles(folders);
    for (size_t f = 0; f < folders.size(); ++f) {
        const std::string& folder = folders[f];
        ScanOptions cached = options;
        cached.reuseCache = true;
        // A folder is scanned only when no earlier folder gave a single match. A name found in
        // ~/.vst therefore ends the search before the system folders are scanned.
        const std::vector<FoundPlugin> found = scanFiles(files[f], cached);
        std::vector<const FoundPlugin*> matches;
        for (const FoundPlugin& p : found) {
            if (p.loaded && (lowerCase(p.name) == wanted || lowerCase(stemOf(p.path)) == wanted)) {
                matches.push_back(&p);
            }
        }
        if (matches.size() == 1) return matches.front()->path;
        // Several matches within one folder are an error, not a guess, and the message lists the
        // candidates.
        if (matches.size() > 1) {
            throw Failure("'" + text + "' names " + std::to_string(matches.size()) +
                          " plug-ins in " + folder +
                          "; give the file instead:" + candidateList(matches));
        }
        everything.insert(everything.end(), found.begin(), found.end());
    }
    // With no exact match anywhere, loaded plug-ins whose name or stem contains the text are
    // offered instead. The count of loaded ones shows how much was searched.
    std::vector<const FoundPlugin*> close;
    size_t loaded = 0;
    for (const FoundPlugin& p : everything) {
        if (!p.loaded) continue;
        ++loaded;
        if (lowerCase(p.name).find(wanted) != std::string::npos ||
            lowerCase(stemOf(p.path)).find(wanted) != std::string::npos) {
            close.push_back(&p);
        }
    }
    std::string searched;
    for (const std::string& folder : folders) searched += (searched.empty() ? "" : ", ") + folder;
    std::string message = "no file and no plug-in named '" + text + "' (searched " + searched +
                          ": " + std::to_string(loaded) + " plug-ins)";
    if (!close.empty()) {
        message += "; names that contain it:" + candidateList(close);
    } else {
        message += "; 'vst2-render list' shows them all";
    }
    throw Failure(message);
}

void printPluginList(const std::vector<FoundPlugin>& found, std::ostream& out) {
    std::vector<std::vector<std::string>> rows = {{"Name", "Vendor", "In/Out", "Category", "Path"}};
    std::vector<const FoundPlugin*> problems;
    for (const FoundPlugin& p : found) {
        if (!p.loaded) {
            problems.push_back(&p);
            continue;
        }
        rows.push_back({p.name, p.vendor, inputsAndOutputs(p), categoryName(p.category), p.path});
    }
    // The header row is not counted.
    out << "VST 2.x plug-ins (" << rows.size() - 1 << "):\n";
    printTable(rows, out);
    if (problems.empty()) return;
    out << "\nNot loaded (" << problems.size() << "):\n";
    // Files that did not load are listed after the table, each with its reason.
    for (const FoundPlugin* p : problems) out << "  " << p->path << ": " << p->problem << '\n';
}

void printPluginListJson(const std::vector<FoundPlugin>& found, std::ostream& out) {
    // The JSON is written by hand, each string through jsonString. Loaded entries carry their
    // facts and the others only their problem; an empty list prints "[]".
    out << "[";
    for (size_t i = 0; i < found.size(); ++i) {
        const FoundPlugin& p = found[i];
        out << (i == 0 ? "\n" : ",\n") << "  {\"path\": " << jsonString(p.path)
            << ", \"loaded\": " << (p.loaded ? "true" : "false");
        if (p.loaded) {
            out << ", \"name\": " << jsonString(p.name) << ", \"vendor\": " << jsonString(p.vendor)
                << ", \"inputs\": " << p.inputs << ", \"outputs\": " << p.outputs
                << ", \"category\": " << jsonString(categoryName(p.category))
                << ", \"uniqueId\": " << jsonString(formatUniqueId(p.uniqueId));
        } else {
            out << ", \"problem\": " << jsonString(p.problem);
        }
        out << "}";
    }
    out << (found.empty() ? "]\n" : "\n]\n");
}

}  // namespace vst2render

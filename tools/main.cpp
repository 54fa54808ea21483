// wexil-pack: turns a runtime executable, a bundle and a library directory
// into the generated sources of one launcher (see usage below).
#include <cstdio>
#include <exception>
#include <optional>

#include "emit.h"
#include "gzip_writer.h"
#include "libraries.h"
#include "output_dir.h"
#include "tar_writer.h"

namespace wexil::pack {

namespace {

constexpr const char* usage =
    "usage: wexil-pack --target windows-amd64|linux-amd64 --runtime FILE --bundle FILE\n"
    "                  [--libs-dir DIR] [--lib FILE ...] [--node-flag FLAG ...]\n"
    "                  [--function NAME] --out DIR\n"
    "\n"
    "Writes into DIR: node.gz, bundle.gz, libs.gz (gzip), libs.tar, manifest.cpp\n"
    "(defining NAME, by default wexil::embeddedManifest) and blobs.S, which\n"
    "includes the .gz files and needs DIR on the assembler's include path.\n";

struct options {
    std::string target, runtime, bundle, out;
    std::optional<std::string> libsDir;
    std::vector<std::string> libs, nodeFlags;
    std::string function = "wexil::embeddedManifest";
    bool help = false;
};

packResult<options> parseArgs(int argc, char** argv) {
    options o;
    bool seenFunction = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            o.help = true;
            return o;
        }
        // "--name value" or "--name=value"; a value may itself start with
        // "--", as runtime flags do.
        std::string name = arg, value;
        bool inlineValue = false;
        if (auto eq = arg.find('='); arg.starts_with("--") && eq != std::string::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
            inlineValue = true;
        }
        auto single = [&](std::string& slot, bool seen) -> packStatus {
            if (seen) return std::unexpected("option " + name + " given twice");
            slot = value;
            return {};
        };
        bool known = name == "--target" || name == "--runtime" || name == "--bundle" ||
                     name == "--out" || name == "--libs-dir" || name == "--lib" ||
                     name == "--node-flag" || name == "--function";
        if (!known) return std::unexpected("unknown argument " + quote(arg) + " (see --help)");
        if (!inlineValue) {
            if (i + 1 >= argc) return std::unexpected("option " + name + " needs a value");
            value = argv[++i];
        }
        packStatus st;
        if (name == "--target") st = single(o.target, !o.target.empty());
        else if (name == "--runtime") st = single(o.runtime, !o.runtime.empty());
        else if (name == "--bundle") st = single(o.bundle, !o.bundle.empty());
        else if (name == "--out") st = single(o.out, !o.out.empty());
        else if (name == "--function") {
            st = single(o.function, seenFunction);
            seenFunction = true;
        } else if (name == "--libs-dir") {
            if (o.libsDir) return std::unexpected("option --libs-dir given twice");
            o.libsDir = value;
        } else if (name == "--lib") o.libs.push_back(value);
        else o.nodeFlags.push_back(value);
        if (!st) return std::unexpected(st.error());
    }
    for (auto [slot, name] : {std::pair{&o.target, "--target"}, {&o.runtime, "--runtime"},
                              {&o.bundle, "--bundle"}, {&o.out, "--out"}})
        if (slot->empty()) return std::unexpected("missing option " + std::string(name));
    return o;
}

packResult<targetInfo> parseTarget(const std::string& t) {
    if (t == "windows-amd64") return targetInfo{"windows", "amd64", "node.exe", false};
    if (t == "linux-amd64") return targetInfo{"linux", "amd64", "node", true};
    return std::unexpected("unknown target " + quote(t) +
                           " (expected windows-amd64 or linux-amd64)");
}

// Compresses one input and describes it for the manifest.
packResult<blobInfo> compress(const std::string& fileName, const bytes& data, bytes& gz) {
    auto z = gzipMember(data);
    if (!z) return std::unexpected(z.error());
    gz = std::move(*z);
    return blobInfo{fileName, gz.size(), sha256Hex(gz), static_cast<std::int64_t>(data.size()),
                    sha256Hex(data)};
}

std::string asText(const bytes& b) { return std::string(b.begin(), b.end()); }

packStatus pack(const options& o) {
    auto target = parseTarget(o.target);
    if (!target) return std::unexpected(target.error());
    if (!validFunctionName(o.function))
        return std::unexpected("invalid function name " + quote(o.function));

    auto runtime = readInputFile("runtime", o.runtime);
    if (!runtime) return std::unexpected(runtime.error());
    auto bundle = readInputFile("bundle", o.bundle);
    if (!bundle) return std::unexpected(bundle.error());
    auto libs = gatherLibraries(o.libsDir, o.libs, target->os == "windows");
    if (!libs) return std::unexpected(libs.error());
    auto tar = ustarArchive(*libs);
    if (!tar) return std::unexpected(tar.error());

    manifestSource m;
    m.target = *target;
    m.function = o.function;
    m.nodeFlags = o.nodeFlags;
    bytes nodeGz, bundleGz, libsGz;
    auto node = compress("node.gz", *runtime, nodeGz);
    if (!node) return std::unexpected(node.error());
    auto js = compress("bundle.gz", *bundle, bundleGz);
    if (!js) return std::unexpected(js.error());
    auto lib = compress("libs.gz", *tar, libsGz);
    if (!lib) return std::unexpected(lib.error());
    m.node = *node;
    m.bundle = *js;
    m.libs = *lib;
    for (const libraryFile& f : *libs)
        m.libraries.push_back({f.name, static_cast<std::int64_t>(f.content.size()),
                               sha256Hex(f.content), f.mode});

    return publishOutput(o.out, {{"node.gz", asText(nodeGz)},
                                 {"bundle.gz", asText(bundleGz)},
                                 {"libs.gz", asText(libsGz)},
                                 {"libs.tar", asText(*tar)},
                                 {"manifest.cpp", manifestCpp(m)},
                                 {"blobs.S", blobsAsm(m)}});
}

int runPacker(int argc, char** argv) {
    auto o = parseArgs(argc, argv);
    if (!o) {
        std::fprintf(stderr, "wexil-pack: %s\n", o.error().c_str());
        return 2;
    }
    if (o->help) {
        std::fputs(usage, stdout);
        return 0;
    }
    if (auto st = pack(*o); !st) {
        dropStaleOutput(o->out);
        std::fprintf(stderr, "wexil-pack: %s\n", st.error().c_str());
        return 1;
    }
    return 0;
}

}  // namespace

}  // namespace wexil::pack

int main(int argc, char** argv) {
    try {
        return wexil::pack::runPacker(argc, argv);
    } catch (const std::exception& e) {
        // Only allocation failures and the like end up here.
        std::fprintf(stderr, "wexil-pack: %s\n", e.what());
        return 1;
    }
}

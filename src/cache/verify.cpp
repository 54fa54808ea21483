// Entry verification. Every check only reads; findings come back as errors
// and the caller decides between rebuilding and failing.
#include "cache/internal.h"

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <set>

#include "platform/crypto.h"
#include "platform/safe_open.h"
#include "platform/thread.h"

namespace wexil {

namespace {

// Files are hashed through this much memory, whatever their size.
constexpr std::size_t verifyBufferSize = 64 * 1024;

}  // namespace

namespace {

// The record a verification of an entry fills: the caller's, or where open
// files stay put one of its own, so that the entry holds its files anyway.
struct RecordFor {
    explicit RecordFor(VerifyRecord* given) : record(given != nullptr ? given : openedFilesStayPut ? &own : nullptr) {}
    VerifyRecord own;
    VerifyRecord* record;
};

CachedEntry holding(CachedEntry entry, VerifyRecord* record) {
    if (record != nullptr) {
        entry.held = std::make_shared<const std::vector<HeldFile>>(std::move(record->held));
        record->held.clear();
    }
    return entry;
}

}  // namespace

[[nodiscard]] Result<CachedEntry> verifyRuntimeEntry(const std::string& dir, const BuildManifest& m,
                                                      VerifyRecord* given) {
    RecordFor r(given);
    if (auto s = verifyEntryNames(dir, "", {m.runtimeFileName, "lib"}, r.record); !s) return std::unexpected(s.error());
    std::string nodePath = joinPath({dir, m.runtimeFileName});
    if (auto s = verifyFile(nodePath, expectedRuntimeFile(m), r.record); !s) return std::unexpected(s.error());
    std::string libDir = joinPath({dir, "lib"});
    if (auto s = verifyLibraryDir(dir, m, r.record); !s) return std::unexpected(s.error());
    return holding(CachedEntry{nodePath, m.expectedLibraryFiles.empty() ? std::string() : libDir, nullptr}, r.record);
}

[[nodiscard]] Result<CachedEntry> verifyBundleEntry(const std::string& dir, const BuildManifest& m,
                                                     VerifyRecord* given) {
    if (m.appTree) return verifyTreeEntry(dir, m, given);
    RecordFor r(given);
    if (auto s = verifyEntryNames(dir, "", {"bundle.js"}, r.record); !s) return std::unexpected(s.error());
    std::string bundlePath = joinPath({dir, "bundle.js"});
    if (auto s = verifyFile(bundlePath, expectedBundleFile(m), r.record); !s) return std::unexpected(s.error());
    return holding(CachedEntry{bundlePath, "", nullptr}, r.record);
}

[[nodiscard]] Result<CachedEntry> verifyTreeEntry(const std::string& dir, const BuildManifest& m,
                                                   VerifyRecord* given) {
    RecordFor r(given);
    auto layout = layOutAppTree(m.expectedAppFiles, m.targetOs == "windows",
                                [](std::size_t k) { return "app file " + std::to_string(k + 1); });
    if (!layout) {
        return std::unexpected(
            wrapf("security warning: invalid embedded app tree: %w; refusing to execute", {}, layout.error()));
    }
    // Every folder holds exactly its names, so there is nothing else in the
    // tree: a file or folder too many or missing, or a link where a folder
    // belongs, fails here; a link where a file belongs fails its open. The
    // folders are listed while the hashing has begun; a listing's failure
    // comes first.
    auto listings = [&]() -> Status {
        FolderWalk walk(dir);
        for (const auto& [folder, names] : layout->folders) {
            if (auto s = verifyEntryNames(walk, dir, folder, names, r.record); !s) return s;
        }
        return ok();
    };
    if (auto s = verifyFiles(dir, m.expectedAppFiles, r.record, listings); !s) return std::unexpected(s.error());
    return holding(CachedEntry{joinPath({dir, m.appEntry}), "", nullptr}, r.record);
}

[[nodiscard]] Status verifyFiles(const std::string& dir, const std::vector<ExpectedFile>& rows,
                                 VerifyRecord* record, const std::function<Status()>& first) {
    // One hand per usable core takes the rows in turn from one counter, so
    // that the hashing keeps every core busy whatever the sizes. The
    // largest files go first, so that the last one any hand takes is small
    // and none waits long for the others at the end.
    std::vector<std::size_t> order(rows.size());
    for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return rows[a].size > rows[b].size; });
    const std::atomic<bool>* cancel = record != nullptr ? record->cancel : nullptr;
    std::atomic<std::size_t> nextRow{0};
    std::atomic<bool> failed{false};
    std::vector<std::optional<Error>> errors(rows.size());
    std::vector<std::optional<HeldFile>> held(record != nullptr ? rows.size() : 0);
    auto hand = [&] {
        for (;;) {
            if (failed.load(std::memory_order_relaxed)) return;
            if (cancel != nullptr && cancel->load(std::memory_order_relaxed)) return;
            const std::size_t taken = nextRow.fetch_add(1, std::memory_order_relaxed);
            if (taken >= rows.size()) return;
            const std::size_t k = order[taken];
            VerifyRecord own;
            own.cancel = cancel;
            auto s = verifyFile(joinPath({dir, rows[k].name}), rows[k], record != nullptr ? &own : nullptr, 1);
            if (!s) {
                errors[k] = s.error();
                failed.store(true, std::memory_order_relaxed);
                return;
            }
            if (record != nullptr) held[k] = std::move(own.held.front());
        }
    };
    Status before;
    {
        // A worker the system refuses leaves its share to the others.
        const std::size_t hands = std::min(usableCores(), std::max<std::size_t>(rows.size(), 1));
        std::vector<std::optional<Worker>> others(hands - 1);
        for (auto& w : others) w.emplace(hand, NoThread::leave);
        if (first) before = first();
        if (!before) failed.store(true, std::memory_order_relaxed);
        hand();
    }
    if (!before) return before;
    if (cancel != nullptr && cancel->load()) return std::unexpected(Error("verification abandoned"));
    // The first failing row in table order, of those looked at.
    for (std::optional<Error>& e : errors) {
        if (e) return std::unexpected(std::move(*e));
    }
    if (record != nullptr) {
        for (std::optional<HeldFile>& h : held) record->held.push_back(std::move(*h));
    }
    return ok();
}

[[nodiscard]] Status verifyLibraryDir(const std::string& entry, const BuildManifest& m, VerifyRecord* record) {
    auto table = indexLibraryTable(m);
    if (!table) return std::unexpected(table.error());
    if (auto s = verifyEntryNames(entry, "lib", table->names, record); !s) return s;
    const std::string dir = joinPath({entry, "lib"});
    for (const ExpectedFile& row : m.expectedLibraryFiles) {
        if (auto s = verifyFile(joinPath({dir, row.name}), row, record); !s) return s;
    }
    return ok();
}

[[nodiscard]] Status verifyEntryNames(const std::string& root, const std::string& folder,
                                      const std::vector<std::string>& names, VerifyRecord* record) {
    FolderWalk walk(root);
    return verifyEntryNames(walk, root, folder, names, record);
}

[[nodiscard]] Status verifyEntryNames(FolderWalk& walk, const std::string& root, const std::string& folder,
                                      const std::vector<std::string>& names, VerifyRecord* record) {
    const std::string dir = folder.empty() ? root : joinPath({root, folder});
    // Listed through descriptors opened without following links, each
    // folder from its parent's: a folder swapped for a link is refused,
    // never followed. The checks by path are made only to word a refusal
    // as they always have.
    auto entries = walk.list(folder);
    if (!entries) {
        if (auto s = validateDirectory(dir); !s) return s;
        if (entries.error().is(errNotPlainFolder)) {
            return std::unexpected(errorf(
                "security warning: cache path %s is not a regular directory; refusing to execute", {dir}));
        }
        return std::unexpected(entries.error());
    }
    if (entries->owner != OwnerProblem::none) {
        if (auto s = validateDirectory(dir); !s) return s;
        return std::unexpected(ownerError(dir, entries->owner));
    }
    std::set<std::string> expected(names.begin(), names.end());
    // The count comes first, so a missing or extra name is one message
    // whatever the names are.
    if (entries->names.size() != expected.size()) {
        return std::unexpected(unexpectedFileSetError(dir));
    }
    for (const std::string& name : entries->names) {
        if (!expected.contains(name)) {
            return std::unexpected(errorf(
                "security warning: cache entry %s contains unexpected file %q; refusing to execute", {dir, name}));
        }
    }
    if (record != nullptr) record->listings.push_back(ProvenListing{root, folder, names});
    return ok();
}

namespace {

const Error& abandoned() {
    static const Error sentinel("verification abandoned");
    return sentinel;
}

Error readFailure(const std::string& path, const Error& e) {
    if (e.is(abandoned())) return e;
    return wrapf("security warning: failed to read %s: %w; refusing to execute", {path}, e);
}

// SHA-256 of `length` bytes of `file` from `offset`; fewer bytes (the file
// shrank) hash as what was there.
[[nodiscard]] Result<Sha256Digest> hashRange(File& file, std::int64_t offset, std::int64_t length,
                                             const std::atomic<bool>* cancel) {
    // Not cleared: every byte hashed is one just read.
    auto buffer = std::make_unique_for_overwrite<std::array<std::byte, verifyBufferSize>>();
    Sha256Hasher hasher;
    while (length > 0) {
        if (cancel != nullptr && cancel->load(std::memory_order_relaxed)) return std::unexpected(abandoned());
        auto room = std::span(buffer->data(), static_cast<std::size_t>(std::min<std::int64_t>(length, verifyBufferSize)));
        auto n = file.readAt(offset, room);
        if (!n) return std::unexpected(n.error());
        if (*n == 0) break;
        hasher.update(room.first(*n));
        offset += static_cast<std::int64_t>(*n);
        length -= static_cast<std::int64_t>(*n);
    }
    return hasher.finish();
}

struct WholeDigest {
    std::string digest;
    std::int64_t read = 0;
};

// SHA-256 of every byte of `file` from its start to its end as it is read.
[[nodiscard]] Result<WholeDigest> hashWhole(File& file, const std::atomic<bool>* cancel) {
    auto buffer = std::make_unique_for_overwrite<std::array<std::byte, verifyBufferSize>>();
    Sha256Hasher hasher;
    std::int64_t read = 0;
    for (;;) {
        auto n = file.readAt(read, *buffer);
        if (!n) return std::unexpected(n.error());
        if (*n == 0) break;
        if (cancel != nullptr && cancel->load(std::memory_order_relaxed)) return std::unexpected(abandoned());
        hasher.update(std::span(buffer->data(), *n));
        read += static_cast<std::int64_t>(*n);
    }
    return WholeDigest{hasher.hexDigest(), read};
}

// Where an open file guards nothing (POSIX: the runtime opens files by
// path), only the stamp is kept and the descriptor closes here, so a tree
// of any size holds no more descriptors than the hands hashing it.
void keep(VerifyRecord& record, const std::string& path, File file, const FileStamp& stamp) {
    record.held.push_back(HeldFile{path, openedFilesStayPut ? std::move(file) : File{}, stamp});
}

}  // namespace

[[nodiscard]] Status verifyFile(const std::string& path, const ExpectedFile& expected, VerifyRecord* record,
                                std::size_t threads) {
    auto file = openRegularFile(path);
    if (!file) {
        return std::unexpected(
            wrapf("security warning: cannot safely open %s: %w; refusing to execute", {path}, file.error()));
    }
    // Type, size and content all come from this one handle, so a file
    // swapped at the path meanwhile cannot lend its content to the check.
    auto info = file->stat();
    if (!info) return std::unexpected(info.error());
    if (auto s = verifyFileInfo(path, *info, expected); !s) return s;
    // A check made ahead of time answers for the file only as long as this
    // stamp, taken before its content is read, still holds.
    std::optional<FileStamp> stamp;
    if (record != nullptr) {
        auto taken = file->stamp();
        if (!taken) return std::unexpected(taken.error());
        stamp = *taken;
    }

    const std::atomic<bool>* cancel = record != nullptr ? record->cancel : nullptr;
    if (!expected.pieces.empty()) {
        // Each piece proven on its own, the pieces spread over the threads;
        // together they are every byte of the file. A piece that differs
        // sends the check on to the whole file, whose digest the refusal
        // shows.
        const std::size_t count = expected.pieces.size();
        std::vector<std::optional<Error>> errors(count);
        const bool proven = forEachParallel(count, threads, [&](std::size_t k) {
            const auto offset = static_cast<std::int64_t>(k * expected.pieceSize);
            const auto length = std::min<std::int64_t>(static_cast<std::int64_t>(expected.pieceSize), expected.size - offset);
            auto digest = hashRange(*file, offset, length, cancel);
            if (!digest) {
                errors[k] = digest.error();
                return false;
            }
            return *digest == expected.pieces[k];
        });
        for (std::optional<Error>& e : errors) {
            if (e) return std::unexpected(readFailure(path, *e));
        }
        if (proven) {
            // Nothing past the proven size, as a whole read ends there: a
            // file that grew meanwhile goes on to the whole check below.
            std::array<std::byte, 1> past{};
            auto more = file->readAt(expected.size, past);
            if (!more) return std::unexpected(readFailure(path, more.error()));
            if (*more == 0) {
                if (record != nullptr) keep(*record, path, std::move(*file), *stamp);
                return ok();
            }
        }
    }
    auto whole = hashWhole(*file, cancel);
    if (!whole) return std::unexpected(readFailure(path, whole.error()));
    // A count that differs from the size proven above means the file
    // changed while it was read; it gets the same refusal, as does a file
    // whose pieces differ while the whole agrees.
    if (whole->read != expected.size || whole->digest != expected.checksum || !expected.pieces.empty()) {
        return std::unexpected(integrityError(path, expected.checksum, whole->digest));
    }
    if (record != nullptr) keep(*record, path, std::move(*file), *stamp);
    return ok();
}

}  // namespace wexil

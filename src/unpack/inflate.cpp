#include "unpack/inflate.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "manifest/app_paths.h"
#include "manifest/expect.h"
#include "manifest/names.h"
#include "unpack/gzip.h"
#include "unpack/tar.h"
#include "platform/crypto.h"
#include "platform/fs.h"
#include "platform/thread.h"

namespace wexil {

namespace {

// The library archive is inflated through this much memory at a time.
constexpr std::size_t copyBufferSize = 64 * 1024;
// Library files are written from the in-memory archive in pieces this large.
constexpr std::size_t writeChunkSize = 1024 * 1024;
// Between the thread that inflates a blob and the one that writes and
// hashes it: this many buffers of pipelineBufferSize, 2 MiB, all the memory
// the pair uses whatever the blob's size. Large pieces keep the hand-overs
// between the threads few.
constexpr std::size_t pipelineBuffers = 8;
constexpr std::size_t pipelineBufferSize = 256 * 1024;
// A new file's data is flushed to storage while more is written, each time
// this much more has come, so that the flush before the file is published
// covers the last stretch only. A flush's cost grows with the data it
// covers (on a virtual disk about 0.5 ms a MiB, most of it the device's own
// cache flush), and it waits on the device, not on a processor.
constexpr std::int64_t flushStretch = 16 << 20;

// A fixed set of buffers going round between one producer, which fills a
// free buffer and queues it, and one consumer, which takes the queued
// buffers in order and hands each back when done with it. The producer
// ends the stream with an empty buffer or an error; the consumer can tell
// the producer to stop.
class BufferRing {
public:
    BufferRing() {
        for (std::size_t i = 0; i < pipelineBuffers; ++i) {
            buffers_.push_back(std::make_unique<std::array<std::byte, pipelineBufferSize>>());
            free_.push_back(i);
        }
    }

    // Producer: a free buffer, waiting for one; nothing once stopped.
    std::optional<std::size_t> takeFree() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return stopped_ || !free_.empty(); });
        if (stopped_) return std::nullopt;
        std::size_t slot = free_.front();
        free_.pop_front();
        return slot;
    }
    std::span<std::byte> buffer(std::size_t slot) { return *buffers_[slot]; }
    // Producer: `slot` holds `n` bytes (0: the end of the stream).
    void queue(std::size_t slot, std::size_t n) {
        std::lock_guard lock(mutex_);
        filled_.push_back({slot, n});
        changed_.notify_all();
    }
    // Producer: the stream ends with `err`.
    void fail(Error err) {
        std::lock_guard lock(mutex_);
        err_ = std::move(err);
        changed_.notify_all();
    }

    // Consumer: the next piece, waiting for it; an empty piece at the end.
    // The piece handed out before goes back to the producer.
    [[nodiscard]] Result<std::span<const std::byte>> next() {
        std::unique_lock lock(mutex_);
        if (held_) {
            free_.push_back(*held_);
            held_.reset();
            changed_.notify_all();
        }
        changed_.wait(lock, [&] { return !filled_.empty() || err_.has_value(); });
        if (filled_.empty()) return std::unexpected(*err_);
        auto [slot, n] = filled_.front();
        filled_.pop_front();
        held_ = slot;
        return std::span<const std::byte>(buffers_[slot]->data(), n);
    }
    // Consumer: no more pieces are wanted; the producer stops at its next
    // wait.
    void stop() {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        changed_.notify_all();
    }

private:
    std::vector<std::unique_ptr<std::array<std::byte, pipelineBufferSize>>> buffers_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::size_t> free_;
    std::deque<std::pair<std::size_t, std::size_t>> filled_;
    std::optional<std::size_t> held_;
    std::optional<Error> err_;
    bool stopped_ = false;
};

// What the producer of a BufferRing proves of the whole stream on its way:
// its digest, and its size, which may not pass `bound`.
struct StreamCheck {
    Sha256Hasher hasher;
    std::int64_t bound = 0;
    std::int64_t count = 0;
    std::function<Error(std::int64_t count)> tooLong;
};

// The producer of a BufferRing: inflates `reader` into it until the end of
// the stream, an error, or a stop. With `check`, it hashes and counts the
// inflated bytes too, and a stream that passes the bound ends with
// check->tooLong(bound + 1) before the bytes past it are queued.
void inflateInto(GzipReader& reader, BufferRing& ring, StreamCheck* check = nullptr) {
    for (;;) {
        auto slot = ring.takeFree();
        if (!slot) return;
        auto n = reader.read(ring.buffer(*slot));
        if (!n) {
            ring.fail(n.error());
            return;
        }
        if (check != nullptr) {
            if (static_cast<std::int64_t>(*n) > check->bound - check->count) {
                ring.fail(check->tooLong(check->bound + 1));
                return;
            }
            check->hasher.update(ring.buffer(*slot).first(*n));
            check->count += static_cast<std::int64_t>(*n);
        }
        ring.queue(*slot, *n);
        if (*n == 0) return;
    }
}

// Flushes of one file on a thread of their own while its writer goes on,
// one at a time, each begun once a stretch more has been written. The first
// failure is kept for the writer: the system reports a failed write-back to
// one flush only, so the last flush could succeed after an early one failed.
class EarlyFlusher {
public:
    explicit EarlyFlusher(File& file) : file_(file) {}
    ~EarlyFlusher() { running_.reset(); }
    EarlyFlusher(const EarlyFlusher&) = delete;
    EarlyFlusher& operator=(const EarlyFlusher&) = delete;

    // The file now holds `written` bytes.
    void wrote(std::int64_t written) {
        if (written - flushedAt_ < flushStretch) return;
        if (running_) {
            if (!done_.load(std::memory_order_acquire)) return;
            running_.reset();
        }
        if (failed_) return;
        flushedAt_ = written;
        done_.store(false, std::memory_order_relaxed);
        running_.emplace([this] {
            if (auto s = file_.sync(); !s) failed_ = s.error();
            done_.store(true, std::memory_order_release);
        });
    }
    // Waits for a flush under way; then the first failure, if any.
    [[nodiscard]] Status finish() {
        running_.reset();
        if (failed_) return std::unexpected(*failed_);
        return ok();
    }

private:
    File& file_;
    std::int64_t flushedAt_ = 0;
    std::atomic<bool> done_{true};
    // Written by the flushing thread, read only once it has been joined.
    std::optional<Error> failed_;
    std::optional<Worker> running_;
};

// Writes `data` to `out` and feeds the same bytes to `hasher`.
[[nodiscard]] Status writeAndHash(File& out, PieceHasher& hasher, std::span<const std::byte> data, std::int64_t& written) {
    if (auto s = out.writeAll(data); !s) return s;
    hasher.update(data);
    written += static_cast<std::int64_t>(data.size());
    return ok();
}

Error refuse(std::string_view pattern, std::string_view name) { return errorf(pattern, {name}); }

// The bytes of a new file, handed out a piece at a time; an empty piece ends
// them.
using ChunkSource = std::function<Result<std::span<const std::byte>>()>;

// What a failed copy, flush or close leaves at the new name. The runtime
// executable and the bundle take their partial file away; a library file
// stays for the caller, who removes the whole staging directory.
enum class PartialFile { remove, keep };

// When a new file is made durable: before writeHashedFile returns, its mode
// set after that; or later, together with the other files of a build
// (flushWrittenFiles), the caller setting the mode only then.
enum class Flush { now, batched };

// Creates `path` exclusively with `perm`, writes every piece of `next` into
// it while hashing and counting the bytes, flushes and closes it, and then
// sets `perm` again (with Flush::batched: closes it only, unflushed, its
// mode as created). A failed creation leaves whatever is at the name alone;
// a failed permission change leaves the complete file. The caller proves
// the returned digest and count against the file's record. A stream longer
// than the record's `size` stops at the piece that passes it, with the size
// refusal counting size + 1 bytes: a damaged or crafted payload cannot fill
// the disk.
[[nodiscard]] Result<WrittenFile> writeHashedFile(const std::string& path, std::uint32_t perm, std::int64_t size,
                                    std::uint64_t pieceSize, const ChunkSource& next, PartialFile partial,
                                    Flush flush = Flush::now) {
    auto out = createExclusive(path, perm);
    if (!out) return std::unexpected(out.error());

    PieceHasher hasher(pieceSize);
    std::int64_t written = 0;
    // Joined before the file is closed on every way out.
    EarlyFlusher flusher(*out);
    auto dropPartial = [&](const Error& e) -> Result<WrittenFile> {
        (void)flusher.finish();
        (void)out->close();
        if (partial == PartialFile::remove) (void)removeFile(path);
        return std::unexpected(e);
    };
    for (;;) {
        auto chunk = next();
        if (!chunk) return dropPartial(chunk.error());
        if (chunk->empty()) break;
        if (static_cast<std::int64_t>(chunk->size()) > size - written) {
            return dropPartial(sizeError(path, size, size + 1));
        }
        if (auto s = writeAndHash(*out, hasher, *chunk, written); !s) return dropPartial(s.error());
        if (flush == Flush::now) flusher.wrote(written);
    }
    if (auto s = flusher.finish(); !s) return dropPartial(s.error());
    if (flush == Flush::now) {
        if (auto s = out->sync(); !s) return dropPartial(s.error());
    }
    if (auto s = out->close(); !s) {
        if (partial == PartialFile::remove) (void)removeFile(path);
        return std::unexpected(s.error());
    }
    if (flush == Flush::now) {
        if (auto s = setMode(path, perm); !s) return std::unexpected(s.error());
    }
    std::string digest = hasher.hexDigest();
    return WrittenFile{path, std::move(digest), written, hasher.finishPieces()};
}

Error librariesSizeError(std::int64_t expected, std::int64_t got) {
    return errorf(
        "security warning: the embedded runtime libraries failed their size check (expected %d, got %d); refusing to execute",
        {std::to_string(expected), std::to_string(got)});
}

// The library archive inflated whole into memory, proven by its digest and
// then its size before anything reaches the disk. Inflating stops one byte
// past the declared size, so a damaged or crafted archive cannot take all
// memory.
[[nodiscard]] Result<std::vector<std::byte>> inflateLibraryArchive(const BuildManifest& m) {
    std::vector<std::byte> inflated;
    {
        auto reader = GzipReader::open(m.librariesCompressed);
        if (!reader) return std::unexpected(reader.error());
        auto buffer = std::make_unique<std::array<std::byte, copyBufferSize>>();
        const std::size_t bound = static_cast<std::size_t>(std::max<std::int64_t>(m.expectedLibrariesSize, 0)) + 1;
        for (;;) {
            std::size_t room = std::min(buffer->size(), bound - inflated.size());
            auto n = reader->read(std::span(buffer->data(), room));
            if (!n) return std::unexpected(n.error());
            if (*n == 0) break;
            inflated.insert(inflated.end(), buffer->begin(), buffer->begin() + static_cast<std::ptrdiff_t>(*n));
            if (inflated.size() == bound) {
                return std::unexpected(
                    librariesSizeError(m.expectedLibrariesSize, static_cast<std::int64_t>(inflated.size())));
            }
        }
    }

    Sha256Hasher archiveHash;
    archiveHash.update(inflated);
    std::string checksum = archiveHash.hexDigest();
    if (checksum != m.expectedLibrariesChecksum) {
        return std::unexpected(errorf(
            "security warning: the embedded runtime libraries failed their integrity check (expected %s, got %s); refusing to execute",
            {m.expectedLibrariesChecksum, checksum}));
    }
    if (static_cast<std::int64_t>(inflated.size()) != m.expectedLibrariesSize) {
        return std::unexpected(librariesSizeError(m.expectedLibrariesSize, static_cast<std::int64_t>(inflated.size())));
    }
    return inflated;
}

// The table record of one archive member: a regular file with a plain name
// that the table holds and that has not occurred before (it joins `seen`).
[[nodiscard]] Result<const ExpectedFile*> checkMember(const TarMember& h, const LibraryTable& table,
                                           std::set<std::string>& seen) {
    if (h.type != tarTypeRegular) {
        return std::unexpected(
            refuse("security warning: unexpected runtime library archive entry %q; refusing to execute", h.name));
    }
    if (!canonicalFileName(h.name)) {
        return std::unexpected(
            refuse("security warning: unexpected path %q in the runtime library archive; refusing to execute", h.name));
    }
    auto row = table.byName.find(h.name);
    if (row == table.byName.end()) {
        return std::unexpected(
            refuse("security warning: unexpected runtime library %q; refusing to execute", h.name));
    }
    if (!seen.insert(h.name).second) {
        return std::unexpected(
            refuse("security warning: duplicate runtime library %q; refusing to execute", h.name));
    }
    return row->second;
}

// The refusals of the app tree's archive and its members.
Error appArchiveError(std::string_view pattern, std::initializer_list<std::string_view> args) {
    return errorf("security warning: " + std::string(pattern) + "; refusing to execute", args);
}

// Writes the members of `archive` into `dir`, each proven against its row
// in row order, the folders its path needs made first. The files are not
// flushed yet and keep the mode they were made with (extractAppTree).
[[nodiscard]] Status writeAppMembers(TarStream& archive, const std::string& dir, const BuildManifest& m) {
    const std::vector<ExpectedFile>& rows = m.expectedAppFiles;
    std::set<std::string, std::less<>> paths;
    for (const ExpectedFile& row : rows) paths.insert(row.name);
    std::set<std::string, std::less<>> made;
    std::size_t k = 0;
    for (;;) {
        auto member = archive.next();
        if (!member) return std::unexpected(member.error());
        if (!*member) break;
        const TarMember& h = **member;
        // Folders are implied by the paths; their members carry nothing.
        if (h.type == tarTypeDirectory) continue;
        if (h.type != tarTypeRegular) {
            return std::unexpected(appArchiveError("unexpected app tree archive entry %q", {h.name}));
        }
        if (!paths.contains(h.name)) {
            return std::unexpected(appArchiveError("unexpected path %q in the app tree archive", {h.name}));
        }
        if (k == rows.size() || h.name != rows[k].name) {
            bool before = std::any_of(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(k),
                                      [&](const ExpectedFile& r) { return r.name == h.name; });
            return std::unexpected(appArchiveError(
                before ? "duplicate app file %q in the app tree archive" : "app file %q out of order in the app tree archive",
                {h.name}));
        }
        const ExpectedFile& row = rows[k++];
        for (std::size_t slash = row.name.find('/'); slash != std::string::npos;
             slash = row.name.find('/', slash + 1)) {
            std::string folder = row.name.substr(0, slash);
            if (made.contains(folder)) continue;
            std::string at = joinPath({dir, folder});
            if (auto s = makeDir(at, 0700); !s) return std::unexpected(s.error());
            if (auto s = setMode(at, 0700); !s) return std::unexpected(s.error());
            made.insert(std::move(folder));
        }
        // The member's size from its header is not trusted: the row's size
        // bounds what is written.
        std::string path = joinPath({dir, row.name});
        // Pieces are hashed only for a row that has them to prove.
        auto file = writeHashedFile(path, 0700, row.size, row.pieces.empty() ? 0 : m.pieceSize,
                                    [&] { return archive.data(); }, PartialFile::keep, Flush::batched);
        if (!file) return std::unexpected(file.error());
        if (auto s = verifyWrittenFile(path, file->checksum, file->pieces, file->size, row); !s) return s;
    }
    if (k != rows.size()) {
        return std::unexpected(appArchiveError("app file %q is missing from the app tree archive", {rows[k].name}));
    }
    return archive.drain();
}

}  // namespace

[[nodiscard]] Result<WrittenFile> gunzipToFile(std::span<const std::byte> data, const std::string& dir,
                                 const std::string& filename, std::uint32_t perm, std::int64_t size,
                                 std::uint64_t pieceSize) {
    // The header is proven before anything is created.
    auto reader = GzipReader::open(data);
    if (!reader) return std::unexpected(reader.error());
    // Inflating runs on a thread of its own, ahead of the writing and
    // hashing here by at most the ring's buffers. Whatever ends the write
    // (the end of the stream, an error on either side) stops the inflater,
    // which is joined before this returns.
    BufferRing ring;
    Result<WrittenFile> written;
    {
        // The inflater cannot run alone on this thread: it would fill the
        // ring and wait for a writer that starts only after it returns.
        // Without a thread, this thread inflates each piece as the writer
        // asks for it.
        Worker inflater([&] { inflateInto(*reader, ring); }, NoThread::leave);
        ChunkSource next = [&] { return ring.next(); };
        if (!inflater.started()) {
            std::span<std::byte> piece = ring.buffer(0);
            next = [&, piece]() -> Result<std::span<const std::byte>> {
                auto n = reader->read(piece);
                if (!n) return std::unexpected(n.error());
                return std::span<const std::byte>(piece.data(), *n);
            };
        }
        written = writeHashedFile(joinPath({dir, filename}), perm, size, pieceSize, next, PartialFile::remove);
        ring.stop();
        inflater.join();
    }
    return written;
}

[[nodiscard]] Result<std::string> extractRuntimeLibs(const std::string& dir, const BuildManifest& m) {
    auto inflated = inflateLibraryArchive(m);
    if (!inflated) return std::unexpected(inflated.error());

    std::string libDir = joinPath({dir, "lib"});
    if (auto s = makeDir(libDir, 0700); !s) return std::unexpected(s.error());
    if (auto s = setMode(libDir, 0700); !s) return std::unexpected(s.error());

    auto table = indexLibraryTable(m);
    if (!table) return std::unexpected(table.error());

    TarReader archive(*inflated);
    std::set<std::string> seen;
    for (;;) {
        auto member = archive.next();
        if (!member) return std::unexpected(member.error());
        if (!*member) break;
        const TarMember& h = **member;
        auto expected = checkMember(h, *table, seen);
        if (!expected) return std::unexpected(expected.error());

        std::string path = joinPath({libDir, h.name});
        std::size_t at = 0;
        auto next = [&]() -> Result<std::span<const std::byte>> {
            auto chunk = h.data.subspan(at, std::min(writeChunkSize, h.data.size() - at));
            at += chunk.size();
            return chunk;
        };
        auto file = writeHashedFile(path, 0700, (*expected)->size, (*expected)->pieces.empty() ? 0 : m.pieceSize, next,
                                    PartialFile::keep);
        if (!file) return std::unexpected(file.error());
        if (auto s = verifyWrittenFile(path, file->checksum, file->pieces, file->size, **expected); !s) {
            return std::unexpected(s.error());
        }
    }

    // Every member found its own row; a row left over is a file the archive
    // lacks. The directory's names are checked again before it is published.
    if (seen.size() != table->names.size()) return std::unexpected(unexpectedFileSetError(libDir));
    return m.expectedLibraryFiles.empty() ? std::string() : libDir;
}

[[nodiscard]] Status extractAppTree(const std::string& dir, const BuildManifest& m) {
    auto reader = GzipReader::open(m.bundleCompressed);
    if (!reader) return std::unexpected(reader.error());
    // The archive's digest and size are proven on the inflating thread,
    // while this one writes and hashes the members.
    StreamCheck check;
    check.bound = std::max<std::int64_t>(m.expectedBundleSize, 0);
    check.tooLong = [&m](std::int64_t count) {
        return errorf("security warning: the embedded app tree failed its size check (expected %d, got %d); "
                      "refusing to execute",
                      {std::to_string(m.expectedBundleSize), std::to_string(count)});
    };
    BufferRing ring;
    Status written;
    {
        // As in gunzipToFile: without a thread, this one inflates each
        // piece as the reader asks for it.
        Worker inflater([&] { inflateInto(*reader, ring, &check); }, NoThread::leave);
        TarSource next = [&] { return ring.next(); };
        if (!inflater.started()) {
            std::span<std::byte> piece = ring.buffer(0);
            next = [&, piece]() -> Result<std::span<const std::byte>> {
                auto n = reader->read(piece);
                if (!n) return std::unexpected(n.error());
                if (static_cast<std::int64_t>(*n) > check.bound - check.count) {
                    return std::unexpected(check.tooLong(check.bound + 1));
                }
                check.hasher.update(piece.first(*n));
                check.count += static_cast<std::int64_t>(*n);
                return std::span<const std::byte>(piece.data(), *n);
            };
        }
        TarStream archive(next);
        written = writeAppMembers(archive, dir, m);
        ring.stop();
        inflater.join();
    }
    if (!written) return written;
    // The whole stream has passed (drain), so the digest covers all of it.
    std::string checksum = check.hasher.hexDigest();
    if (checksum != m.expectedBundleChecksum) {
        return std::unexpected(errorf("security warning: the embedded app tree failed its integrity check (expected "
                                      "%s, got %s); refusing to execute",
                                      {m.expectedBundleChecksum, checksum}));
    }
    if (check.count != m.expectedBundleSize) {
        return std::unexpected(check.tooLong(check.count));
    }
    // Every file written, then all made durable together: one flush of the
    // file system instead of one per file, which for thousands of small
    // files is most of a first launch. Only then is each given its mode.
    std::vector<std::string> paths;
    paths.reserve(m.expectedAppFiles.size());
    for (const ExpectedFile& row : m.expectedAppFiles) paths.push_back(joinPath({dir, row.name}));
    if (auto s = flushWrittenFiles(dir, paths); !s) return s;
    for (const std::string& path : paths) {
        if (auto s = setMode(path, 0700); !s) return s;
    }
    return ok();
}

}  // namespace wexil

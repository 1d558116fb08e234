// The reading half of the kit: opens a distribution kit, proves it against
// its checksum file, reads its head (descriptions and entry table) and then
// hands out each entry's bytes to a sink, in chunks. It never writes a
// target file; putting an entry in place is entry_writer.h's.
//
// The routes, chosen by open from the entry table (KitRoute):
//   - an ordinary kit: the entries' data lies in table order without gaps
//     and no path is listed twice (not even in another case). Nothing is
//     ever written to the temporary directory:
//       * its checksum file matched (the whole packed file is hashed before
//         anything else): the rest of the stream is inflated by a thread of
//         its own (KitStream) while read takes the entries in table order,
//         passing over those it is not asked for, and finish() drains what
//         is left, so a stream damaged half-way fails the run;
//       * without a checksum file, and the data within the memory budget:
//         inflated once into memory, the whole stream to its end, before a
//         byte is handed out;
//       * without, and larger: the whole stream is first inflated to nowhere
//         (its end reached, the entries within it), then inflated again from
//         the start and streamed as above; the file must not change in
//         between.
//     A damaged kit is thus refused before any entry is handed out.
//   - the temporary copy: a kit whose data lies out of order or that lists a
//     path twice is inflated whole into a temporary
//     file under the temporary directory (prefix "edf"), after its room there
//     is checked against the furthest entry's end, and the file stays open;
//     any order of data is allowed and the whole stream is checked before
//     open returns. The copy is registered in the state folder's "runs"
//     (run_registry.h: name and identity) before it has its name, so that
//     the start after a kill removes it, and nothing else in the temporary
//     directory is ever taken for one.
//
// Error style: open returns the code of the failing step (Win32 numbering,
// as the kit's callers have always had it) and failure() says what failed as
// a value (kind, errno, call, path); read and finish return the Failure
// itself. Nothing is thrown but std::bad_alloc, and no process-wide last
// error is read or written.
//
// Threads: open on one thread before the others use the reader; afterwards
// one thread at a time calls read and finish. close() ends the stream's
// thread.
//
// When the data is inflated: by open, or, after setDeferData(true), not
// before loadData() (or the first read): a run that finds every file up to
// date never needs more of the kit than its entry table. The room in the
// temporary directory is judged by open either way.
//
// Memory: bounded whatever the kit's size: the packed file is read in
// pieces, never mapped; the stream holds at most KitStream::kSlots chunks;
// the memory route holds at most the memory budget (kMemoryBudget); the
// copy route's buffer of kCopyBufferSize exists only on that route.
//
// Ownership: the reader owns the temporary file, its handle and its
// registration, the stream and its thread, and the copy buffer; close()
// (and the destructor) ends the stream, deletes the temporary file and then
// its registration, and closes the handle.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "install/failure.h"
#include "install/kit_container.h"
#include "install/lz_compressor.h"
#include "install/state_directory.h"
#include "platform/file_system.h"
#include "platform/unique_fd.h"
#include "platform/wide_string.h"

namespace config {

// What open does with the kit's checksum file ("<kit>.sha256").
enum class KitChecksum {
  kIfPresent,  // verify the kit against it when there is one
  kRequired,   // verify, and take a kit without one for damaged
  kIgnore,     // never look (kitpack verify reports on the file itself)
};

// What the head of a kit says: its descriptions and its entries. The
// entries' names are as the kit gives them ("/" or "\" between levels), and
// after open their offsets count from the start of the container.
struct KitHead {
  std::vector<KitDescription> descriptions;
  std::vector<KitFileEntry> entries;
};

// Takes the bytes of one entry, a chunk at a time, in order. A failed
// Failure stops the read and is what read returns.
using KitSink = std::function<Failure(const uint8_t* data, size_t size)>;

// How the entries' bytes reach read (see the top of this file).
enum class KitRoute {
  kClosed,
  kProvenStream,   // checksum matched: straight from the stream
  kMemory,         // no checksum: inflated whole into memory
  kCheckedStream,  // no checksum: inflated to nowhere, then streamed
  kCopy,           // out of order or a path twice: the temporary copy
};

class KitReader {
 public:
  static constexpr uint32_t kCopyBufferSize = 0x100000;
  // The most data an ordinary kit without a checksum file may inflate to
  // for the memory route; a larger one is checked whole and then streamed.
  static constexpr uint64_t kMemoryBudget = 64u << 20;
  // The prefix of the temporary copy's name in the temporary directory.
  static constexpr const char16_t* kTempPrefix = u"edf";

  KitReader();
  ~KitReader();
  KitReader(const KitReader&) = delete;
  KitReader& operator=(const KitReader&) = delete;

  // Reads the head of the kit at `kitPath` into `head` and takes its route.
  // 0 on success: route() says how the entries will be read (and, unless
  // the data is deferred, the data is ready: streaming(), in memory, or the
  // temporary copy open).
  // Otherwise the code of the failing step, and failure() says what failed:
  // 1013 when no temporary file can be made; 112 when the temporary
  // directory has less free than the furthest entry's end, the packed kit's
  // size and a margin (tempSpaceNeeded() says how much, and nothing was made
  // there), or when a container longer than its furthest entry would leave
  // less (tempSpaceNeeded() 0); 1223 when `cancelled` said so between two
  // pieces of the hash or two chunks of the inflation; a read error's (the
  // errno table); or 13 for a kit that is no regular file or a damaged
  // container: a read past its end, a record size below 4 or too small for
  // its fields, a string running past its record or longer than
  // kMaxKitTextUnits, a count that the remaining bytes cannot hold, an entry
  // whose bytes run past the end of the container or a stream damaged
  // anywhere (every route but the proven stream, where the run finds it;
  // with deferred data, loadData finds it), an unsafe entry name
  // (is_safe_entry_name), or a container larger than 4 294 967 295 bytes. 13 as well, before anything is inflated
  // or made, for a checksum file (unless `checksum` is kIgnore) that
  // read_kit_checksum cannot read or finds malformed, that is missing when
  // `checksum` is kRequired, or whose digest differs from the SHA-256 of the
  // packed file (a failing hash step returns its own code); failure() tells
  // these apart from a damaged kit: kChecksumMissing for the missing file,
  // kChecksumMismatch for the others, its path the checksum file's. After a failure
  // `head` is empty, there is no stream, no handle and no temporary file;
  // std::bad_alloc leaves it the same way before it is let through.
  //
  // The temporary file is created exclusively and held under an advisory
  // lock from its creation until close(), so that removeStaleCopies() of
  // another run never takes it; it is written and read through the one
  // handle, never opened again by name. It is registered (its name and
  // identity) where the state folder exists and can be used, else made all
  // the same: only a kill would leave it behind then. A second open starts
  // over.
  DWORD open(const WString& kitPath, KitHead& head, const std::function<bool()>& cancelled = nullptr,
             KitChecksum checksum = KitChecksum::kIfPresent);

  // Reads the head of the kit at `kitPath` alone (its descriptions and
  // entry table) into `head`, for a look that needs no entry's bytes: no
  // temporary copy, no stream left open, and the kit's access time left
  // alone where the system allows it. The checksum file is read only with
  // kRequired (kIfPresent counts as kIgnore here: proving a kit means
  // reading all of it), and then the whole kit is hashed first, as open
  // does. The entries' offsets stay relative to the data area. 0, or the
  // code of the failing step as open returns it (1223 when `cancelled`
  // said so during the hash), with `failure` saying what failed and `head`
  // empty.
  static DWORD readHead(const std::string& kitPath, KitHead& head, Failure& failure,
                        const std::function<bool()>& cancelled = nullptr,
                        KitChecksum checksum = KitChecksum::kIgnore);

  // What made the last open fail; none after success.
  const Failure& failure() const { return failure_; }

  // When open refused for want of room in the temporary directory with the
  // container's size known: the bytes it needs there; 0 otherwise.
  uint64_t tempSpaceNeeded() const { return tempSpaceNeeded_; }

  // The SHA-256 of the packed kit as its checksum file proved it (64 hex
  // digits); empty when open checked none.
  // Whether open registers its temporary copy in the state folder, so that
  // a later start can remove it should this process be killed. A dry run,
  // which must leave the state folder untouched, does not (its copy goes
  // when it ends, and only a kill leaves it behind).
  void setRegisterCopy(bool registerCopy) { registerCopy_ = registerCopy; }

  const std::string& provenDigest() const { return provenDigest_; }

  // Whether the next open leaves the data for loadData (or the first read)
  // instead of inflating it itself. Codes and failures are the same, only
  // later; the temporary directory's room is still judged by open.
  void setDeferData(bool defer) { deferData_ = defer; }
  // Whether the next open of a kit that its checksum file proves returns as
  // soon as its head is read, while the whole kit is still being hashed;
  // prove() then waits for the hash. Until prove() returned 0 nothing of the
  // kit may be believed (its head included): every read, loadData and
  // finish prove it first. A head that cannot be read is refused as before,
  // once the hash has said whether the kit matches.
  void setProveLater(bool later) { proveLater_ = later; }
  // Waits for the hash that open left running: 0 at once when none is; else
  // 0, or the code open would have returned (failure() set, the kit closed:
  // the caller's head means nothing then).
  DWORD prove(const std::function<bool()>& cancelled = nullptr);
  // Whether open left the proof running and prove() has not yet finished it.
  bool proofPending() const { return proofPending_; }
  // The data budget of the memory route, for the next open (tests and
  // benchmarks try the other route with 0).
  void setMemoryBudget(uint64_t bytes) { memoryBudget_ = bytes; }

  KitRoute route() const { return route_; }
  // Whether no two entries name one path (compared with ASCII case folded):
  // so on every open route but the copy's, which a kit with a path twice
  // takes (and one out of order, whose names are not compared then).
  bool namesUnique() const { return route_ != KitRoute::kClosed && route_ != KitRoute::kCopy; }
  // Whether the data has been checked and can be read without more work.
  bool dataReady() const { return dataReady_; }

  // Inflates and checks the data as open would have, when it deferred it:
  // 0 (at once when done already), or the code open would have returned
  // (13 a damaged kit, 1223 cancelled, 1013 or a write's code for the
  // copy, 112 no room), failure() saying what failed, and the reader
  // closed. 13 too for a kit file that changed since open read its head.
  DWORD loadData(const std::function<bool()>& cancelled = nullptr);

  // Starts the data without waiting for it, for a reader whose bytes go
  // where nobody sees them until the run ends (a staged tree): on the
  // memory route a thread of the reader's inflates the data into memory
  // while read hands out each entry as soon as its bytes are there, and
  // loadData or finish then wait for the rest and its check, which a run
  // must pass before it shows anyone a byte of what it wrote. Elsewhere
  // loadData itself. 0, or what loadData returns.
  DWORD startData(const std::function<bool()>& cancelled = nullptr);

  bool streaming() const { return stream_ != nullptr; }
  bool isOpen() const { return route_ != KitRoute::kClosed; }

  // Hands the bytes of `entry` (one of the head's, after open) to `sink`:
  // from the temporary copy, or from the stream, where the entries before
  // it that were not read are passed over first (taken in table order,
  // never behind). `cancelled` is asked between chunks. A failure of the
  // sink's is returned as it is; kDamagedKit when the data ends before the
  // entry does or the stream is damaged; kCancelled; a failing read or seek
  // of the temporary copy as its errno ("read", "lseek", no path).
  // With `digest`, the SHA-256 of the entry's bytes is put there as well:
  // on the streaming route the stream's thread took it as it inflated them
  // (off the caller's thread), elsewhere it is taken as they pass; a hash
  // that cannot be had is kNoMemory.
  Failure read(const KitFileEntry& entry, const KitSink& sink, const std::function<bool()>& cancelled = nullptr,
               Sha256Digest* digest = nullptr);

  // On the streaming route, after the last read: inflates what is left of
  // the stream, so that a kit whose stream is damaged after the last file
  // (or cut before the end of an entry not read) fails the run as any other
  // damage would. None (at once on the copy route, where open saw the whole
  // stream); kDamagedKit; kCancelled.
  Failure finish(const std::function<bool()>& cancelled = nullptr);

  // Ends the stream, closes the handle and deletes the temporary file. Safe
  // to call more than once.
  void close();

  // The temporary copy, for whoever must look at it (tests, benchmarks):
  // its handle (still the reader's; kInvalidHandle on the streaming route)
  // and its name (empty then).
  HANDLE copyHandle() const { return copy_.get(); }
  const WString& copyName() const { return copyName_; }

  // Removes the temporary copies of the kit that runs which ended without
  // clean-up registered in the state folder `state` (remove_dead_copies):
  // only a copy still at its registered name with its registered identity,
  // and never one of a live run. Returns how many went. Any thread.
  static size_t removeStaleCopies(const StateDirectory& state);

 private:
  DWORD fail(DWORD code, const Failure& failure, KitHead& head);
  bool streamable(const KitHead& head) const;
  Failure readCopy(const KitFileEntry& entry, const KitSink& sink, const std::function<bool()>& cancelled);
  Failure readMemory(const KitFileEntry& entry, const KitSink& sink, const std::function<bool()>& cancelled);
  DWORD prepareData(const std::function<bool()>& cancelled, KitHead& scratch);
  DWORD drainToEnd(KitInflater& inflater, const std::function<bool()>& cancelled, KitHead& scratch);
  DWORD checkWholeStream(const std::function<bool()>& cancelled, KitHead& scratch);
  DWORD inflateToCopy(const std::function<bool()>& cancelled, KitHead& scratch);
  Failure readStream(const KitFileEntry& entry, const KitSink& sink, const std::function<bool()>& cancelled);
  void startStream();
  // The memory route's fill (see startData).
  struct MemoryFill;
  bool startFill();
  void fillMemory();
  Failure awaitFill(const std::function<bool()>& cancelled, uint64_t bytes, size_t spans);
  void stopFill();
  DWORD finishFill(const std::function<bool()>& cancelled);

  KitRoute route_ = KitRoute::kClosed;
  bool dataReady_ = false;
  bool deferData_ = false;
  bool proveLater_ = false;
  // Open left the hash running: the digest it must match.
  bool proofPending_ = false;
  Sha256Digest expected_{};
  uint64_t memoryBudget_ = kMemoryBudget;
  // Between open and the data's turn: the inflater after the head, the
  // head's bytes (the copy writes them out; the second pass compares them),
  // where the data starts and where the furthest entry ends.
  std::unique_ptr<KitInflater> inflater_;
  std::vector<uint8_t> headBytes_;
  std::string kitName_;
  uint64_t dataStart_ = 0;
  uint64_t dataEnd_ = 0;
  // The memory route's data area (dataEnd_ - dataStart_ bytes), and the
  // thread that fills it and hashes its entries.
  std::unique_ptr<uint8_t[]> memory_;
  std::unique_ptr<MemoryFill> fill_;
  UniqueHandle copy_;
  WString copyName_;
  // The copy's registration, held locked while the copy lives.
  StateDirectory registry_;
  bool registerCopy_ = true;
  std::string copyEntry_;
  UniqueFd copyEntryLock_;
  std::unique_ptr<uint8_t[]> buffer_;
  std::unique_ptr<KitStream> stream_;
  uint64_t streamStart_ = 0;  // where the stream stood when it was handed over
  // The entries hashed ahead by the thread that inflates them (from the
  // start of the data area), in data order, on the routes that take the
  // entries in that order: those of up to kHashAheadBytes. A larger one is
  // hashed by its reader: its inflation alone keeps that thread busy while
  // the reader only writes.
  static constexpr uint64_t kHashAheadBytes = 1u << 20;
  std::vector<StreamSpan> hashedAhead_;
  // Where the copy's handle stands after the last successful read;
  // kUnknownOffset when anything else may have moved it.
  static constexpr uint64_t kUnknownOffset = ~uint64_t{0};
  uint64_t handleOffset_ = kUnknownOffset;
  uint64_t tempSpaceNeeded_ = 0;
  std::string provenDigest_;
  Failure failure_;
};

// The failure of a stream's or an inflation's code: 1223 a cancellation, 8
// no memory, anything else a damaged kit.
Failure kit_code_failure(DWORD code);

}  // namespace config

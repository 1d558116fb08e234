// libFuzzer target for the kit reader: the input is a raw container, which is
// deflated into a kit file and opened with config::InstallData; every entry is
// then copied under a private directory, and everything is removed again.
//
// Run (clang, -DQRW5_FUZZ=ON): fuzz_kit_reader -max_len=4096 CORPUS_DIR
// tests/install/corpus/ (seed containers, not deflated).
// In the normal build it is a plain program that replays the files it is given.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "install/install_data.h"
#include "platform/file_finder.h"
#include "install/kit_container.h"
#include "install/lz_compressor.h"
#include "platform/file_system.h"
#include "platform/text_utils.h"
#include "tools/kit_writer.h"

namespace {

using Kit = config::InstallData<LZCompressor, FileSystem>;

// One private directory for the whole run: TMPDIR points into it, so the
// reader's temporary files land there too and a leftover is noticed.
struct Workspace {
  std::string root;
  std::string kitPath;
  std::string tmp;
  std::string out;

  Workspace() {
    char pattern[] = "/tmp/fuzz_kit_reader.XXXXXX";
    if (mkdtemp(pattern) == nullptr) std::abort();
    root = pattern;
    kitPath = root + "/kit.efd";
    tmp = root + "/tmp";
    out = root + "/out";
    if (mkdir(tmp.c_str(), 0700) != 0) std::abort();
    setenv("TMPDIR", tmp.c_str(), 1);
  }
  ~Workspace() { FileSystem::RemoveDirectory(widen_lib(root)); }
};

Workspace& workspace() {
  static Workspace instance;
  return instance;
}

bool directory_is_empty(const std::string& path) {
  FileFinder finder;
  if (!finder.reset(widen_lib(path + "/*"))) return true;
  do {
    const WString name = finder.name();
    if (name != u"." && name != u"..") return false;
  } while (finder.next());
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Workspace& ws = workspace();
  const kitwriter::Bytes packed = kitwriter::deflate_raw(data, size);
  if (!kitwriter::write_file(ws.kitPath, packed)) std::abort();

  // A kit in table order is taken from its stream (checksum file) or from
  // memory (none); any other kit takes the temporary copy. With the checksum
  // file, once more with the proof left running after the head (the copies
  // prove it first).
  for (const int pass : {0, 1, 2}) {
    if (pass == 1) {
      const std::string line = kitwriter::checksum_line_of(packed, "kit.efd");
      if (line.empty()) std::abort();
      if (!kitwriter::write_file(ws.kitPath + ".sha256", line.data(), line.size())) std::abort();
    }
    Kit kit;
    kit.setProveLater(pass == 2);
    const DWORD result = kit.open(widen_lib(ws.kitPath));
    if (result != 0) {
      // A refused kit leaves nothing behind.
      if (!kit.entries.empty() || kit.kitHandle != kInvalidHandle || !kit.tempFileName.empty()) std::abort();
    } else {
      for (const config::KitFileEntry& entry : kit.entries) {
        if (!config::is_safe_entry_name(entry.name)) std::abort();
      }
      // Only the temporary copy's route makes anything in the temporary
      // directory.
      if (kit.route() != config::KitRoute::kCopy && !directory_is_empty(ws.tmp)) std::abort();
      const WString out = widen_lib(ws.out);
      for (unsigned long i = 0; i < kit.entries.size(); ++i) {
        WString name = kit.entries[i].name;
        replace_all(name, kBadPathSeparator, kPathSeparator);
        const size_t slash = name.rfind(u'/');
        if (slash != WString::npos) FileSystem::CreateDirectory(out + kPathSeparator + name.substr(0, slash));
        else FileSystem::CreateDirectory(out);
        // Names may clash with directories made for other entries; that fails
        // cleanly, which is all that is asked of it here.
        kit.copy(i, out + kPathSeparator + name);
      }
      // The rest of a stream: it ends, whole or damaged, and never hangs.
      const DWORD finished = kit.finish();
      if (finished != 0 && finished != kErrorInvalidData) std::abort();
    }
    FileSystem::RemoveDirectory(widen_lib(ws.out));
  }
  std::remove((ws.kitPath + ".sha256").c_str());
  if (!directory_is_empty(ws.tmp)) std::abort();
  return 0;
}

/*
 * Unpacks a cabinet held in memory by giving libmspack callbacks that work on memory instead of
 * files. ReadCabinet wraps the caller's bytes in a MemoryFile and passes its address where the
 * library expects a file name; Open turns that address back into the object, and Read, Seek, Tell
 * and Write work through the handle it returns. Each member is decompressed into its own string by
 * the same route. The outcome is all or nothing: one bad member empties the whole list.
 */
#include "cabinet_reader.h"

#include <mspack.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace wceload {

namespace {

// libmspack reaches its input and output through an mspack_system; here each "file name" it is
// given is the address of one of these, so it reads the caller's bytes and writes into a
// string, and no name ever reaches a file system.
struct MemoryFile {
  std::string_view input;  // when read
  std::string* output;     // when written
  std::size_t at = 0;
};

// The position belongs to the handle and not to the MemoryFile, so two handles on the same input
// don't disturb each other.
struct OpenFile {
  MemoryFile* file;
  std::size_t at = 0;
};

mspack_file* Open(mspack_system*, const char* name, int mode) {
  MemoryFile* file = reinterpret_cast<MemoryFile*>(const_cast<char*>(name));
  if (!file) return nullptr;
  if (mode == MSPACK_SYS_OPEN_WRITE) {
    if (!file->output) return nullptr;
    // Opening for writing empties the string, as creating a file over an old one would.
    file->output->clear();
  } else if (mode != MSPACK_SYS_OPEN_READ) {
    return nullptr;
  }
  return reinterpret_cast<mspack_file*>(new OpenFile{file});
}

void Close(mspack_file* f) { delete reinterpret_cast<OpenFile*>(f); }

int Read(mspack_file* f, void* buffer, int bytes) {
  OpenFile* open = reinterpret_cast<OpenFile*>(f);
  const std::string_view input = open->file->input;
  if (bytes < 0) return -1;
  if (open->at >= input.size()) return 0;
  // A short count marks the end: with 10 bytes of input and the position at 8, a request for 4
  // returns 2 and the next returns 0.
  const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(bytes), input.size() - open->at);
  std::memcpy(buffer, input.data() + open->at, n);
  open->at += n;
  return static_cast<int>(n);
}

int Write(mspack_file* f, void* buffer, int bytes) {
  OpenFile* open = reinterpret_cast<OpenFile*>(f);
  if (bytes < 0 || !open->file->output) return -1;
  open->file->output->append(static_cast<const char*>(buffer), static_cast<std::size_t>(bytes));
  return bytes;
}

int Seek(mspack_file* f, off_t offset, int mode) {
  OpenFile* open = reinterpret_cast<OpenFile*>(f);
  const off_t size = static_cast<off_t>(open->file->input.size());
  off_t base = mode == MSPACK_SYS_SEEK_START ? 0 : mode == MSPACK_SYS_SEEK_CUR ? static_cast<off_t>(open->at) : size;
  if (mode < MSPACK_SYS_SEEK_START || mode > MSPACK_SYS_SEEK_END) return -1;
  const off_t to = base + offset;
  // The end itself is a valid position: in 100 bytes, -10 from the end lands on 90 and 100 from
  // the start is accepted, while 101 fails.
  if (to < 0 || to > size) return -1;
  open->at = static_cast<std::size_t>(to);
  return 0;
}

off_t Tell(mspack_file* f) { return static_cast<off_t>(reinterpret_cast<OpenFile*>(f)->at); }

// The library's messages say what it skipped or salvaged; the reader salvages nothing, and the
// error it returns says what failed.
void Message(mspack_file*, const char*, ...) {}

void* Alloc(mspack_system*, size_t bytes) { return std::malloc(bytes); }
void Free(void* p) { std::free(p); }
// libmspack passes the source first, the reverse of memmove.
void Copy(void* src, void* dest, size_t bytes) { std::memmove(dest, src, bytes); }

mspack_system MemorySystem() {
  mspack_system system{};
  system.open = Open;
  system.close = Close;
  system.read = Read;
  system.write = Write;
  system.seek = Seek;
  system.tell = Tell;
  system.message = Message;
  system.alloc = Alloc;
  system.free = Free;
  system.copy = Copy;
  return system;
}

const char* ErrorText(int code) {
  switch (code) {
    case MSPACK_ERR_READ: return "the cabinet ends early";
    case MSPACK_ERR_SEEK: return "the cabinet ends early";
    case MSPACK_ERR_SIGNATURE: return "not a cabinet (no MSCF signature)";
    case MSPACK_ERR_DATAFORMAT: return "the cabinet's headers are damaged";
    case MSPACK_ERR_CHECKSUM: return "a data block's checksum does not match";
    case MSPACK_ERR_DECRUNCH: return "a folder's compressed data is damaged";
    case MSPACK_ERR_NOMEMORY: return "out of memory";
    default: return "the cabinet can't be read";
  }
}

struct DecompressorDeleter {
  void operator()(mscab_decompressor* d) const { mspack_destroy_cab_decompressor(d); }
};

}  // namespace

bool ReadCabinet(std::string_view bytes, std::uint64_t byteLimit, std::vector<CabinetMember>& members,
                 std::string& error) {
  members.clear();
  // The decompressor keeps using this table through the pointer, so it is declared first and
  // destroyed last.
  mspack_system system = MemorySystem();
  std::unique_ptr<mscab_decompressor, DecompressorDeleter> cabd(mspack_create_cab_decompressor(&system));
  if (!cabd) {
    error = "the cabinet reader can't start";
    return false;
  }
  MemoryFile input{bytes, nullptr};
  mscabd_cabinet* cab = cabd->open(cabd.get(), reinterpret_cast<const char*>(&input));
  if (!cab) {
    error = std::string("cabinet: ") + ErrorText(cabd->last_error(cabd.get()));
    return false;
  }
  bool ok = true;
  // Opening a single cabinet links no neighbours, so the header flags are what shows that it
  // belongs to a set.
  if (cab->prevcab || cab->nextcab || (cab->flags & (MSCAB_HDR_PREVCAB | MSCAB_HDR_NEXTCAB))) {
    error = "cabinet: it is one of a set spanning several files";
    ok = false;
  }
  std::uint64_t total = 0;
  for (mscabd_file* file = cab->files; ok && file; file = file->next) {
    total += file->length;
    // The declared length is counted before extraction, so a member that would pass the limit is
    // never decompressed: with a limit of 256 MiB, the second of two 200 MiB members stops the
    // loop.
    if (total > byteLimit) {
      error = "cabinet: its members take more than " + std::to_string(byteLimit) + " bytes";
      ok = false;
      break;
    }
    CabinetMember member{file->filename ? file->filename : "", {}};
    MemoryFile output{{}, &member.bytes};
    const int result = cabd->extract(cabd.get(), file, reinterpret_cast<const char*>(&output));
    if (result != MSPACK_ERR_OK || member.bytes.size() != file->length) {
      error = "cabinet: member " + member.name + ": " + (result != MSPACK_ERR_OK ? ErrorText(result) : "the cabinet ends early");
      ok = false;
      break;
    }
    members.push_back(std::move(member));
  }
  // Reached on each path once the cabinet is open, failures included, since the loop breaks out
  // instead of returning.
  cabd->close(cabd.get(), cab);
  if (!ok) members.clear();
  return ok;
}

}  // namespace wceload

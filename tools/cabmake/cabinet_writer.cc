#include "cabinet_writer.h"

// glib's headers define TRUE and FALSE, as the platform layer's do: this file alone talks to
// libgcab and includes none of the platform's headers.
#include <gio/gio.h>
#include <libgcab.h>

namespace cabmake {

namespace {

template <class T>
struct GObjectRef {
  T* p = nullptr;
  explicit GObjectRef(T* object) : p(object) {}
  ~GObjectRef() {
    if (p) g_object_unref(p);
  }
  GObjectRef(const GObjectRef&) = delete;
  GObjectRef& operator=(const GObjectRef&) = delete;
};

}  // namespace

bool BuildCabinet(const std::vector<RawMember>& members, bool compress, std::string& cab, std::string& error) {
  GObjectRef<GCabCabinet> cabinet(gcab_cabinet_new());
  GObjectRef<GCabFolder> folder(gcab_folder_new(compress ? GCAB_COMPRESSION_MSZIP : GCAB_COMPRESSION_NONE));
  GError* gerror = nullptr;
  auto failed = [&](const char* what) {
    error = std::string(what) + (gerror ? std::string(": ") + gerror->message : std::string());
    if (gerror) g_error_free(gerror);
    return false;
  };
  for (const RawMember& m : members) {
    GBytes* bytes = g_bytes_new(m.bytes.data(), m.bytes.size());
    GObjectRef<GCabFile> file(gcab_file_new_with_bytes(m.name.c_str(), bytes));
    g_bytes_unref(bytes);
    if (!gcab_folder_add_file(folder.p, file.p, FALSE, nullptr, &gerror)) return failed("a member can't be added");
  }
  if (!gcab_cabinet_add_folder(cabinet.p, folder.p, &gerror)) return failed("the folder can't be added");
  GObjectRef<GOutputStream> out(g_memory_output_stream_new_resizable());
  if (!gcab_cabinet_write_simple(cabinet.p, out.p, nullptr, nullptr, nullptr, &gerror) ||
      !g_output_stream_close(out.p, nullptr, &gerror))
    return failed("the cabinet can't be written");
  GMemoryOutputStream* memory = G_MEMORY_OUTPUT_STREAM(out.p);
  cab.assign(static_cast<const char*>(g_memory_output_stream_get_data(memory)), g_memory_output_stream_get_data_size(memory));
  return true;
}

}  // namespace cabmake

/*
 * Installs one CAB as a single transaction over the files and the registry. InstallCab first
 * settles what an earlier run left, then reads the package, unpacks it and turns it into a plan,
 * and only then writes the pending journal. After that it stages and places the files, applies the
 * registry values and renames the journal to done, in that order. Failures up to the journal just
 * refuse; later ones first go through FinishFromJournal, which works back from the pending state.
 */
#include "cab_install.h"

#include "ce/case_fold.h"
#include "ce/files.h"
#include "ce/handles.h"
#include "ce/last_error.h"
#include "ce/text.h"
#include "cabinet_reader.h"
#include "install_journal.h"
#include "install_plan.h"
#include "zip/staged_files.h"

namespace wceload {

namespace {

bool ReadPackage(const std::u16string& path, std::string& bytes, std::string& error) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    error = "the package can't be opened (error " + std::to_string(GetLastError()) + ")";
    return false;
  }
  const DWORD size = GetFileSize(file, nullptr);
  // The limit itself is allowed: 64u << 20 is 67,108,864 bytes, and one byte more is refused
  // before a buffer is made.
  bool ok = size != INVALID_FILE_SIZE && size <= kMaxPackageBytes;
  if (!ok) error = "the package is larger than " + std::to_string(kMaxPackageBytes) + " bytes";
  if (ok) {
    bytes.assign(size, '\0');
    DWORD read = 0;
    // An empty file skips ReadFile and is left for ReadCabinet to judge; otherwise a read shorter
    // than the size counts as a failure.
    ok = size == 0 || (ReadFile(file, bytes.data(), size, &read, nullptr) && read == size);
    if (!ok) error = "the package can't be read (error " + std::to_string(GetLastError()) + ")";
  }
  CloseHandle(file);
  return ok;
}

int Refuse(std::ostream& log, const std::string& why) {
  log << "refused: " << why << "; nothing was changed\n";
  return kRefused;
}

}  // namespace

int InstallCab(const std::u16string& package, bool keepPackage, std::ostream& log) {
  // This comes before anything else because WriteJournal creates the pending journal with
  // CREATE_ALWAYS, which would overwrite the old values an interrupted run still needs for its
  // rollback.
  const std::string recovered = RecoverInterruptedInstallation();
  if (!recovered.empty()) log << recovered << "\n";
  log << "package " << ce::Utf16ToUtf8(package) << "\n";

  std::string bytes, error;
  std::vector<CabinetMember> members;
  InstallPlan plan;
  if (!ReadPackage(package, bytes, error) || !ReadCabinet(bytes, kMaxContentBytes, members, error) ||
      !MakeInstallPlan(members, plan, error))
    return Refuse(log, error);
  bytes.clear();
  members.clear();

  for (const PlannedFile& f : plan.files) {
    // The journals say what to undo; a CAB that wrote over one would decide that for itself.
    const std::u16string target = ce::FoldCase(f.path);
    // Both sides are case-folded, so another spelling such as \WINDOWS\WCELOAD.MRK is caught too.
    for (const std::u16string& own : {JournalPath(JournalState::kPending), JournalPath(JournalState::kDone),
                                      FilesJournalPath()}) {
      if (target == ce::FoldCase(own)) return Refuse(log, ce::Utf16ToUtf8(f.path) + " is the installer's own journal");
    }
  }
  RegistryChanges registry;
  if (!registry.Plan(plan.values, error)) return Refuse(log, error);
  if (!WriteJournal(registry, error)) return Refuse(log, error);

  // The files change as one transaction, the values after them; the registry journal's "done"
  // is the commit of both.
  CStagedFiles files;
  bool ok = BeginFiles(files, "CAB installation", error);
  // Once `ok` is false the remaining steps are skipped, so `error` keeps the first failure.
  for (std::size_t i = 0; ok && i < plan.files.size(); ++i) ok = StageFile(files, plan.files[i].path, plan.files[i].bytes, error);
  if (ok && !files.Place()) {
    error = "placing the files failed (error " + std::to_string(GetLastError()) + ")";
    ok = false;
  }
  ok = ok && registry.Apply(error);
  if (ok && !AdvanceJournal(JournalState::kPending, JournalState::kDone)) {
    error = "the installation can't be committed (error " + std::to_string(GetLastError()) + ")";
    ok = false;
  }
  if (!ok) {
    // The same steps as after an interruption, from the journals.
    FinishFromJournal(JournalState::kPending, files, registry);
    return Refuse(log, error);
  }
  FinishFromJournal(JournalState::kDone, files, registry);

  for (const PlannedFile& f : plan.files) log << "placed " << ce::Utf16ToUtf8(f.path) << " (" << f.shown << ")\n";
  for (const std::string& line : plan.valueLines) log << "registry " << line << "\n";
  // The installation is already committed here, so a package that stays behind is only logged and
  // the result is still kInstalled.
  if (!keepPackage && !DeleteFileW(package.c_str())) log << "the package could not be deleted (error " << GetLastError() << ")\n";
  log << "installed " << (plan.appName.empty() ? std::string("the package") : plan.appName)
      << ": " << plan.files.size() << (plan.files.size() == 1 ? " file, " : " files, ") << plan.values.size()
      << (plan.values.size() == 1 ? " registry value\n" : " registry values\n");
  return kInstalled;
}

}  // namespace wceload

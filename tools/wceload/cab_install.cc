#include "cab_install.h"

#include "ce/case_fold.h"
#include "ce/files.h"
#include "ce/handles.h"
#include "ce/last_error.h"
#include "ce/text.h"
#include "cabinet_reader.h"
#include "install_journal.h"
#include "install_plan.h"

namespace wceload {

namespace {

bool ReadPackage(const std::u16string& path, std::string& bytes, std::string& error) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    error = "the package can't be opened (error " + std::to_string(GetLastError()) + ")";
    return false;
  }
  const DWORD size = GetFileSize(file, nullptr);
  bool ok = size != INVALID_FILE_SIZE && size <= kMaxPackageBytes;
  if (!ok) error = "the package is larger than " + std::to_string(kMaxPackageBytes) + " bytes";
  if (ok) {
    bytes.assign(size, '\0');
    DWORD read = 0;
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

  std::vector<std::u16string> targets;
  for (const PlannedFile& f : plan.files) {
    // The journal says what to undo; a CAB that wrote over it would decide that for itself.
    for (JournalState state : {JournalState::kPending, JournalState::kDone}) {
      const std::u16string journal = ce::FoldCase(JournalPath(state));
      const std::u16string target = ce::FoldCase(f.path);
      if (target.compare(0, journal.size(), journal) == 0)
        return Refuse(log, ce::Utf16ToUtf8(f.path) + " is the installer's own journal");
    }
    targets.push_back(f.path);
  }
  StagedFiles files;
  RegistryChanges registry;
  if (!files.Plan(targets, error) || !registry.Plan(plan.values, error)) return Refuse(log, error);
  if (!WriteJournal(files, registry, error)) return Refuse(log, error);

  bool ok = true;
  for (std::size_t i = 0; ok && i < plan.files.size(); ++i) ok = files.Stage(i, plan.files[i].bytes, error);
  ok = ok && files.PlaceAll(error) && registry.Apply(error);
  if (ok && !AdvanceJournal(JournalState::kPending, JournalState::kDone)) {
    error = "the installation can't be committed (error " + std::to_string(GetLastError()) + ")";
    ok = false;
  }
  if (!ok) {
    // The same steps as after an interruption, from the journal.
    FinishFromJournal(JournalState::kPending, files, registry);
    return Refuse(log, error);
  }
  // Committed: the journal says done before the first backup goes.
  if (!FlushStorage(u"\\")) log << "putting the installation on storage failed (error " << GetLastError() << ")\n";
  FinishFromJournal(JournalState::kDone, files, registry);

  for (const PlannedFile& f : plan.files) log << "placed " << ce::Utf16ToUtf8(f.path) << " (" << f.shown << ")\n";
  for (const std::string& line : plan.valueLines) log << "registry " << line << "\n";
  if (!keepPackage && !DeleteFileW(package.c_str())) log << "the package could not be deleted (error " << GetLastError() << ")\n";
  log << "installed " << (plan.appName.empty() ? std::string("the package") : plan.appName)
      << ": " << plan.files.size() << (plan.files.size() == 1 ? " file, " : " files, ") << plan.values.size()
      << (plan.values.size() == 1 ? " registry value\n" : " registry values\n");
  return kInstalled;
}

}  // namespace wceload

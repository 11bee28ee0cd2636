// SPDX-License-Identifier: BSD-2-Clause-Patent
// Images: a module built for the host is a shared object exporting
// _ModuleEntryPoint. Each load opens a private copy of the file, so that a
// second load of the same module gets globals of its own, as two loads of an
// image do on real firmware.
#include <Simulator/FirmwareSimulator.h>

#include "ImageRecord.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace fwsim {

namespace {
// Copies Path to a new temporary file and returns the copy's name, or "".
std::string PrivateCopy(const std::string &Path) {
  std::ifstream In(Path, std::ios::binary);
  if (!In) {
    return "";
  }
  std::string Bytes((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
  const char *Directory = std::getenv("TMPDIR");
  std::string Base = Path.substr(Path.find_last_of('/') + 1);
  std::string Suffix = "-" + Base;
  std::string Name =
      std::string(Directory != nullptr && *Directory != '\0' ? Directory : "/tmp") + "/fwsim-XXXXXX" + Suffix;
  int Descriptor = mkstemps(Name.data(), static_cast<int>(Suffix.size()));
  if (Descriptor < 0) {
    return "";
  }
  bool Written = write(Descriptor, Bytes.data(), Bytes.size()) == static_cast<ssize_t>(Bytes.size());
  close(Descriptor);
  if (!Written) {
    unlink(Name.c_str());
    return "";
  }
  return Name;
}
} // namespace

void FirmwareSimulator::UnloadAll() {
  // Resident drivers stay until the end, then go in the reverse order of
  // their loading.
  for (auto It = Images.rbegin(); It != Images.rend(); ++It) {
    if ((*It)->Library != nullptr) {
      dlclose((*It)->Library);
      (*It)->Library = nullptr;
    }
  }
}

FirmwareSimulator::Image *FirmwareSimulator::FindImage(EFI_HANDLE Handle) const {
  for (const auto &Loaded : Images) {
    if (Loaded->Handle == Handle && Loaded->Library != nullptr) {
      return Loaded.get();
    }
  }
  return nullptr;
}

EFI_HANDLE FirmwareSimulator::ImageAt(const VOID *Address) const {
  Dl_info Info;
  if (Address == nullptr || dladdr(Address, &Info) == 0 || Info.dli_fbase == nullptr) {
    return nullptr;
  }
  for (const auto &Loaded : Images) {
    if (Loaded->Library != nullptr && Loaded->Base == Info.dli_fbase) {
      return Loaded->Handle;
    }
  }
  return nullptr;
}

bool FirmwareSimulator::IsResident(EFI_HANDLE Handle) const {
  const Image *Loaded = FindImage(Handle);
  return Loaded != nullptr && Loaded->Resident;
}

EFI_HANDLE FirmwareSimulator::LoadImage(const std::string &Path, ImageType Type) {
  std::string Copy = PrivateCopy(Path);
  if (Copy.empty()) {
    ADD_FAILURE() << "cannot read the module " << Path;
    return nullptr;
  }
  VOID *Library = dlopen(Copy.c_str(), RTLD_NOW | RTLD_LOCAL);
  // The mapping keeps the file's contents; its name is no longer needed.
  unlink(Copy.c_str());
  if (Library == nullptr) {
    ADD_FAILURE() << "cannot load the module " << Path << ": " << dlerror();
    return nullptr;
  }
  auto Entry = reinterpret_cast<EFI_IMAGE_ENTRY_POINT>(dlsym(Library, "_ModuleEntryPoint"));
  Dl_info Info;
  if (Entry == nullptr || dladdr(reinterpret_cast<VOID *>(Entry), &Info) == 0) {
    ADD_FAILURE() << "the module " << Path << " exports no _ModuleEntryPoint";
    dlclose(Library);
    return nullptr;
  }
  auto Loaded = std::make_unique<Image>();
  Loaded->Source = Path;
  Loaded->Type = Type;
  Loaded->Library = Library;
  Loaded->Entry = Entry;
  Loaded->Base = Info.dli_fbase;
  Database.Install(&Loaded->Handle, kSimulatorImageGuid, Loaded.get());
  Images.push_back(std::move(Loaded));
  return Images.back()->Handle;
}

EFI_STATUS FirmwareSimulator::StartImage(EFI_HANDLE Handle) {
  Image *Loaded = FindImage(Handle);
  if (Loaded == nullptr || Loaded->Started) {
    ADD_FAILURE() << "StartImage of " << Handle << ", which is no image waiting to start";
    return EFI_INVALID_PARAMETER;
  }
  Loaded->Started = true;
  Running.push_back(Handle);
  EFI_STATUS Status;
  {
    RealInterruptScope Interrupts;
    Status = Loaded->Entry(Handle, &System);
  }
  Running.pop_back();
  if (Loaded->Type == ImageType::Application || EFI_ERROR(Status)) {
    Unload(*Loaded);
  } else {
    Loaded->Resident = true;
  }
  return Status;
}

ImageRun FirmwareSimulator::RunImage(const std::string &Path, ImageType Type,
                                     const std::vector<ProtocolOnHandle> &Extra) {
  EFI_HANDLE Handle = LoadImage(Path, Type);
  if (Handle == nullptr) {
    return ImageRun{EFI_LOAD_ERROR, nullptr, false};
  }
  for (const ProtocolOnHandle &Item : Extra) {
    EFI_STATUS Status = Database.Install(&Handle, Item.Guid, Item.Interface);
    EXPECT_EQ(Status, EFI_SUCCESS) << "cannot put " << GuidText(Item.Guid) << " on the image handle";
  }
  EFI_STATUS Status = StartImage(Handle);
  return ImageRun{Status, Handle, IsResident(Handle)};
}

bool FirmwareSimulator::PointsInto(const VOID *Interface, EFI_HANDLE Image) const {
  if (ImageAt(Interface) == Image) {
    return true;
  }
  // An interface in pool, such as a table of functions, points into the
  // image if any of its slots does.
  const PoolBlock *Block = PoolState.Containing(Interface);
  if (Block == nullptr) {
    return false;
  }
  const UINT8 *End = static_cast<const UINT8 *>(Block->Address) + Block->Size;
  for (const UINT8 *Slot = static_cast<const UINT8 *>(Interface); Slot + sizeof(VOID *) <= End;
       Slot += sizeof(VOID *)) {
    VOID *Value;
    std::memcpy(&Value, Slot, sizeof Value);
    if (ImageAt(Value) == Image) {
      return true;
    }
  }
  return false;
}

void FirmwareSimulator::Unload(Image &Loaded) {
  // Whatever still points into the image would point at code that is gone:
  // each such pointer fails the test and is dropped, so that nothing later
  // reaches the unmapped image (or the next one loaded at its address).
  for (EFI_EXCEPTION_TYPE Vector : CpuState.RegisteredVectors()) {
    if (ImageAt(reinterpret_cast<VOID *>(CpuState.HandlerFor(Vector))) == Loaded.Handle) {
      ADD_FAILURE() << Loaded.Source << " is unloaded while its handler for vector " << Vector << " is registered";
      CpuState.Unregister(Vector);
    }
  }
  for (EFI_HANDLE Handle : Database.AllHandles()) {
    for (const EFI_GUID &Guid : Database.ProtocolsOn(Handle)) {
      if (Handle != Loaded.Handle && PointsInto(Database.InterfaceOn(Handle, Guid), Loaded.Handle)) {
        ADD_FAILURE() << Loaded.Source << " is unloaded while its interface " << GuidText(Guid) << " is installed";
        Database.Uninstall(Handle, Guid, Database.InterfaceOn(Handle, Guid));
      }
    }
  }
  Database.RemoveHandle(Loaded.Handle);
  dlclose(Loaded.Library);
  Loaded.Library = nullptr;
  Loaded.Resident = false;
}

} // namespace fwsim
